#include "src/platform/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/error.hpp"
#include "core/base/paths.hpp"

namespace sk {

std::string Platform::trash_dir() const { return {}; }

void Platform::move_to_trash(const std::string&) { throw Failure("Moving items to the Trash is not available here."); }

std::string Platform::trashed_item(const std::string&) const { return {}; }

void Platform::restore_from_trash(const std::string&, const std::string&) {
  throw Failure("Taking items out of the Trash is not available here.");
}

int Platform::full_sync(int fd) const {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int sync_folder(const Platform& platform, const std::string& folder) {
  int fd = ::open(c_path(folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = platform.full_sync(fd);
  ::close(fd);
  return err;
}

}  // namespace sk
