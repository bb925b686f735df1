#pragma once
// Why carrying an operation out would fail, foreseen by the plan check: a
// name or path the file system refuses, a folder that cannot take or give up
// an item, a source that cannot be read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/paths.hpp"
#include "core/base/text.hpp"

namespace sk {

// The number a clash name adds at the least: " (2)".
constexpr size_t kClashRoom = 4;

// A byte below a blank, DEL, or a UTF-8 control character of the C1 range:
// names with them break lines in every list that shows them, and a file
// manager shows them as something else.
bool has_control_character(std::string_view name);

// Why the file system would refuse a move's destination by its own name, or
// nothing: a name too long, a path too long, a control character in its name.
// `taken`: the destination is there already, so a number would be added.
std::optional<std::string> destination_name_refused(const std::string& to, bool taken);

// The length of a removal's path in the holding folder: below it, a folder
// named like the root that holds the item, then the item's path below that
// root. 0 when there is no holding folder to judge by.
size_t holding_length(const std::string& source, const std::vector<std::string>& roots, const std::string& holding);

// Why a source that cannot be read is not simply gone, or nothing when it is.
std::optional<std::string> unreadable_reason(int err);

// The first item that exists from `folder` up (the folders below it would be
// made), with its status; empty when none does.
std::string first_existing_from(std::string folder, struct stat& st);
// The same from the folder that would hold `path`.
std::string first_existing_above(const std::string& path, struct stat& st);

// Whether a folder can take and give up entries: the rename of an item
// changes the folder it leaves and the folder it enters. Asked once per folder.
class WritableFolders {
 public:
  // Why nothing can be moved into `parent`, the folder that would hold an
  // item, or nothing: the first folder that exists on its way must be a
  // folder, writable, and on the disk the item lies on (`device`), since items
  // are renamed, never copied.
  std::optional<std::string> refusal_toward(const std::string& parent, dev_t device) {
    auto found = above_.find(parent);
    if (found == above_.end()) {
      Above above;
      above.folder = first_existing_from(parent, above.st);
      found = above_.emplace(parent, std::move(above)).first;
    }
    const std::string& folder = found->second.folder;
    const struct stat& st = found->second.st;
    if (folder.empty()) return std::nullopt;
    if (!S_ISDIR(st.st_mode))
      return "its new place lies under " + lossy_utf8(folder) + ", which is a file, not a folder";
    if (!writable(folder))
      return "the folder " + lossy_utf8(folder) + " cannot be written to, so nothing can be moved into it";
    if (st.st_dev != device)
      return std::string("its new place is on another disk, and items are only moved within one disk");
    return std::nullopt;
  }
  // Why an item cannot leave its folder (`parent`) for another, or nothing:
  // that folder must be writable, and so must the item when it is a folder
  // (its ".." entry changes).
  std::optional<std::string> refusal_from(const std::string& path, const std::string& parent, bool is_folder) {
    if (!writable(parent)) return std::string("the folder it lies in cannot be written to, so it cannot be moved");
    if (is_folder && !writable(path))
      return std::string("it is a folder that cannot be written to, so it cannot be moved to another folder");
    return std::nullopt;
  }

 private:
  bool writable(const std::string& folder) {
    const auto it = known_.find(folder);
    if (it != known_.end()) return it->second;
    const bool ok = has_nul(folder) || ::access(folder.c_str(), W_OK | X_OK) == 0;
    return known_.emplace(folder, ok).first->second;
  }
  std::unordered_map<std::string, bool> known_;
  // The first item that exists above each destination's folder, by that folder.
  struct Above {
    std::string folder;
    struct stat st {};
  };
  std::unordered_map<std::string, Above> above_;
};

}  // namespace sk
