#include "core/analyze/analysis.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

#include "core/analyze/duplicates.hpp"
#include "core/analyze/file_rules.hpp"
#include "core/base/paths.hpp"
#include "core/base/pool.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "core/scan/folder_sizes.hpp"

namespace sk {

namespace {

struct GroupSpec {
  const char* id;
  const char* title;
  bool optional;
  const char* hint;
};
constexpr GroupSpec kGroups[4] = {
    {"cache", "Caches", false, "Apps rebuild these by themselves."},
    {"duplicate", "Duplicate copies", false, "One copy of each file always stays."},
    {"junk", "Junk files", false, "System leftovers and broken downloads."},
    {"build", "Developer leftovers", true,
     "node_modules, build folders\xE2\x80\xA6 Off by default: projects need a reinstall/rebuild."},
};

// The person's own folders directly in the organize roots, with the scan's files
// counted into them, sorted by path.
std::vector<ExistingFolder> existing_folders(const Scan& scan, const std::vector<std::string>& roots) {
  PathSet special;
  for (const DirEntry& d : scan.dirs) special.insert(d.path);

  std::vector<ExistingFolder> found;
  for (const std::string& root : roots) {
    if (has_nul(root)) continue;
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) continue;
    while (const dirent* ent = ::readdir(dir)) {
      const std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      // A link is never one of the person's folders: moves into it would leave
      // the root.
      bool is_dir;
      if (ent->d_type == DT_DIR) {
        is_dir = true;
      } else if (ent->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir = ::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      } else {
        is_dir = false;
      }
      if (!is_dir) continue;
      if (name.starts_with(".")) continue;
      const std::string text = lossy_utf8(name);
      if (lower_starts_with_generic(unicode_lower(text))) continue;
      std::string path = path_join(root, name);
      if (special.contains(path)) continue;
      if (!is_valid_utf8(path)) continue;
      found.push_back(ExistingFolder{text, std::move(path), root, 0, {}});
    }
    ::closedir(dir);
  }

  // Count every file into the first folder, in list order, that holds it.
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < found.size(); ++i) index.emplace(path_key(found[i].path), i);
  if (!found.empty()) {
    std::vector<std::string> root_keys;
    for (const std::string& r : roots) root_keys.push_back(path_key(r));
    std::string key;
    for (const FileEntry& f : scan.files) {
      size_t best = found.size();
      for (size_t k = 0; k < roots.size(); ++k) {
        Components c(f.path);
        std::string_view folder, rest;
        // The file lies below a folder directly in the root.
        if (!skip_root(c, roots[k]) || !c.next(folder) || !c.next(rest)) continue;
        key = root_keys[k];
        if (!key.empty() && key.back() != '/') key.push_back('/');
        key.append(folder);
        const auto it = index.find(key);
        if (it != index.end()) best = std::min(best, it->second);
      }
      if (best == found.size()) continue;
      ExistingFolder& e = found[best];
      e.files += 1;
      if (e.samples.size() < 5) e.samples.push_back(name_text(f.path));
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const ExistingFolder& a, const ExistingFolder& b) { return path_less(a.path, b.path); });
  return found;
}

// The root's own files, largest first, as rows of the top level: a folder that
// holds only files still shows where its space goes, as its drill-down does.
std::vector<FolderSize> root_files(const Scan& scan, size_t room) {
  std::vector<FolderSize> rows;
  // The walk joins every name to the root with one "/", so a file lies in the
  // root itself when its last "/" ends the root; no path is copied to tell.
  std::string_view root = scan.root;
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  for (const FileEntry& f : scan.files) {
    const std::string_view p = f.path;
    const size_t slash = p.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == p.size() || p.substr(0, slash) != root) continue;
    if (is_valid_utf8(f.path)) rows.push_back(FolderSize{f.path, 1, f.size, 1, false});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const FolderSize& a, const FolderSize& b) { return a.size > b.size; });
  if (rows.size() > room) rows.resize(room);
  return rows;
}

