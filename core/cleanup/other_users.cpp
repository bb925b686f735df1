#include "core/cleanup/other_users.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "core/base/fileio.hpp"

namespace sk {
namespace {

bool trusted_owner(uid_t uid) { return uid == ::geteuid() || uid == 0; }

// Whether another user may rename what the folder holds: its owner, when that
// is neither the person nor the system, or anyone through its group (but the
// person's own) or everyone's write bit.
bool writable_by_others(const struct stat& st) {
  if ((st.st_mode & S_IWOTH) != 0) return true;
  if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid()) return true;
  return !trusted_owner(st.st_uid) && (st.st_mode & S_IWUSR) != 0;
}

}  // namespace

bool placed_by_another_user(int folder, const struct stat& root) {
  struct stat level {};
  if (::fstat(folder, &level) != 0) return true;
  if (trusted_owner(level.st_uid)) return false;
  Fd at(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!at) return true;
  // A path has no more levels than this; a loop in ".." never ends otherwise.
  for (int depth = 0; depth < 4096; ++depth) {
    Fd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!up || ::fstat(up.get(), &above) != 0) return true;
    // The root too: a folder the person picked, removed since and made again
    // by another user in a shared folder (a sticky /tmp) is not the one picked.
    if (!trusted_owner(level.st_uid) && writable_by_others(above)) return true;
    if (level.st_dev == root.st_dev && level.st_ino == root.st_ino) return false;
    // At the top of the system without meeting `root`: not below it.
    if (above.st_dev == level.st_dev && above.st_ino == level.st_ino) return true;
    at = std::move(up);
    level = above;
  }
  return true;
}

}  // namespace sk
