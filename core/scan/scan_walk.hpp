#pragma once
// The folder scan: the rules that say what kind of special folder a folder is and
// which folders no walk enters, the parallel directory walker, the scan walk that
// turns a root into a `Scan`, and the drill-down walk that sizes a folder's
// children.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include "core/records.hpp"

namespace sk {

// ---------------------------------------------------------------------------
// Folder rules. Pure decisions on a path (plus a few looks inside or beside the
// folder for the kind); they report no errors and may run on any thread.

// The kind from the folder's name and extension alone (plus the one look beside
// a folder named "target" for a regular file "Cargo.toml").
std::optional<DirKind> dir_kind_by_name(std::string_view path);

// `dir_kind_by_name`, then the code-project tests that look inside the folder
// (marker names, then a child whose extension is "sln" or "xcodeproj").
std::optional<DirKind> dir_kind(std::string_view path);

// True when no walk may enter or list the folder.
bool is_skipped(std::string_view path);

// The skip rules as a walk from `root` applies them, with further folders that
// are never walked (absolute; at or below them). A rule that already covers the
// root does not apply inside the walk: a folder picked under "/Volumes" is
// walked, while a ".Trash" or ".ssh" below it is still passed over.
class SkipRules {
 public:
  SkipRules(std::string_view root, const std::vector<std::string>& never_walked);
  bool skips(std::string_view path) const;

 private:
  uint32_t ignored_prefixes_ = 0;
  std::vector<std::string> extra_;
};

// ---------------------------------------------------------------------------
// The parallel directory walker. Folders are read on a pool of worker threads
// (`openat`/`getdents64`); a per-folder callback runs on the worker right after
// each folder is read; entries are handed out on the calling thread, depth
// first, in listing order. Read-ahead is bounded, so memory does not grow with
// the tree, and the folders read first are the ones the caller needs next.

enum class EntryType : uint8_t { unknown, file, folder, link, other };

struct WalkEntry {
  std::string name;
  EntryType type = EntryType::unknown;  // as the listing reports it, links not followed
  bool has_facts = false;               // the status of a regular file was read
  bool no_read = false;                 // a folder handed out, but nothing below it read
  bool dropped = false;                 // neither handed out nor read
  bool shared_inode = false;            // a regular file with more than one link
  uint64_t size = 0;                    // allocated bytes (512-byte blocks x 512)
  uint64_t modified = 0;                // Unix seconds; 0 when invalid or before 1970
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint32_t kid = UINT32_MAX;  // walker-internal: the folder node read for this entry
};

// The outcome of reading one folder.
struct DirRead {
  int error = 0;              // errno of a failed open or listing; 0 when read
  bool other_device = false;  // not read: it lies on another device than the root
  uint64_t dev = 0;
  uint32_t flags = 0;  // set by the callback for the consumer
  bool read() const { return error == 0 && !other_device; }
  // True once the walk is ending: a callback stops its work early.
  bool halted() const {
    return (stopping != nullptr && stopping->load(std::memory_order_relaxed)) ||
           (cancel != nullptr && cancel->load(std::memory_order_relaxed));
  }
  const std::atomic<bool>* stopping = nullptr;
  const std::atomic<bool>* cancel = nullptr;
};

// Runs on a worker for every folder read: the folder's open descriptor, its path,
// its outcome and its entries ("." and ".." left out, unknown types resolved).
using DirCallback = std::function<void(int dirfd, const std::string& path, DirRead& dir,
                                       std::vector<WalkEntry>& entries)>;

struct WalkItem {
  const std::string& parent;  // the folder holding the entry; empty for the root
  const WalkEntry& entry;     // for the root: its name is the root path itself
  size_t depth;               // 0 for the root, 1 for its entries, ...
  const std::string* path;    // a folder's full path when the walker tried to read it
  const DirRead* read;        // that read's outcome, or null when it was not tried
};

// Facts of one regular file from its status.
void set_file_facts(WalkEntry& e, const struct stat& st);

struct WalkOptions {
  // A pool of its own (one thread per logical processor) made for this walk and
  // dropped with it; otherwise the process-wide pool.
  bool own_pool = true;
  // With the process-wide pool: how long the pool may take to start reading the
  // root before the walk gives up and hands out nothing. Zero waits for ever.
  std::chrono::milliseconds start_wait{0};
  // Stops the walk promptly when set; also read by the workers.
  const std::atomic<bool>* cancel = nullptr;
  // Entries read ahead of the caller (besides the folder it waits for).
  size_t read_ahead = size_t{1} << 16;
  // Folders on another device than the root are handed out but not read.
  bool one_device = false;
  DirCallback callback;
};

struct WalkStats {
  uint64_t folders_read = 0;  // folders the workers opened
};

// Walks from `root` (a symbolic link at the root itself is followed) and calls
// `visit` on the calling thread for each entry, the root's own entry first; a
// folder's entry comes once the folder has been read and before everything below
// it. `visit` returns false to end the walk. Returns once no worker is still
// reading for this walk (with the process-wide pool, once none can touch the
// caller's data).
WalkStats walk_tree(const std::string& root, const WalkOptions& options,
                    const std::function<bool(const WalkItem&)>& visit);

// The process-wide work-stealing pool, shared by the drill-down walk and any
// other parallel work that should not get a pool of its own.
tbb::task_arena& process_arena();

// ---------------------------------------------------------------------------
// The scan walk and the drill-down walk.

struct ScanOptions {
  // Further folders no walk enters (absolute paths, compared component by
  // component), besides the fixed skip rules; the root itself is always walked.
  std::vector<std::string> never_walked;
  // Read-ahead of the walker, in entries.
  size_t read_ahead = size_t{1} << 16;
};

// Walks one root into a `Scan`, counting into `progress` as it goes and stopping
// early when its `cancel` flag is set. Never fails: what cannot be read is left
// out. A path that is not valid UTF-8 is counted in sizes and totals but gets no
// record of its own in `files`, `dirs`, `tops` or `found`.
Scan scan_folder(const std::string& root, ScanProgress& progress, const ScanOptions& options = {});

// Accounts one special folder the walk has left.
void close_dir(ScanProgress& progress, const DirEntry& dir);

// Stable sort, largest size first.
void by_size_desc(std::vector<DirEntry>& list);
void by_size_desc(std::vector<FolderSize>& list);

// At most this many rows from `folder_sizes`.
constexpr size_t kFolderRowsMax = 40;

// The sizes of a folder's children, largest first, at most 40 rows of depth 1:
// one per child folder holding counted files and one per file lying directly in
// the folder. Walks on the process-wide pool, which gets one second to start;
// never fails.
std::vector<FolderSize> folder_sizes(const std::string& folder, const ScanOptions& options = {});

}  // namespace sk
