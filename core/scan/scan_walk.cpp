// The scan walk, in these divisions, in this order:
//   a folder's place among the special folders - decided on the worker that
//       read the folder, from its parent's place, its name and its listing;
//   records built on the workers - each part's loose files, in listing order;
//   the walk on the calling thread - entries in depth-first order into the
//       scan's lists, tops, totals and progress (`ScanVisitor`);
//   sorting, closing and the walk itself - `by_size_desc`, `close_dir`,
//       `scan_folder`.
#include "core/scan/scan_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "core/scan/folder_rules.hpp"
#include "core/scan/walker.hpp"

namespace sk {
namespace {

// ---- A folder's place among the special folders ----

// A listed entry that makes its folder a code project.
bool shows_project(int dirfd, const WalkEntry& e) {
  if (e.dropped) return false;
  if (is_project_marker(e.name)) {
    if (e.type != EntryType::link) return true;
    struct stat st;  // a link counts only when it leads somewhere
    return ::fstatat(dirfd, e.name.data(), &st, 0) == 0;
  }
  return has_project_extension(e.name);
}

// What the workers find out about a folder, kept in its read's flags: set by
// the walk's callbacks as the folder is read, and read by the folders below it
// (which are read only after it) and by the calling thread.
constexpr uint32_t kShowsProject = 1u << 0;  // a listed name makes it a code project
constexpr uint32_t kDecided = 1u << 1;       // the bits below are set
constexpr uint32_t kKindShift = 2;           // 3 bits: 0 none, else its DirKind + 1
constexpr uint32_t kInsideShift = 5;         // 2 bits: what its entries lie inside
constexpr uint32_t kValidPath = 1u << 7;     // its path is valid UTF-8

// What the entries of a folder lie inside: no special folder (loose), a code
// project (innermost), or a special folder whose contents get no kind.
enum class Inside : uint32_t { nothing = 0, project = 1, closed = 2 };

Inside inside_of(std::optional<DirKind> kind) {
  if (!kind) return Inside::nothing;
  return *kind == DirKind::code_project ? Inside::project : Inside::closed;
}

// The kind of a folder inside `outer`: inside a code project only what its name
// says; inside any other special folder none; outside, its name or, once its
// listing showed one, a code project's marker. The root is never special.
std::optional<DirKind> kind_within(Inside outer, std::string_view path, bool shows_project) {
  if (outer == Inside::closed) return std::nullopt;
  if (const auto kind = dir_kind_by_name(path)) return kind;
  if (outer == Inside::nothing && shows_project) return DirKind::code_project;
  return std::nullopt;
}

// Decides, once per folder read, its kind and what its entries lie inside, from
// its parent's flags and its own listing.
void decide(const std::string& path, DirRead& dir) {
  if (dir.flags & kDecided) return;
  const Inside outer = dir.root ? Inside::nothing : static_cast<Inside>((dir.parent_flags >> kInsideShift) & 3);
  const std::optional<DirKind> kind =
      dir.root ? std::nullopt : kind_within(outer, path, (dir.flags & kShowsProject) != 0);
  // Within a project the innermost special folder decides; a folder of no kind
  // leaves its entries where its own lie.
  const Inside inside = kind ? inside_of(kind) : outer;
  const bool parent_valid = dir.root || (dir.parent_flags & kValidPath) != 0;
  dir.flags |= kDecided | (kind ? (static_cast<uint32_t>(*kind) + 1) << kKindShift : 0) |
               static_cast<uint32_t>(inside) << kInsideShift |
               (parent_valid && is_valid_utf8(dir.root ? path : path_file_name(path)) ? kValidPath : 0);
}

std::optional<DirKind> decided_kind(uint32_t flags) {
  const uint32_t k = (flags >> kKindShift) & 7;
  if (k == 0) return std::nullopt;
  return static_cast<DirKind>(k - 1);
}

// ---- Records built on the workers ----

// The loose files of one part of a folder's listing, built on the worker that
// read it, in listing order: the calling thread only moves each into the scan.
struct PartFiles : PartData {
  std::vector<FileEntry> files;
  size_t next = 0;
  FileEntry& take() { return files[next++]; }
};

// Builds the records of a part's regular files that lie outside every special
// folder and whose path can travel as text; marks each entry that has one.
void build_records(const std::string& path, DirRead& dir, size_t part, std::span<WalkEntry> entries,
                   std::unique_ptr<PartData>& data) {
  if (part == 0) decide(path, dir);
  if (static_cast<Inside>((dir.flags >> kInsideShift) & 3) != Inside::nothing || !(dir.flags & kValidPath)) return;
  auto out = std::make_unique<PartFiles>();
  for (WalkEntry& e : entries) {
    if (e.type != EntryType::file || !e.has_facts || e.dropped || !is_valid_utf8(e.name)) continue;
    if (out->files.empty()) out->files.reserve(entries.size());
    out->files.push_back(FileEntry{path_join(path, e.name), e.size, e.modified});
    e.in_data = true;
  }
  if (!out->files.empty()) data = std::move(out);
}

// ---- The walk on the calling thread ----

// Folders with at least this many entries get room for their files up front.
constexpr size_t kLargeFolder = 4096;
// Counts go to the shared progress record in batches of this many files.
constexpr uint64_t kProgressBatch = 256;

// The state of one scan walk, fed one entry at a time on the calling thread.
class ScanVisitor {
 public:
  ScanVisitor(Scan& scan, ScanProgress& progress) : scan_(scan), progress_(progress) {
    valid_at_.push_back(is_valid_utf8(scan.root));
  }