std::vector<FolderSize> pick_tops(const Scan& scan) {
  const std::vector<FolderSize>& tops = scan.tops;
  std::vector<FolderSize> out;
  for (const FolderSize& t : tops) {
    if (out.size() == 30) break;
    if (t.depth == 1 && is_valid_utf8(t.path)) out.push_back(t);
  }
  // The files join the folders, largest first, within the drill-down's rows.
  const std::vector<FolderSize> files = root_files(scan, kFolderRowsMax - out.size());
  if (!files.empty()) {
    std::vector<FolderSize> level(out.size() + files.size());
    std::merge(out.begin(), out.end(), files.begin(), files.end(), level.begin(),
               [](const FolderSize& a, const FolderSize& b) { return a.size > b.size; });
    out = std::move(level);
  }
  std::unordered_map<std::string, std::vector<const FolderSize*>> children;
  for (const FolderSize& t : tops)
    if (t.depth == 2 && is_valid_utf8(t.path)) children[path_key(path_parent(t.path))].push_back(&t);
  const size_t first_level = out.size();
  for (size_t i = 0; i < first_level; ++i) {
    const auto it = children.find(path_key(out[i].path));
    if (it == children.end()) continue;
    for (size_t k = 0; k < it->second.size() && k < 12; ++k) out.push_back(*it->second[k]);
  }
  return out;
}

// What can go, by group in the order of kGroups, with the junk and duplicate
// paths that the later steps leave out.
enum { kCache, kDuplicate, kJunk, kBuild };
struct Removals {
  std::vector<DeleteItem> items[4];
  PathSet junk;
  PathSet duplicates;
};

// Caches and build outputs from the special folders; code projects directly in
// a root are counted as kept.
void add_special_folders(const Scan& scan, const std::vector<std::string>& roots, Removals& r, Analysis& a) {
  for (const DirEntry& d : scan.dirs) {
    switch (d.kind) {
      case DirKind::cache:
        if (is_valid_utf8(d.path)) r.items[kCache].push_back(dir_item(d, name_text(d.path), "cache"));
        break;
      case DirKind::build_output:
        if (is_valid_utf8(d.path)) r.items[kBuild].push_back(dir_item(d, name_text(d.path), "build"));
        break;
      case DirKind::code_project: {
        const std::string parent = path_parent(d.path);
        for (const std::string& root : roots)
          if (path_equal(parent, root)) {
            a.kept_projects += 1;
            break;
          }
        break;
      }
      case DirKind::bundle: break;
    }
  }
}

void add_junk(const Scan& scan, Removals& r) {
  for (const FileEntry& f : scan.files) {
    const char* reason = junk_reason_of_path(f.path);
    if (reason == nullptr) continue;
    r.junk.insert(f.path);
    if (is_valid_utf8(f.path)) r.items[kJunk].push_back(DeleteItem{f.path, f.size, 1, "junk", reason, {}});
  }
}

void add_duplicates(const Scan& scan, std::string_view home, ScanProgress& progress, Removals& r) {
  const std::vector<SizeGroup> groups = duplicate_candidates(scan.files, scan.root, home, progress);
  std::vector<std::vector<FileEntry>> found = hash_duplicate_groups(groups, progress);
  order_duplicate_groups(found);
  // Taken once the contents compared equal, on the pool: one status call per
  // file of every group. Carrying out compares again.
  std::vector<std::vector<std::optional<FileStamp>>> stamps(found.size());
  constexpr size_t kRun = 64;
  on_pool((found.size() + kRun - 1) / kRun, [&](size_t run) {
    for (size_t k = run * kRun; k < std::min(found.size(), (run + 1) * kRun); ++k)
      for (const FileEntry& f : found[k]) stamps[k].push_back(file_stamp(f.path));
  });
  for (size_t k = 0; k < found.size(); ++k) {
    const std::vector<FileEntry>& g = found[k];
    const std::string reason = "Same as " + name_text(g.front().path) + ", which stays";
    const std::optional<FileStamp>& kept = stamps[k].front();
    for (size_t i = 1; i < g.size(); ++i) {
      if (!is_valid_utf8(g[i].path)) continue;
      const std::optional<FileStamp>& copy = stamps[k][i];
      // A copy or a kept file gone since the comparison is no pair any more.
      if (!kept || !copy) continue;
      r.items[kDuplicate].push_back(
          DeleteItem{g[i].path, g[i].size, 1, "duplicate", reason, CopyWitness{*copy, g.front().path, *kept}});
      r.duplicates.insert(g[i].path);
    }
  }
}

// One delete group per kind that has items, largest items first.
void add_delete_groups(Removals& r, Analysis& a) {
  for (int k = 0; k < 4; ++k) {
    if (r.items[k].empty()) continue;
    std::stable_sort(r.items[k].begin(), r.items[k].end(),
                     [](const DeleteItem& x, const DeleteItem& y) { return x.size > y.size; });
    DeleteGroup g{kGroups[k].id, kGroups[k].title, kGroups[k].optional, kGroups[k].hint, 0, r.items[k].size(), {}};
    for (const DeleteItem& i : r.items[k]) g.bytes += i.size;
    g.items = std::move(r.items[k]);
    a.delete_bytes += g.bytes;
    a.delete_groups.push_back(std::move(g));
  }
}

}  // namespace

