/*
 * Turns file system calls into an errno value, a bool or a small struct, while
 * make_missing_folders throws instead. path_exists, is_folder and file_stamp all rest on
 * stat_path, so for them a NUL byte in a path is caught in one place. rename_noreplace goes
 * through rename_noreplace_at, which tries the system's exclusive rename first and falls back to a
 * hard link followed by an unlink.
 */
#include "core/base/fileio.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/base/error.hpp"
#include "core/base/paths.hpp"

#if defined(__linux__)
#include <sys/syscall.h>
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif
#endif

namespace sk {

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Without this, a write that keeps accepting nothing would loop forever.
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

struct timespec modified_time(const struct stat& st) {
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

FileStamp stamp_of(const struct stat& st) {
  const struct timespec m = modified_time(st);
  return FileStamp{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   static_cast<uint64_t>(st.st_size), static_cast<int64_t>(m.tv_sec), static_cast<int64_t>(m.tv_nsec)};
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat st {};
  if (!stat_path(path, st, false)) return std::nullopt;
  return stamp_of(st);
}

RegularFile open_regular(const std::string& path, int flags) {
  RegularFile out;
  if (has_nul(path)) {
    out.err = EINVAL;
    return out;
  }
  // O_NOCTTY keeps a terminal standing at this path from becoming the process's controlling
  // terminal.
  Fd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    out.err = errno;
    // A link at the end of the path, which O_NOFOLLOW refuses.
    out.not_regular = out.err == ELOOP;
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    out.err = errno;
    return out;
  }
  // err stays 0 on this refusal, so only not_regular tells the caller why fd is empty.
  if (!S_ISREG(st.st_mode)) {
    out.not_regular = true;
    return out;
  }
  // F_SETFL replaces the whole set of status flags, so they are read first and only O_NONBLOCK is
  // dropped; O_APPEND, for one, survives.
  const int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl < 0 || ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK) != 0) {
    out.err = errno;
    return out;
  }
  out.fd = std::move(fd);
  return out;
}

bool stat_path(const std::string& path, struct stat& st, bool follow) {
  // c_str() would end at the NUL, and the call would then answer for a different, shorter path.
  if (has_nul(path)) {
    errno = EINVAL;
    return false;
  }
  return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0;
}

bool path_exists(const std::string& path, bool follow) {
  struct stat st {};
  return stat_path(path, st, follow);
}

bool is_folder(const std::string& path, bool follow) {
  struct stat st {};
  return stat_path(path, st, follow) && S_ISDIR(st.st_mode);
}

int list_folder(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  if (has_nul(path)) return EINVAL;
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(::opendir(path.c_str()));
  if (!dir) return errno;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared before each call
    // tells them apart.
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (d == nullptr) {
      if (errno == 0) return 0;
      const int err = errno;
      names.clear();
      return err;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    names.emplace_back(d->d_name);
  }
}

int read_all(int fd, std::string& out, size_t limit) {
  char buf[65536];
  size_t taken = 0;
  for (;;) {
    // taken never exceeds limit, so this cannot wrap. With a limit of 10, the first read asks for
    // 11 bytes: getting 10 leaves room 0, and the next read asks for 1 to look for the end, while
    // getting 11 keeps 10 and answers EFBIG.
    const size_t room = limit - taken;
    // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
    const size_t want = room >= sizeof buf ? sizeof buf : room + 1;
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    const size_t got = static_cast<size_t>(n);
    if (got > room) {
      out.append(buf, room);
      return EFBIG;
    }
    out.append(buf, got);
    taken += got;
  }
}

VolumeSpace volume_space(const std::string& path) {
  struct statvfs s {};
  if (has_nul(path) || ::statvfs(path.c_str(), &s) != 0) return {};
  // Block counts are in units of f_frsize, widened before multiplying so a large volume does not
  // overflow. f_bavail leaves out blocks reserved for privileged users.
  return VolumeSpace{static_cast<uint64_t>(s.f_frsize) * s.f_blocks, static_cast<uint64_t>(s.f_frsize) * s.f_bavail};
}

int rename_noreplace(const std::string& from, const std::string& to) {
  return rename_noreplace_at(AT_FDCWD, c_path(from), AT_FDCWD, c_path(to));
}

int exchange_at(int a_dir, const char* a, int b_dir, const char* b) {
#if defined(__APPLE__)
  if (::renameatx_np(a_dir, a, b_dir, b, RENAME_SWAP) == 0) return 0;
#elif defined(__linux__)
  // Called by number, so no renameat2 wrapper is needed in the C library.
  if (::syscall(SYS_renameat2, a_dir, a, b_dir, b, RENAME_EXCHANGE) == 0) return 0;
#else
  return ENOTSUP;
#endif
  const int err = errno;
  return err == EINVAL || err == ENOSYS ? ENOTSUP : err;
}

int rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to) {
#if defined(__APPLE__)
  if (::renameatx_np(from_dir, from, to_dir, to, RENAME_EXCL) == 0) return 0;
  const int err = errno;
  if (err != ENOTSUP) return err;
#elif defined(__linux__)
  if (::syscall(SYS_renameat2, from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  // EINVAL and ENOSYS can mean that the file system or kernel lacks the flag, so only they go on
  // to the hard link; others, such as EEXIST, are final.
  if (err != EINVAL && err != ENOSYS) return err;
#else
#error "no rename that refuses to replace on this system"
#endif
  // No such rename here. A hard link (not following a link at `from`) refuses
  // an existing name as well; it cannot be made to a folder.
  if (::linkat(from_dir, from, to_dir, to, 0) != 0) return errno == EEXIST ? EEXIST : err;
  // The new name is made before the old one goes, so the item is never without a name.
  if (::unlinkat(from_dir, from, 0) != 0) {
    // Kept before the next unlinkat, which may overwrite errno.
    const int unlinked = errno;
    ::unlinkat(to_dir, to, 0);  // the item stays where it was, under one name
    return unlinked;
  }
  return 0;
}

void make_missing_folders(const std::string& path, mode_t mode) {
  struct stat st {};
  // Ends the recursion: with only /a there, /a/b/c climbs to /a, then makes /a/b and /a/b/c on the
  // way back.
  if (path.empty() || ::stat(c_path(path), &st) == 0) return;
  make_missing_folders(path_parent(path), mode);
  // EEXIST is accepted because another process may make the folder between the stat and this call.
  if (::mkdir(c_path(path), mode) != 0 && errno != EEXIST) throw_os_error(errno);
}

}  // namespace sk
