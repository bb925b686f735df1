#pragma once
// Records shared by the scan, the analysis and the application's state. Fields are
// in declaration order, which is also their JSON order.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/fileio.hpp"

namespace sk {

// The kind of a special folder; the JSON id of each is its snake_case name.
enum class DirKind : uint8_t { cache, build_output, code_project, bundle };
const char* dir_kind_id(DirKind kind);

// A cache or build-output folder of at least 1,000,000 bytes found during a walk.
struct FoundDir {
  std::string path;
  DirKind kind = DirKind::cache;
  uint64_t size = 0;
  uint64_t files = 0;
};

// Where a scan is; its number is what the progress reply carries as "phase".
enum class ScanPhase : uint8_t { walking = 0, analysing = 1, done = 2 };

// Live progress of one scan, shared by reference count between the application
// state and that scan's threads. Counters are independent atomics; `found` has a
// lock of its own.
struct ScanProgress {
  std::atomic<uint64_t> files{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> cache_bytes{0};
  std::atomic<uint64_t> build_bytes{0};
  // Set once before the record is shared; 0 means unknown.
  uint64_t expected_bytes = 0;
  std::mutex found_lock;
  std::vector<FoundDir> found;
  std::atomic<uint64_t> dup_done{0};
  std::atomic<uint64_t> dup_total{0};
  std::atomic<ScanPhase> phase{ScanPhase::walking};
  std::atomic<bool> cancel{false};

  void add_found(FoundDir dir) {
    std::lock_guard lock(found_lock);
    found.push_back(std::move(dir));
  }
};

// A file of a scan lying outside every special folder.
struct FileEntry {
  std::string path;
  uint64_t size = 0;      // allocated bytes on disk
  uint64_t modified = 0;  // Unix seconds; 0 when unknown or before 1970
};

// A special folder of a scan.
struct DirEntry {
  std::string path;
  uint64_t size = 0;  // allocated bytes of every counted file below it
  uint64_t files = 0;
  DirKind kind = DirKind::cache;
};

// The size of one folder (tops of a scan, rows of a drill-down).
struct FolderSize {
  std::string path;
  uint8_t depth = 1;
  uint64_t size = 0;
  uint64_t files = 0;
  bool folder = true;  // false for a file lying directly in a drilled-down folder
};

// One walk of one root; also the content of a scan-cache file.
struct Scan {
  std::string root;
  std::vector<FileEntry> files;  // loose files outside every special folder, in walk order
  std::vector<DirEntry> dirs;    // special folders, largest first
  uint64_t total_files = 0;
  uint64_t total_bytes = 0;
  uint64_t millis = 0;
  std::vector<FolderSize> tops;
  uint64_t finished = 0;
};

// A duplicate copy and the copy that stays, as they were when the scan found
// them alike: a removal goes ahead only while both still are.
struct CopyWitness {
  FileStamp copy;
  std::string kept;
  FileStamp kept_stamp;
};

struct DeleteItem {
  std::string path;
  uint64_t size = 0;
  uint64_t files = 0;
  std::string group;
  std::string reason;
  std::optional<CopyWitness> witness;  // duplicate copies only
};

struct DeleteGroup {
  std::string id;
  std::string title;
  bool optional = false;
  std::string hint;
  uint64_t bytes = 0;
  uint64_t count = 0;
  std::vector<DeleteItem> items;
};

// A folder of the person's own directly inside an organize root.
struct ExistingFolder {
  std::string name;
  std::string path;
  std::string root;
  uint64_t files = 0;
  std::vector<std::string> samples;
};

}  // namespace sk