Analysis analyze_scan(const Scan& scan, const std::vector<std::string>& roots, ScanProgress& progress,
                      std::string_view home, std::vector<uint32_t>* organize_input) {
  Analysis a;
  Removals r;
  // Each step below only reads the scan, and each of the passes over every
  // file takes about as long as the others: those that do not need each
  // other's results run at once on the process pool.
  PoolTask existing([&] { a.existing = existing_folders(scan, roots); });
  existing.start();

  // The junk, the files organizing may sort but for the copies still to be
  // found, and what the rule styles need of each of these alone are told on the
  // pool while the copies are looked for: the look leaves out no junk and
  // mostly waits on the disk. The sorting is told apart in runs of files and
  // put together in scan order.
  constexpr size_t kRun = 4096;
  const PathSet& duplicates = r.duplicates;
  std::vector<const FileEntry*> sortable;
  std::optional<RuleLabels> labels;
  // On a thread of its own, not as a task of the pool: its work waits on the
  // pool itself, and a pool thread so waiting may take up the wait for it and
  // wait on itself.
  std::exception_ptr sorting_failed;
  std::jthread sorting([&] {
    try {
      add_junk(scan, r);
      const size_t runs = (scan.files.size() + kRun - 1) / kRun;
      std::vector<std::vector<const FileEntry*>> sorted(runs);
      const PathSet no_copies;
      on_pool(runs, [&](size_t run) {
        for (size_t i = run * kRun; i < std::min(scan.files.size(), (run + 1) * kRun); ++i)
          if (is_organize_file(scan.files[i], r.junk, no_copies, roots)) sorted[run].push_back(&scan.files[i]);
      });
      for (const auto& run : sorted) sortable.insert(sortable.end(), run.begin(), run.end());
      labels.emplace(sortable, roots);
    } catch (...) {
      sorting_failed = std::current_exception();
    }
  });

  add_special_folders(scan, roots, r, a);
  add_duplicates(scan, home, progress, r);
  sorting.join();
  if (sorting_failed) std::rethrow_exception(sorting_failed);
  add_delete_groups(r, a);

  PoolTask questions([&] {
    a.questions = build_questions(
        scan.files, roots, [&](std::string_view p) { return duplicates.contains(p); }, now_unix());
  });
  questions.start();

  // The organize input: those files without the copies.
  std::vector<uint8_t> copy(sortable.size());
  if (duplicates.size() != 0)
    on_pool((sortable.size() + kRun - 1) / kRun, [&](size_t run) {
      for (size_t i = run * kRun; i < std::min(sortable.size(), (run + 1) * kRun); ++i)
        copy[i] = duplicates.contains(sortable[i]->path);
    });
  std::vector<const FileEntry*> input;
  input.reserve(sortable.size());
  for (size_t i = 0; i < sortable.size(); ++i)
    if (!copy[i]) input.push_back(sortable[i]);
  for (const FileEntry* f : input) a.organize_bytes += f->size;
  a.organize_files = input.size();
  if (organize_input != nullptr) {
    organize_input->clear();
    organize_input->reserve(input.size());
    for (const FileEntry* f : input) organize_input->push_back(static_cast<uint32_t>(f - scan.files.data()));
  }

  // Existing folders and the rule styles that sort into them; the styles need
  // nothing of the questions, which are still asked meanwhile. The styles'
  // files keep their places among the labelled ones, the copies left out.
  existing.wait();
  a.kept_folders = a.existing.size();
  for (size_t i = 0; i < sortable.size(); ++i)
    if (copy[i]) sortable[i] = nullptr;
  a.styles = rule_styles(std::move(*labels), sortable, roots, a.existing);
  questions.wait();

  // Roots.
  a.root = scan.root;
  a.organize_roots = roots;

  // Volume.
  const VolumeSpace v = volume_space(scan.root);
  a.volume_total = v.total;
  a.volume_free = v.free;

  // Tops.
  a.tops = pick_tops(scan);

  // Counts and times of the walk.
  a.scanned_files = scan.total_files;
  a.scanned_bytes = scan.total_bytes;
  a.millis = scan.millis;
  a.scanned_at = scan.finished;
  return a;
}

}  // namespace sk
