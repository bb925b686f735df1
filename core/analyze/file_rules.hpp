#pragma once
// Rules on single files and folders that several steps share (the analysis,
// the clean-up questions, the AI grouping): generic folder names, junk names,
// loose and sortable files.
#include <array>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/system_facts.hpp"
#include "core/records.hpp"

namespace sk {

// Folder names that Finder and Explorer give new folders, lower-case, matched as
// prefixes ("Untitled Folder 2" counts).
inline constexpr std::array<std::string_view, 7> kGenericFolderNames = {
    "untitled folder", "new folder",      "adsız klasör",  "yeni klasör",
    "neuer ordner",    "nouveau dossier", "nuova cartella"};
// Whether a folder name, as text, begins with a generic new-folder name (any case).
bool is_generic_folder_name(std::string_view name);

// The reason a file name is junk, or nullptr. Case matters.
const char* junk_reason(std::string_view name, const SystemFacts& facts = this_system());

// The proposed removal of a cache or build-output folder.
DeleteItem dir_item(const DirEntry& entry, std::string_view name, std::string_view group);

// Whether a file lies loose in a root: directly in it, or only below folders with
// generic new-folder names.
bool is_loose_in_root(std::string_view root, std::string_view path);

// Whether a file may be sorted at all: not Finder's folder icon file, not
// desktop.ini, nothing hidden below the root.
bool is_sortable_file(std::string_view root, std::string_view path);

// Paths compared component by component.
class PathSet {
 public:
  void insert(std::string_view path);
  bool contains(std::string_view path) const;
  size_t size() const { return keys_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> keys_;
};

// Whether the rule styles sort a file.
bool is_organize_file(const FileEntry& file, const PathSet& junk, const PathSet& duplicates,
                      const std::vector<std::string>& roots);

// The files that the rule styles sort, in scan order, from position `pos` on;
// nullptr at the end.
const FileEntry* next_organize_file(const std::vector<FileEntry>& files, const PathSet& junk, const PathSet& duplicates,
                                    const std::vector<std::string>& roots, size_t& pos);

// ---- Path reading shared by the analysis steps ----

// The components of a path one at a time, by the same rules as path_components
// (the root as "/", a leading "." kept, every other "." and every empty
// component dropped), without allocating: these run once per file of a scan.
class Components {
 public:
  explicit Components(std::string_view path) : p_(path), root_(!path.empty() && path[0] == '/') {}
  bool next(std::string_view& out) {
    if (root_) {
      root_ = false;
      first_ = false;
      while (i_ < p_.size() && p_[i_] == '/') ++i_;
      out = p_.substr(0, 1);
      return true;
    }
    while (i_ < p_.size()) {
      size_t j = p_.find('/', i_);
      if (j == std::string_view::npos) j = p_.size();
      const std::string_view part = p_.substr(i_, j - i_);
      i_ = j;
      while (i_ < p_.size() && p_[i_] == '/') ++i_;
      if (part.empty()) continue;
      const bool keep = !(part == "." && !first_);
      first_ = false;
      if (keep) {
        out = part;
        return true;
      }
    }
    return false;
  }

  // `skip_root` for a fresh reader, decided from the bytes where they are
  // enough: a path of a scan either starts with the root's bytes or differs from
  // them inside a name. Null when only the components can tell (either is not in
  // normal form where they part). Runs for every file of a scan against every
  // root, so the root's form is checked in the same pass as the comparison.
  std::optional<bool> skip_root_bytes(std::string_view root) {
    if (i_ != 0 || !first_ || root.empty()) return std::nullopt;
    if (root == "/") {
      if (p_.empty() || p_[0] != '/') return false;
      std::string_view slash;
      return next(slash);
    }
    if (root.back() == '/' || root.ends_with("/.")) return std::nullopt;
    // A root component that is empty or "." would be skipped, not compared.
    const auto odd_at = [&root](size_t k) {
      return k > 0 && root[k - 1] == '/' &&
             (root[k] == '/' || (root[k] == '.' && (k + 1 == root.size() || root[k + 1] == '/')));
    };
    const size_t n = std::min(root.size(), p_.size());
    size_t k = 0;
    for (; k < n && p_[k] == root[k]; ++k)
      if (odd_at(k)) return std::nullopt;
    if (k == root.size()) {
      if (k < p_.size() && p_[k] != '/') return false;  // the path's name goes on
      i_ = k;
      while (i_ < p_.size() && p_[i_] == '/') ++i_;
      root_ = false;
      first_ = false;
      return true;
    }
    if (odd_at(k)) return std::nullopt;
    if (k == p_.size()) return false;  // the path ends inside the root
    // An extra separator or a "." component in the path could still line up.
    if (p_[k] == '/' || (p_[k] == '.' && (k == 0 || p_[k - 1] == '/'))) return std::nullopt;
    return false;
  }

 private:
  std::string_view p_;
  size_t i_ = 0;
  bool root_;
  bool first_ = true;
};

// Moves `path` past the components of `root`; false when it does not lie under it.
bool skip_root(Components& path, std::string_view root);

// The last component when it is a plain name (as path_file_name).
std::string_view last_name(std::string_view path);

// The last component as valid text (invalid bytes replaced).
std::string name_text(std::string_view path);

// Whether an already lower-cased name begins with a generic new-folder name.
bool lower_starts_with_generic(std::string_view lower);

// `junk_reason` of a path's last component.
const char* junk_reason_of_path(std::string_view path);

}  // namespace sk
