#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sk {

// Writes every byte, retrying short writes and interruptions; 0 or the errno
// (EIO when the system accepts nothing without saying why).
int write_all(int fd, std::string_view data);

// What tells one state of a file from another without reading it.
struct FileStamp {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t length = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  bool operator==(const FileStamp&) const = default;
};

// The item's own stamp (a link is not followed); nothing when it cannot be read.
std::optional<FileStamp> file_stamp(const std::string& path);

}  // namespace sk
