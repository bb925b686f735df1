#pragma once
// A fresh folder that lives as long as the object holding it: made by us,
// private (0700), under a name no one else had, and removed with everything
// in it at scope end, whatever was made unwritable inside meanwhile.
#include <string>
#include <string_view>

namespace sk {

class FreshFolder {
 public:
  // `<parent>/<prefix>XXXXXX`, the Xs made unique (mkdtemp). Throws Failure
  // with the system's text when it cannot be made.
  FreshFolder(const std::string& parent, std::string_view prefix);
  ~FreshFolder();
  FreshFolder(const FreshFolder&) = delete;
  FreshFolder& operator=(const FreshFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Removes `path` and everything below it without following a link; a folder
// inside that was made unwritable is opened up (0700) first. Best effort.
void remove_tree(const std::string& path);

}  // namespace sk
