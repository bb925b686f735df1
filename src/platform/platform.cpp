#include "src/platform/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sk {

int Platform::full_sync(int fd) const {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int sync_folder(const Platform& platform, const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return EINVAL;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = platform.full_sync(fd);
  ::close(fd);
  return err;
}

}  // namespace sk
