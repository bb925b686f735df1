#pragma once
// The analysis of a finished scan: what can go (caches, duplicate copies, junk
// files, developer leftovers), what organizing would sort, the person's own
// folders, the clean-up questions, the organize styles, the volume's space and the
// biggest folders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/analyze/organize.hpp"
#include "core/analyze/questions.hpp"
#include "core/records.hpp"

namespace sk {

struct Analysis {
  std::string root;
  uint64_t scanned_files = 0;
  uint64_t scanned_bytes = 0;
  uint64_t millis = 0;
  std::vector<DeleteGroup> delete_groups;  // written as "delete"
  uint64_t delete_bytes = 0;
  uint64_t organize_files = 0;
  uint64_t organize_bytes = 0;
  uint64_t kept_folders = 0;
  std::vector<std::string> organize_roots;
  std::vector<ExistingFolder> existing;
  uint64_t kept_projects = 0;
  std::vector<Question> questions;
  uint64_t volume_total = 0;
  uint64_t volume_free = 0;
  std::vector<FolderSize> tops;
  uint64_t scanned_at = 0;
  std::vector<Style> styles;
  bool saved_scan = false;  // read from the saved scan rather than walked
  bool partial = false;     // stopped before the walk or the analysis ended
  // Numbers the analyses of one run of the program (0: none given); a plan
  // request names its style's moves by it instead of sending them back.
  uint64_t id = 0;
};

// A delete group lists at most this many of its items, its first (the largest)
// ones, for the person to pick one by one; the rest of a group can only be
// taken whole. Its count and bytes still cover every item.
inline constexpr size_t kListedItemsPerGroup = 200;

// Turns a finished scan into its analysis. `roots` are the organize roots that
// exist as folders; `home` is the person's home folder (its hidden and app-data
// folders hold no duplicate candidates). Sets `dup_total` and counts `dup_done`.
// Paths that are not valid UTF-8 become no item of any list. When given,
// `organize_input` receives the places in the scan's `files` of the files the
// rule styles sort (junk and duplicate copies left out), in scan order, which
// is what an AI style sorts too: the caller, which owns the scan, may move them
// out of it rather than copy them.
Analysis analyze_scan(const Scan& scan, const std::vector<std::string>& roots, ScanProgress& progress,
                      std::string_view home, std::vector<uint32_t>* organize_input = nullptr);

}  // namespace sk