  bool visit(const WalkItem& item) {
    if (progress_.cancel.load()) return false;
    const WalkEntry& e = item.entry;
    // Depth-first order: an entry lies inside an open special folder exactly
    // when that folder is deeper up its own chain of parents.
    close_to_depth(item.depth);
    if (item.depth == 0) {  // the root is never a special folder
      make_room(item);
      return true;
    }

    if (e.type == EntryType::folder) {
      const bool valid = valid_at_[item.depth - 1] && is_valid_utf8(e.name);
      enter_folder(item, valid);
      if (valid && open_specials_.empty()) make_room(item);
    } else if (e.type == EntryType::file && e.has_facts) {
      // A record built for a file not counted here (a second sighting of a
      // multiply-linked file) is taken all the same, to keep the part's order.
      FileEntry* record = e.in_data ? &static_cast<PartFiles*>(item.data)->take() : nullptr;
      if (links_.first_sighting(e)) count_file(item, record);
    }
    return true;
  }

  // Hands the counts not yet reported to the shared progress record.
  void flush_progress() {
    if (unreported_files_ == 0) return;
    progress_.files += unreported_files_;
    progress_.bytes += unreported_bytes_;
    unreported_files_ = unreported_bytes_ = 0;
  }

  // Closes the special folders at or below `depth`; 0 closes all.
  void close_to_depth(size_t depth) {
    while (!open_specials_.empty() && open_specials_.back().depth >= depth) {
      flush_progress();
      close_dir(progress_, scan_.dirs[open_specials_.back().index]);
      open_specials_.pop_back();
    }
  }

 private:
  struct Open {
    size_t depth;
    size_t index;
  };

  // A large folder's files come one after another: room for all of them at
  // once spares the list a doubling in their midst, when the old and the new
  // copy and the folder's listing are all held at the same time. Growth stays
  // geometric, so many large folders do not copy the list more often.
  void make_room(const WalkItem& item) {
    if (item.read == nullptr || item.read->entries < kLargeFolder) return;
    std::vector<FileEntry>& files = scan_.files;
    if (files.size() + item.read->entries <= files.capacity()) return;
    files.reserve(std::max(files.size() + item.read->entries, 2 * files.capacity()));
  }

  void enter_folder(const WalkItem& item, bool valid) {
    const std::string path = item.path ? *item.path : path_join(item.parent, item.entry.name);
    if (valid_at_.size() <= item.depth) valid_at_.resize(item.depth + 1);
    valid_at_[item.depth] = valid;
    if (item.depth <= 2) top_slots_[item.depth] = TopSlot{path, valid, static_cast<uint8_t>(item.depth), -1};
    if (const std::optional<DirKind> kind = special_kind(item, path)) {
      scan_.dirs.push_back(DirEntry{path, 0, 0, *kind});
      open_specials_.push_back({item.depth, scan_.dirs.size() - 1});
    }
  }

  // The kind of a folder entered: decided by the worker that read it, or, for a
  // folder not read here (unreadable, skipped, or on another device), by the
  // same rules on the calling thread.
  std::optional<DirKind> special_kind(const WalkItem& item, const std::string& path) const {
    if (item.read != nullptr && item.read->read() && (item.read->flags & kDecided))
      return decided_kind(item.read->flags);
    const Inside outer =
        open_specials_.empty() ? Inside::nothing : inside_of(scan_.dirs[open_specials_.back().index].kind);
    if (item.read != nullptr && !item.read->read() && outer == Inside::nothing) {
      // Not listed here (unreadable, or on another device): the rules look themselves.
      return dir_kind(path);
    }
    // A skipped folder is judged by its name alone: nothing inside it is looked at.
    return kind_within(outer, path, false);
  }

