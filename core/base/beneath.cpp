/*
 * Reaches the folder of an item through an open descriptor of a trusted folder, then works on the
 * item by its bare name in that folder. A path is resolved to its real folder, that folder is
 * compared with the trusted folder's real path, and the levels between them are opened again with
 * links refused. The result is a PlaceAt, on which the rename, exchange, make, remove and status
 * calls work, so a later change of the path cannot redirect them. Whether the kernel has openat2
 * is remembered for the whole process.
 */
#include "core/base/beneath.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/base/paths.hpp"

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace sk {
namespace {

#if defined(O_PATH)
// Enough to work in a folder, also in one the person may pass through but not list.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
// Without O_PATH the folder is opened for reading, so here the person must be allowed to list it.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Where an existing folder really is, every link resolved; 0 or the errno.
int real_path(const std::string& path, std::string& out) {
  // realpath allocates its answer with malloc when given no buffer, so it has to go back through
  // free.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return errno;
  out = real.get();
  return 0;
}

// Opens one folder by name inside `dir`, refusing a link in its place; `out` is set only on
// success.
int open_level(int dir, const std::string& name, Fd& out) {
  for (;;) {
    const int fd = ::openat(dir, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd >= 0) {
      out = Fd(fd);
      return 0;
    }
    const int err = errno;
    if (err == EINTR) continue;
    // Linux opens a link itself for O_PATH and then refuses it as no folder:
    // it is a link on the way all the same.
    struct stat st {};
    if (err == ENOTDIR && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return ELOOP;
    return err;
  }
}

// Each level is opened from the one before it: for "b" and "c", "b" is opened from `top` and "c"
// from "b". With no levels `out` would end up empty, which is why open_levels handles that case
// itself.
int open_per_level(int top, const std::vector<std::string_view>& levels, Fd& out) {
  Fd at;
  for (std::string_view level : levels) {
    Fd next;
    if (const int err = open_level(at ? at.get() : top, std::string(level), next)) return err;
    at = std::move(next);
  }
  out = std::move(at);
  return 0;
}

#if defined(__linux__) && defined(SYS_openat2)
// The kernel's argument of openat2 (linux/openat2.h), which glibc does not wrap here.
struct OpenHow {
  // The kernel reads these three fields by position and is told their total size, so their order
  // and widths must stay.
  uint64_t flags;
  uint64_t mode;
  uint64_t resolve;
};
constexpr uint64_t kResolveNoSymlinks = 0x04;
constexpr uint64_t kResolveBeneath = 0x08;
std::atomic<bool> kernel_lacks_openat2{false};

// 0, the errno, or ENOSYS when the kernel has no openat2.
int open_whole(int top, const std::string& rel, Fd& out) {
  OpenHow how{static_cast<uint64_t>(kFolderFlags), 0, kResolveNoSymlinks | kResolveBeneath};
  // EAGAIN: a rename elsewhere raced the lookup and the kernel asks to try again.
  for (int tries = 0;; ++tries) {
    const long fd = ::syscall(SYS_openat2, top, rel.c_str(), &how, sizeof how);
    if (fd >= 0) {
      out = Fd(static_cast<int>(fd));
      return 0;
    }
    const int err = errno;
    // An interrupted call is always repeated, but EAGAIN is handed back once `tries` reaches 64,
    // so constant renames elsewhere cannot hold the caller here forever.
    if (err == EINTR || (err == EAGAIN && tries < 64)) continue;
    // A way out of `top` can only be a link, since the path has no "..".
    return err == EXDEV ? ELOOP : err;
  }
}
#endif

// The folder `levels` below `top`, which stays open.
int open_levels(int top, const std::vector<std::string_view>& levels, Fd& out, LevelWalk walk) {
  if (levels.empty()) {
    // The item lies directly in `top`. A duplicate gives the caller a descriptor of its own, to
    // close without closing `top`.
    const int fd = ::fcntl(top, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errno;
    out = Fd(fd);
    return 0;
  }
#if defined(__linux__) && defined(SYS_openat2)
  if (walk == LevelWalk::any && !kernel_lacks_openat2.load(std::memory_order_relaxed)) {
    std::string rel;
    for (std::string_view level : levels) {
      if (!rel.empty()) rel.push_back('/');
      rel.append(level);
    }
    const int err = open_whole(top, rel, out);
    // Any other error is final, a refused link included; only a kernel without the call leads to
    // the walk by level.
    if (err != ENOSYS) return err;
    // Relaxed order is enough: a thread that misses the flag only makes one more call that fails
    // with ENOSYS.
    kernel_lacks_openat2.store(true, std::memory_order_relaxed);
  }
#else
  (void)walk;
#endif
  return open_per_level(top, levels, out);
}

}  // namespace

std::string trusted_root(const std::string& path, const std::vector<std::string>& roots) {
  const std::string* best = nullptr;
  // A root inside the best one so far replaces it, so the order of `roots` doesn't matter: for
  // "/a/b/c" with "/a" and "/a/b" the answer is "/a/b".
  for (const auto& r : roots)
    if (path_strictly_inside(path, r) && (!best || path_strictly_inside(r, *best))) best = &r;
  return best ? *best : path_parent(path);
}

int open_trusted(const std::string& path, TrustedFolder& out) {
  // A C call would stop at the NUL and act on a shorter path than the one named.
  if (has_nul(path)) return EINVAL;
  std::string real;
  if (const int err = real_path(path, real)) return err;
  Fd fd(::open(real.c_str(), kFolderFlags));
  if (!fd) return errno;
  out.path = path;
  out.real = std::move(real);
  out.fd = std::move(fd);
  return 0;
}

// The answer points into `roots` and is valid only as long as that vector is left unchanged.
const TrustedFolder* trusted_holding(const std::string& path, const std::vector<TrustedFolder>& roots) {
  const TrustedFolder* best = nullptr;
  for (const auto& r : roots)
    if (path_strictly_inside(path, r.path) && (!best || path_strictly_inside(r.path, best->path))) best = &r;
  return best;
}

int open_place(const TrustedFolder& root, const std::string& path, PlaceAt& out, LevelWalk walk) {
  const std::string_view name = path_file_name(path);
  if (has_nul(path) || name.empty()) return EINVAL;
  std::string real_folder;
  // Only the parent is resolved. The item itself may be a link, or not exist yet, as when it is
  // the target of a rename.
  if (const int err = real_path(path_parent(path), real_folder)) return err;
  return open_place_in(root, real_folder, name, out, walk);
}

int open_place_in(const TrustedFolder& root, const std::string& real_folder, std::string_view name, PlaceAt& out,
                  LevelWalk walk) {
  if (name.empty() || name.find('\0') != std::string_view::npos || real_folder.find('\0') != std::string::npos)
    return EINVAL;
  // Both paths have their links resolved, so this compares real locations; a folder outside the
  // root has no levels below it and is refused.
  const auto levels = path_below(real_folder, root.real);
  if (!levels) return ELOOP;
  Fd folder;
  if (const int err = open_levels(root.fd.get(), *levels, folder, walk)) return err;
  out.folder = std::move(folder);
  out.name = std::string(name);
  return 0;
}

int open_place(const std::string& root, const std::string& path, PlaceAt& out, LevelWalk walk) {
  TrustedFolder trusted;
  // The trusted folder is closed on return, but the place has a descriptor of its own and stays
  // usable.
  if (const int err = open_trusted(root, trusted)) return err;
  return open_place(trusted, path, out, walk);
}

int stat_place(const PlaceAt& at, struct stat& st) {
  return ::fstatat(at.folder.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int rename_place(const PlaceAt& from, const PlaceAt& to) {
  return rename_noreplace_at(from.folder.get(), from.name.c_str(), to.folder.get(), to.name.c_str());
}

int exchange_places(const PlaceAt& a, const PlaceAt& b) {
  return exchange_at(a.folder.get(), a.name.c_str(), b.folder.get(), b.name.c_str());
}

int make_folder_beneath(const TrustedFolder& root, const std::string& path, LevelWalk walk, mode_t mode) {
  PlaceAt at;
  if (const int err = open_place(root, path, at, walk)) return err;
  if (::mkdirat(at.folder.get(), at.name.c_str(), mode) == 0) return 0;
  // Kept before stat_place, which may overwrite errno.
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && stat_place(at, st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return err;
}

int remove_file_beneath(const std::string& root, const std::string& path) {
  PlaceAt at;
  if (const int err = open_place(root, path, at)) return err;
  // Without AT_REMOVEDIR a link is removed itself, not what it points to.
  return ::unlinkat(at.folder.get(), at.name.c_str(), 0) == 0 ? 0 : errno;
}

int remove_folder_beneath(const std::string& root, const std::string& path) {
  PlaceAt at;
  if (const int err = open_place(root, path, at)) return err;
  return ::unlinkat(at.folder.get(), at.name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace sk
