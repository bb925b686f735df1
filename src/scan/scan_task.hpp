#pragma once
// The body shared by the two scan commands: a fresh progress record, the walk or
// the saved scan, the analysis, and the store of the results in the shared state.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/analyze/analysis.hpp"
#include "core/records.hpp"

namespace sk {

struct AppState;
class Platform;
class ScanWatch;

struct ScanRequest {
  std::string root;
  std::vector<std::string> organize_roots;  // filtered to existing folders by the task
  uint64_t expected_bytes = 0;              // 0: unknown
  bool cached = false;
  bool whole_home = false;  // analyze_system
};

// What a finished scan leaves behind.
struct ScanOutcome {
  Analysis analysis;                   // every delete group with all its items
  std::vector<FileEntry> loose_files;  // the files the organize styles sort
  std::vector<std::string> kept_roots;
};

// Makes the new scan's progress record (and its watch, when given) current; the
// one it replaces is cancelled, since that scan may no longer store its results.
std::shared_ptr<ScanProgress> begin_scan(AppState& state, uint64_t expected_bytes,
                                         std::shared_ptr<ScanWatch> watch = nullptr);

// Loads the saved scan (when asked and readable) or walks the root and saves it,
// then analyses it and collects the loose files. `home` is the person's home folder.
ScanOutcome scan_task(const ScanRequest& request, const std::optional<std::string>& cache_file, ScanProgress& progress,
                      const Platform& platform, const std::string& home);

// Stores the outcome in the shared state, field by field, when `progress` is still
// the current record; false, storing nothing, when a newer scan replaced it. The
// delete groups and the styles are moved out of the outcome.
bool store_scan(AppState& state, const std::shared_ptr<ScanProgress>& progress, ScanOutcome& outcome);

// The whole scan command body: begin, task, reply text (each delete group cut to
// kReplyItemsPerGroup items), store. Throws Failure with the answer's error text.
// The answer, reply or failure, goes to the pages attached to the scan's watch too.
std::string run_scan(AppState& state, const Platform& platform, const ScanRequest& request);

// The error text of a scan that a newer scan replaced. The page tells by this
// text alone that an older answer is out of date (ui/src/lib/flow.ts).
inline constexpr const char* kScanReplacedText = "A newer scan replaced this one.";

// attach_scan's error text for a scan that is not running and whose answer
// nobody kept.
inline constexpr const char* kScanGoneText = "That scan is no longer running.";

}  // namespace sk
