#pragma once
// The parallel directory walker. Folders are read on a pool of worker threads
// (`openat`/`getdents64`); a per-folder callback runs on the worker right after
// each folder is read; the status of regular files is read on the workers, a
// large folder's in parts on several at once; entries are handed out on the
// calling thread, depth first, in listing order, a large folder's part by part
// as each part is ready. Read-ahead is bounded, so memory does not grow with
// the tree, and the folders read first are the ones the caller needs next.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace sk {

enum class EntryType : uint8_t { unknown, file, folder, link, other };

// A walk holds one of these per entry of every folder it has read and not yet
// handed out (all of a large folder's at first), so it is kept small: the name
// lies in a block the walker holds with the entry, followed by a NUL.
struct WalkEntry {
  std::string_view name;
  uint64_t size = 0;      // allocated bytes (512-byte blocks x 512)
  uint64_t modified = 0;  // Unix seconds; 0 when invalid or before 1970
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint32_t kid = UINT32_MAX;            // walker-internal: the folder node read for this entry
  EntryType type = EntryType::unknown;  // as the listing reports it, links not followed
  bool has_facts : 1 = false;           // the status of a regular file was read
  bool no_read : 1 = false;             // a folder handed out, but nothing below it read
  bool dropped : 1 = false;             // neither handed out nor read
  bool shared_inode : 1 = false;        // a regular file with more than one link
};

// The outcome of reading one folder.
struct DirRead {
  int error = 0;              // errno of a failed open or listing; 0 when read
  bool other_device = false;  // not read: it lies on another device than the root
  uint64_t dev = 0;
  size_t entries = 0;  // entries listed ("." and ".." left out), once read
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

// Runs on a worker for every folder read, once for each part of its listing in
// order (a large folder's entries come in several parts), before anything of the
// folder is handed out: the folder's open descriptor, its path, its outcome and
// the part's entries ("." and ".." left out, unknown types resolved). Regular
// files get their facts from the walker afterwards.
using DirCallback = std::function<void(int dirfd, const std::string& path, DirRead& dir, std::span<WalkEntry> entries)>;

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

// The first sighting of each multiply-linked file counts; later ones do not.
class LinkSet {
 public:
  bool first_sighting(const WalkEntry& e) {
    if (!e.shared_inode) return true;
    return seen_.insert({e.dev, e.ino}).second;
  }

 private:
  struct PairHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& p) const {
      return std::hash<uint64_t>()(p.first * 0x9e3779b97f4a7c15ULL ^ p.second);
    }
  };
  std::unordered_set<std::pair<uint64_t, uint64_t>, PairHash> seen_;
};

}  // namespace sk
