#pragma once
// Thin wrappers of the file system's calls. Like every system-call wrapper in
// this code they answer 0 or the error number (or false) and leave the words to
// the caller that knows what the person should read. They throw in two cases
// only, each named where it stands: a path text holding a NUL byte given to a
// call that cannot answer "nothing there" for it (`c_path`), and
// `make_missing_folders`, whose callers all want the system's text.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <utility>

struct stat;

namespace sk {

// Owns one descriptor so that every early exit (including exceptions) closes it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor to a new owner, which closes it.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    // Linux releases the descriptor even when close() reports EINTR, so it is never retried.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Writes every byte, retrying short writes and interruptions; 0 or the errno
// (EIO when the system accepts nothing without saying why).
int write_all(int fd, std::string_view data);

// A file opened only because it is a regular file. A record or a journal the
// app reads names a file some edit may have replaced: a link at its end is not
// followed, and a FIFO or a device is not waited on (the open does not block,
// and the file is refused before anything is read from it).
struct RegularFile {
  Fd fd;
  int err = 0;               // the errno of the open, or 0
  bool not_regular = false;  // a link, FIFO, device, socket or folder stands there
  explicit operator bool() const { return static_cast<bool>(fd); }
};
// `flags` as for open(2) (O_RDONLY, O_RDWR | O_APPEND, ...), without O_CREAT;
// blocking is as usual again once the file is known to be regular.
RegularFile open_regular(const std::string& path, int flags);

// What tells one state of a file from another without reading it.
struct FileStamp {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t length = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  bool operator==(const FileStamp&) const = default;
};

// A status's modification time, read from the field this system names.
struct timespec modified_time(const struct stat& st);

// The stamp of a status already read.
FileStamp stamp_of(const struct stat& st);

// The item's own stamp (a link is not followed); nothing when it cannot be read.
std::optional<FileStamp> file_stamp(const std::string& path);

// The status of a path (following a link at its end when `follow`); false when
// it cannot be read (errno says why: EINVAL for a path holding a NUL byte).
bool stat_path(const std::string& path, struct stat& st, bool follow);

// Whether anything stands at `path`. With `follow` a link at its end is
// followed, so a link to nothing is missing; without, the link itself is there.
// A path holding a NUL byte names nothing.
bool path_exists(const std::string& path, bool follow);
// Whether `path` is a folder (a link to a folder is one only with `follow`);
// false for a path holding a NUL byte.
bool is_folder(const std::string& path, bool follow);

// A folder's entry names without "." and "..", in the order the system lists
// them: 0, or the errno when it cannot be opened or read (EINVAL for a path
// holding a NUL byte), with `names` then empty.
int list_folder(const std::string& path, std::vector<std::string>& names);

// Appends what is left to read of `fd` to `out`, up to its end: 0; EFBIG when
// there is more than `limit` bytes (`out` then holds the first `limit`); or the
// errno of a failed read (`out` holds what came before it).
int read_all(int fd, std::string& out, size_t limit = SIZE_MAX);

// The size of the volume holding `path` and the room on it the person may
// still use, in bytes; both 0 when it cannot be asked (or the path holds a NUL
// byte).
struct VolumeSpace {
  uint64_t total = 0;
  uint64_t free = 0;
};
VolumeSpace volume_space(const std::string& path);

// Renames without ever replacing what stands at `to`; 0 or the errno (EEXIST
// when `to` is taken). On a file system that cannot rename that way, a file or
// link is moved by a new hard link (which refuses an existing name too) and
// the removal of the old name; a folder there keeps the rename's own error.
// Either the item is moved or nothing changed. Throws Failure for a path with
// a NUL byte (as every `c_path` call).
int rename_noreplace(const std::string& from, const std::string& to);

// Makes a folder and its missing parents (permission bits `mode` before the
// file-creation mask). Throws Failure with the system's error text.
void make_missing_folders(const std::string& path, mode_t mode = 0777);
// The same between two open folders (or AT_FDCWD): `from` in `from_dir` to `to`
// in `to_dir`, neither name followed when it is a link.
int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to);
// Swaps the items at two names in one step (neither followed when a link):
// either both moved or nothing changed. ENOTSUP where the system or the file
// system has no such swap.
int exchange_at(int a_dir, const char* a, int b_dir, const char* b);

}  // namespace sk