  void count_file(const WalkItem& item, FileEntry* record) {
    const WalkEntry& e = item.entry;
    unreported_bytes_ += e.size;
    if (++unreported_files_ == kProgressBatch) flush_progress();
    scan_.total_files += 1;
    scan_.total_bytes += e.size;
    for (size_t d = 1; d <= 2 && d < item.depth; ++d) {
      TopSlot& slot = top_slots_[d];
      if (!slot.valid) continue;
      if (slot.row < 0) {
        slot.row = static_cast<long>(scan_.tops.size());
        scan_.tops.push_back(FolderSize{slot.path, slot.depth, 0, 0});
      }
      FolderSize& row = scan_.tops[static_cast<size_t>(slot.row)];
      row.size += e.size;
      row.files += 1;
    }
    if (!open_specials_.empty()) {
      for (const Open& o : open_specials_) {
        scan_.dirs[o.index].size += e.size;
        scan_.dirs[o.index].files += 1;
      }
    } else if (record != nullptr) {
      scan_.files.push_back(std::move(*record));
    }
  }

  Scan& scan_;
  ScanProgress& progress_;
  std::vector<Open> open_specials_;
  std::vector<TopSlot> top_slots_ = std::vector<TopSlot>(3);
  std::vector<bool> valid_at_;
  LinkSet links_;
  uint64_t unreported_files_ = 0;
  uint64_t unreported_bytes_ = 0;
};

// ---- Sorting, closing and the walk itself ----

template <class T>
void stable_by_size(std::vector<T>& list) {
  const auto larger = [](const T& a, const T& b) { return a.size > b.size; };
  if (list.size() <= 20) {
    for (size_t i = 1; i < list.size(); ++i) {
      T item = std::move(list[i]);
      size_t j = i;
      for (; j > 0 && larger(item, list[j - 1]); --j) list[j] = std::move(list[j - 1]);
      list[j] = std::move(item);
    }
  } else {
    std::stable_sort(list.begin(), list.end(), larger);
  }
}

uint64_t millis_since(std::chrono::system_clock::time_point start) {
  const auto d = std::chrono::system_clock::now() - start;
  if (d.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

void by_size_desc(std::vector<DirEntry>& list) { stable_by_size(list); }
void by_size_desc(std::vector<FolderSize>& list) { stable_by_size(list); }

void close_dir(ScanProgress& progress, const DirEntry& dir) {
  if (dir.kind == DirKind::cache)
    progress.cache_bytes += dir.size;
  else if (dir.kind == DirKind::build_output)
    progress.build_bytes += dir.size;
  else
    return;
  // A path that cannot travel as text is counted but not announced.
  if (dir.size >= 1000000 && is_valid_utf8(dir.path)) progress.add_found({dir.path, dir.kind, dir.size, dir.files});
}

Scan scan_folder(const std::string& root, ScanProgress& progress, const ScanOptions& options) {
  const auto start = std::chrono::system_clock::now();
  Scan scan;
  scan.root = root;

  WalkOptions walk;
  walk.own_pool = true;
  walk.cancel = &progress.cancel;
  walk.read_ahead = options.read_ahead;
  walk.one_device = true;
  const SkipRules skip(root, options.never_walked);
  walk.callback = [&skip](int fd, const std::string& path, DirRead& dir, std::span<WalkEntry> entries) {
    bool project = false;
    size_t n = 0;
    for (WalkEntry& e : entries) {
      if ((++n & 255) == 0 && dir.halted()) return;
      if (e.type == EntryType::folder && skip.skips(path_join(path, e.name))) e.no_read = true;
      if (!project) project = shows_project(fd, e);
    }
    if (project) dir.flags |= kShowsProject;
  };
  walk.part_callback = build_records;

  ScanVisitor visitor(scan, progress);
  walk_tree(root, walk, [&visitor](const WalkItem& item) { return visitor.visit(item); });

  visitor.close_to_depth(0);
  visitor.flush_progress();
  std::erase_if(scan.dirs, [](const DirEntry& d) { return !is_valid_utf8(d.path); });
  by_size_desc(scan.dirs);
  by_size_desc(scan.tops);
  scan.finished = now_unix();
  scan.millis = millis_since(start);
  return scan;
}

}  // namespace sk
