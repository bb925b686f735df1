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

constexpr uint32_t kShowsProject = 1;
// Folders with at least this many entries get room for their files up front.
constexpr size_t kLargeFolder = 4096;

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

    const bool valid = valid_at_[item.depth - 1] && is_valid_utf8(e.name);
    if (e.type == EntryType::folder) {
      enter_folder(item, valid);
      if (valid && open_specials_.empty()) make_room(item);
    } else if (e.type == EntryType::file && e.has_facts && links_.first_sighting(e)) {
      count_file(item, valid);
    }
    return true;
  }

  // Closes the special folders at or below `depth`; 0 closes all.
  void close_to_depth(size_t depth) {
    while (!open_specials_.empty() && open_specials_.back().depth >= depth) {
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

  // The kind of a folder entered: inside a code project only what its name
  // says; inside any other special folder none.
  std::optional<DirKind> special_kind(const WalkItem& item, const std::string& path) const {
    const std::optional<DirKind> enclosing =
        open_specials_.empty() ? std::nullopt : std::optional(scan_.dirs[open_specials_.back().index].kind);
    if (enclosing == DirKind::code_project) return dir_kind_by_name(path);
    if (enclosing) return std::nullopt;
    if (const auto kind = dir_kind_by_name(path)) return kind;
    if (item.read != nullptr && item.read->read()) {
      if (item.read->flags & kShowsProject) return DirKind::code_project;
    } else if (item.read != nullptr) {
      // Not listed here (unreadable, or on another device): the rules look themselves.
      return dir_kind(path);
    }
    // A skipped folder is judged by its name alone: nothing inside it is looked at.
    return std::nullopt;
  }

  void count_file(const WalkItem& item, bool valid) {
    const WalkEntry& e = item.entry;
    progress_.files += 1;
    progress_.bytes += e.size;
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
    } else if (valid) {
      scan_.files.push_back(FileEntry{path_join(item.parent, e.name), e.size, e.modified});
    }
  }

  Scan& scan_;
  ScanProgress& progress_;
  std::vector<Open> open_specials_;
  std::vector<TopSlot> top_slots_ = std::vector<TopSlot>(3);
  std::vector<bool> valid_at_;
  LinkSet links_;
};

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

  ScanVisitor visitor(scan, progress);
  walk_tree(root, walk, [&visitor](const WalkItem& item) { return visitor.visit(item); });

  visitor.close_to_depth(0);
  std::erase_if(scan.dirs, [](const DirEntry& d) { return !is_valid_utf8(d.path); });
  by_size_desc(scan.dirs);
  by_size_desc(scan.tops);
  scan.finished = now_unix();
  scan.millis = millis_since(start);
  return scan;
}

}  // namespace sk
