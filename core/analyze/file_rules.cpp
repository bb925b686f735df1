#include "core/analyze/file_rules.hpp"

#include "core/base/paths.hpp"
#include "core/base/text.hpp"

namespace sk {

// Moves `path` past the components of `root`; false when it does not lie under it.
bool skip_root(Components& path, std::string_view root) {
  // Runs for every file of a scan against every root: the byte comparison
  // settles nearly all of them.
  if (const std::optional<bool> fast = path.skip_root_bytes(root)) return *fast;
  return skip_components(path, root);
}

// The last component when it is a plain name (as path_file_name).
std::string_view last_name(std::string_view path) { return path_file_name(path); }

std::string name_text(std::string_view path) { return lossy_utf8(last_name(path)); }

bool lower_starts_with_generic(std::string_view lower) {
  for (std::string_view g : kGenericFolderNames)
    if (lower.starts_with(g)) return true;
  return false;
}

// ---- Rules on single files and folders ----

// Each generic name begins with a lower-case ASCII letter.
static_assert([] {
  for (std::string_view g : kGenericFolderNames)
    if (g.empty() || g[0] < 'a' || g[0] > 'z') return false;
  return true;
}());

bool is_generic_folder_name(std::string_view name) {
  // Most names are settled by their first letter, with no lower-cased copy.
  if (!name.empty() && static_cast<unsigned char>(name[0]) < 0x80) {
    const char first = name[0] >= 'A' && name[0] <= 'Z' ? static_cast<char>(name[0] - 'A' + 'a') : name[0];
    bool possible = false;
    for (std::string_view g : kGenericFolderNames) possible = possible || g[0] == first;
    if (!possible) return false;
  }
  for (unsigned char c : name)
    if (c >= 0x80) return lower_starts_with_generic(unicode_lower(name));
  return lower_starts_with_generic(ascii_lower(name));
}

// The name needs no copy unless it must be made valid text first.
const char* junk_reason_of_path(std::string_view path) {
  const std::string_view name = last_name(path);
  return is_valid_utf8(name) ? junk_reason(name) : junk_reason(lossy_utf8(name));
}

const char* junk_reason(std::string_view name, const SystemFacts& facts) {
  if (name == ".DS_Store") return facts.view_settings_reason;
  if (name == "Thumbs.db" || name == "desktop.ini") return "Windows thumbnail cache";
  if (name.starts_with("._")) return "macOS resource-fork leftover";
  if (name.ends_with(".tmp") || name.ends_with(".crdownload") || name.ends_with(".part"))
    return "Unfinished or temporary download";
  return nullptr;
}

DeleteItem dir_item(const DirEntry& entry, std::string_view name, std::string_view group) {
  const char* reason;
  if (entry.kind == DirKind::cache)
    reason = name == "DerivedData" ? "Xcode build cache \xE2\x80\x94 Xcode rebuilds it"
                                   : "Cache \xE2\x80\x94 the app recreates it when needed";
  else
    reason = name == "node_modules" ? "npm packages \xE2\x80\x94 `npm install` brings them back"
                                    : "Build output \xE2\x80\x94 rebuilt on the next build";
  return DeleteItem{entry.path, entry.size, entry.files, std::string(group), reason, {}};
}

bool is_loose_in_root(std::string_view root, std::string_view path) {
  Components c(path);
  if (!skip_root(c, root)) return false;
  // Every component but the last (the folders between root and file).
  std::string_view part, folder;
  bool have = false;
  while (c.next(part)) {
    if (have && !(is_valid_utf8(folder) ? is_generic_folder_name(folder) : is_generic_folder_name(lossy_utf8(folder))))
      return false;
    folder = part;
    have = true;
  }
  return true;
}

bool is_sortable_file(std::string_view root, std::string_view path) {
  Components c(path);
  if (!skip_root(c, root)) return false;
  const std::string_view name = last_name(path);
  if (name.size() >= 5 && name.starts_with("Icon\r")) return false;
  if (ascii_iequal(name, "desktop.ini")) return false;
  std::string_view part;
  while (c.next(part))
    if (part.starts_with(".")) return false;
  return true;
}

namespace {
bool sortable_somewhere(const std::vector<std::string>& roots, std::string_view path) {
  for (const std::string& root : roots)
    if (is_loose_in_root(root, path) && is_sortable_file(root, path)) return true;
  return false;
}
}  // namespace

void PathSet::insert(std::string_view path) { keys_.insert(path_key(path)); }
bool PathSet::contains(std::string_view path) const {
  if (keys_.empty()) return false;
  if (path_is_normal(path)) return keys_.find(path) != keys_.end();
  return keys_.count(path_key(path)) != 0;
}

bool is_organize_file(const FileEntry& f, const PathSet& junk, const PathSet& duplicates,
                      const std::vector<std::string>& roots) {
  // Most files of a scan lie in no root: that test goes first.
  if (!sortable_somewhere(roots, f.path) || !is_valid_utf8(f.path)) return false;
  return !junk.contains(f.path) && !duplicates.contains(f.path);
}

const FileEntry* next_organize_file(const std::vector<FileEntry>& files, const PathSet& junk, const PathSet& duplicates,
                                    const std::vector<std::string>& roots, size_t& pos) {
  while (pos < files.size()) {
    const FileEntry& f = files[pos++];
    if (is_organize_file(f, junk, duplicates, roots)) return &f;
  }
  return nullptr;
}

}  // namespace sk
