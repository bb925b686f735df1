#pragma once
// The freedesktop.org Trash of the Linux platform (linux.cpp):
// $XDG_DATA_HOME/Trash for an item on its disk, and for an item on another
// disk the Trash of that disk, as the Trash's rules ask: an item only ever
// moves by a rename, never by a copy. The info file is created exclusively
// first (it reserves the name), then the item is renamed into files/. A name
// that is taken is refused rather than changed, so that undo can find the
// item by its name.
#include <string>
#include <vector>

namespace sk {

class Platform;

// The Trash whose home folder is `home` (empty when there is none). Each call
// answers the `Platform` call of its name (platform.hpp); `platform` syncs
// what goes in and comes out.
class FreedesktopTrash {
 public:
  FreedesktopTrash(const Platform& platform, std::string home) : platform_(platform), home_(std::move(home)) {}

  std::vector<std::string> trash_dirs() const;
  std::string trash_refusal(const std::string& folder) const;
  void move_to_trash(const std::string& path) const;
  std::string trashed_item(const std::string& name) const;
  void restore_from_trash(const std::string& trashed, const std::string& dest) const;
  std::vector<std::string> trashed_from(const std::string& original) const;

 private:
  const Platform& platform_;
  std::string home_;
};

}  // namespace sk
