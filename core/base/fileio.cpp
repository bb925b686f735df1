#include "core/base/fileio.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sk {

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0) return std::nullopt;
#ifdef __APPLE__
  const struct timespec m = st.st_mtimespec;
#else
  const struct timespec m = st.st_mtim;
#endif
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size), static_cast<int64_t>(m.tv_sec), static_cast<int64_t>(m.tv_nsec)};
}

}  // namespace sk
