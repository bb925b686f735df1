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

#include "core/base/paths.hpp"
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

// Moves `path` (`Components`, paths.hpp) past the components of `root`; false
// when it does not lie under it. Tries the bytes first (`skip_root_bytes`).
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
