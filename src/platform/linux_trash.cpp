// The freedesktop.org Trash of the Linux platform. In this order:
//   1. The info file beside each item: its Path key written and read
//      (`percent_encoded`, `percent_decoded`, `names_place`), its date, and
//      the file made exclusively (`write_new_file_at`).
//   2. The disk an item lies on: its real path, its top folder (`disk_top`)
//      and its device (`disk_of`).
//   3. A disk's own Trash folders, each checked as it is opened and then
//      used only through its descriptor (`disk_trashes`, `open_disk_trash`,
//      `OpenTrash`).
//   4. Which Trash folder takes an item (`trash_for`) and which may give one
//      back (`home_disk_trashes`, `open_trash_holding`).
//   5. The calls of `FreedesktopTrash`, in the order `Platform` declares them.
#include "src/platform/linux_trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>

#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/mounts.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "src/platform/platform.hpp"

namespace sk {
namespace {

// A .trashinfo Path value back to the path's bytes; an escape that is not
// two hex digits stays as written.
std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The Path key of a .trashinfo file: the path with every byte outside the
// unreserved set written as %XX.
std::string percent_encoded(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("/-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Whether the .trashinfo file says its item came from `original`: its Path
// line, as this layer writes it (`wanted`) or as another program encoded it.
bool names_place(const std::string& info_file, const std::string& wanted, const std::string& original) {
  const Fd fd(::open(c_path(info_file), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  std::string text;
  // An info file is a few lines: a larger one is none that a desktop wrote, so
  // only its first 64 KiB are read (and, when a read fails, what came before).
  read_all(fd.get(), text, 65536);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    if (!line.starts_with("Path=")) continue;
    return line == wanted || percent_decoded(line.substr(5)) == original;
  }
  return false;
}

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  char buf[32] = "1970-01-01T00:00:00";
  if (::localtime_r(&now, &tm) != nullptr) std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// Writes the whole text to a new file `name` in the open folder `dir`,
// failing when the file already exists.
int write_new_file_at(const Platform& platform, int dir, const std::string& name, const std::string& text) {
  Fd fd(::openat(dir, c_path(name), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errno;
  int err = write_all(fd.get(), text);
  if (err == 0) err = platform.full_sync(fd.get());
  fd.reset();
  if (err != 0) ::unlinkat(dir, name.c_str(), 0);
  return err;
}

// The item's path with the links in its folders resolved (the item itself kept).
std::string real_path_of(const std::string& path) {
  const std::string parent = path_parent(path);
  if (parent.empty() || has_nul(parent)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(parent.c_str(), nullptr), &std::free);
  return real ? path_join(real.get(), path_file_name(path)) : path;
}

// The top folder of the mounted file system that holds a real path: the
// deepest mount point above it, or, when the system's list cannot be read,
// the highest folder above it on the same device.
std::string disk_top(const std::string& real) {
  std::string top;
  for (const std::string& point : mount_points())
    if (path_starts_with(real, point) && (top.empty() || path_strictly_inside(point, top))) top = point;
  if (!top.empty()) return top;
  struct stat st {};
  if (!stat_path(real, st, false)) return {};
  top = real;
  for (std::string up = path_parent(real); !up.empty(); up = path_parent(up)) {
    struct stat above {};
    if (!stat_path(up, above, true) || above.st_dev != st.st_dev) break;
    top = up;
  }
  return top;
}

// The disk a folder lies on, or would once made: the device of the nearest
// folder of its path that exists, links followed; false when none does.
bool disk_of(std::string path, dev_t& device) {
  struct stat st {};
  while (!path.empty() && !stat_path(path, st, true)) path = path_parent(path);
  if (path.empty()) return false;
  device = st.st_dev;
  return true;
}

// Whether a folder's status is that of a shared Trash an administrator made:
// a real folder of root's with the sticky bit. Only root and the person may
// then rename the person's folder in it; a .Trash of any other user's could
// swap that folder for one of theirs.
bool admins_shared_trash(const struct stat& st) {
  return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
}

// One Trash folder of this user's on a disk: `name` in `parent`, which is
// the disk's top folder, or its shared .Trash.
struct DiskTrash {
  std::string parent;
  std::string name;
  bool shared = false;
  std::string path() const { return path_join(parent, name); }
};

// The Trash folders of this user on the disk whose top folder is `top`, in
// the order they are tried: $top/.Trash/$uid, only inside an administrator's
// shared .Trash (admins_shared_trash), then $top/.Trash-$uid.
std::vector<DiskTrash> disk_trashes(const std::string& top) {
  if (top.empty()) return {};
  const std::string uid = std::to_string(::getuid());
  std::vector<DiskTrash> out;
  struct stat st {};
  const std::string shared = path_join(top, ".Trash");
  if (stat_path(shared, st, false) && admins_shared_trash(st)) out.push_back({shared, uid, true});
  out.push_back({top, ".Trash-" + uid, false});
  return out;
}

// A Trash folder's error number for one that is there but may not be used:
// a link, not a folder, another's, or on another disk.
constexpr int kNotUsable = -1;

// Opens a folder of the person's named `name` in the open folder `dir`
// without following a link: a real folder of this user's on `device` (0:
// any). With `make` it is made first when missing, and made private when it
// is not. 0 or the errno, or kNotUsable.
int open_own_folder(int dir, const std::string& name, dev_t device, bool make, Fd& out) {
  if (make && ::mkdirat(dir, c_path(name), 0700) != 0 && errno != EEXIST) return errno;
  Fd fd(::openat(dir, c_path(name), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ELOOP ? kNotUsable : errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (device != 0 && st.st_dev != device)) return kNotUsable;
  if (make && (st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return errno;
  out = std::move(fd);
  return 0;
}

// Opens a Trash folder of a disk as it stands now, checked as it is opened:
// its shared .Trash still the administrator's, the folder itself the
// person's (open_own_folder). Every later step is taken through the answer,
// so a folder renamed or swapped for a link after this check leads nothing of
// the person's into another's folder. 0 or the errno, or kNotUsable.
int open_disk_trash(const DiskTrash& trash, dev_t device, bool make, Fd& out) {
  Fd parent;
  if (trash.shared) {
    Fd top(::open(c_path(path_parent(trash.parent)), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top) return errno;
    parent = Fd(::openat(top.get(), ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent) return errno == ELOOP || errno == ENOTDIR ? kNotUsable : errno;
    struct stat st {};
    if (::fstat(parent.get(), &st) != 0) return errno;
    if (!admins_shared_trash(st) || (device != 0 && st.st_dev != device)) return kNotUsable;
  } else {
    parent = Fd(::open(c_path(trash.parent), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return errno;
  }
  const int err = open_own_folder(parent.get(), trash.name, device, make, out);
  return err == ENOTDIR ? kNotUsable : err;
}

// A Trash folder held open with its two parts: what goes in or out is reached
// only through these.
struct OpenTrash {
  std::string path;
  Fd dir, files, info;
};

// Opens (making when `make`) the files/ and info/ folders of an open Trash
// folder. Throws Failure with the reason.
void open_trash_parts(OpenTrash& trash, bool make) {
  struct stat st {};
  if (::fstat(trash.dir.get(), &st) != 0) throw_os_error(errno);
  for (auto [name, fd] : {std::pair{"files", &trash.files}, std::pair{"info", &trash.info}}) {
    const int err = open_own_folder(trash.dir.get(), name, st.st_dev, make, *fd);
    if (err == kNotUsable)
      throw Failure("“" + lossy_utf8(path_join(trash.path, name)) + "” in the Trash is a link or not yours.");
    if (err != 0) throw_os_error(err);
  }
}

// Makes a folder and its missing parents, private to the person.
void make_folders(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(c_path(path), &st) == 0) return;
  make_folders(path_parent(path));
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw_os_error(errno);
}

// The Trash folders of the home folder's disk when the home Trash lies on
// another: the ones a holding folder may have gone to besides the home Trash.
std::vector<DiskTrash> home_disk_trashes(const std::string& home_trash) {
  const std::string home = home_dir();
  struct stat st {};
  dev_t trash_disk = 0;
  if (home_trash.empty() || home.empty() || !stat_path(home, st, true) || !disk_of(home_trash, trash_disk) ||
      trash_disk == st.st_dev)
    return {};
  return disk_trashes(disk_top(real_path_of(home)));
}

// Opens the Trash folder at `dir`, one of trash_dirs() of the home Trash
// `home_trash`, with its parts, for taking an item out; throws Failure when it
// is not one or cannot be used.
void open_trash_holding(const std::string& home_trash, const std::string& dir, OpenTrash& out) {
  out.path = dir;
  if (path_equal(dir, home_trash)) {
    out.dir = Fd(::open(c_path(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!out.dir) throw_os_error(errno);
  } else {
    int err = kNotUsable;
    for (const DiskTrash& t : home_disk_trashes(home_trash))
      if (path_equal(t.path(), dir)) err = open_disk_trash(t, 0, false, out.dir);
    if (err == kNotUsable) throw Failure("“" + lossy_utf8(dir) + "” is not a Trash folder of yours.");
    if (err != 0) throw_os_error(err);
  }
  open_trash_parts(out, false);
}

// The Trash folder that takes an item at `path` by a rename: the home Trash
// (`home_trash`) when it lies on the item's disk, else the first Trash folder
// of the item's disk that is usable, or missing and made when `make` (without
// `make`, one that could be made). When `open` is given, the folder is made
// and held open there, checked as it was opened (open_disk_trash). Answers
// false with `why` in words when there is none.
bool trash_for(const std::string& home_trash, const std::string& path, bool make, std::string& why, OpenTrash* open) {
  const auto home = [&] {
    if (!open) return true;
    make_folders(home_trash);
    open->path = home_trash;
    open->dir = Fd(::open(c_path(home_trash), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!open->dir) throw_os_error(errno);
    return true;
  };
  struct stat item {};
  dev_t disk = 0;
  if (stat_path(path, item, false))
    disk = item.st_dev;
  else if (!disk_of(path_parent(path), disk))
    return home();
  dev_t trash_disk = 0;
  if (!disk_of(home_trash, trash_disk) || trash_disk == disk) return home();
  std::string last;
  int err = 0;
  for (const DiskTrash& t : disk_trashes(disk_top(real_path_of(path)))) {
    last = t.path();
    Fd fd;
    if (!make && !path_exists(last, false)) {
      err = ::access(c_path(t.parent), W_OK | X_OK) == 0 ? 0 : errno;
      if (err == 0) return true;
      continue;
    }
    err = open_disk_trash(t, disk, make, fd);
    if (err != 0) continue;
    if (open) {
      open->path = last;
      open->dir = std::move(fd);
    }
    return true;
  }
  if (last.empty())
    why = "the top folder of its disk could not be found";
  else if (err == kNotUsable)
    why = "the Trash folder on its disk, “" + lossy_utf8(last) + "”, is a link or not yours";
  else
    why = "no Trash folder of yours can be made on its disk, at “" + lossy_utf8(last) + "”: " + os_error_text(err);
  return false;
}

}  // namespace

std::vector<std::string> FreedesktopTrash::trash_dirs() const {
  std::vector<std::string> out{home_};
  for (const DiskTrash& t : home_disk_trashes(home_)) out.push_back(t.path());
  return out;
}

std::string FreedesktopTrash::trash_refusal(const std::string& folder) const {
  std::string why;
  if (home_.empty() || trash_for(home_, folder, false, why, nullptr)) return {};
  return "your Trash is on another disk than " + lossy_utf8(folder) + ", and " + why;
}

void FreedesktopTrash::move_to_trash(const std::string& path) const {
  const std::string name(path_file_name(path));
  if (name.empty() || home_.empty()) throw Failure("There is no Trash folder to move " + path + " into.");
  std::string why;
  OpenTrash trash;
  if (!trash_for(home_, path, true, why, &trash))
    throw Failure("“" + lossy_utf8(path) + "” is on another disk than your Trash, and " + why + ".");
  pause_point("after checking the Trash folder");
  open_trash_parts(trash, true);
  const std::string info_name = name + ".trashinfo";
  const std::string text = "[Trash Info]\nPath=" + percent_encoded(path) + "\nDeletionDate=" + local_time_text() + "\n";

  crash_point("before writing the trash info");
  int err = write_new_file_at(platform_, trash.info.get(), info_name, text);
  if (err == EEXIST) {
    // An info file without its item is what a stop between the two steps leaves.
    struct stat st {};
    if (::fstatat(trash.files.get(), c_path(name), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      ::unlinkat(trash.info.get(), info_name.c_str(), 0);
      err = write_new_file_at(platform_, trash.info.get(), info_name, text);
    }
    if (err == EEXIST) throw Failure("The Trash already holds an item named " + name + ".");
  }
  if (err != 0) throw_os_error(err);
  platform_.full_sync(trash.info.get());
  crash_point("after writing the trash info");
  err = rename_noreplace_at(AT_FDCWD, c_path(path), trash.files.get(), name.c_str());
  crash_point("after moving into the Trash");
  if (err != 0) {
    ::unlinkat(trash.info.get(), info_name.c_str(), 0);
    if (err == EEXIST) throw Failure("The Trash already holds an item named " + name + ".");
    throw_os_error(err);
  }
  platform_.full_sync(trash.files.get());
  sync_folder(platform_, path_parent(path));
  crash_point("after syncing the Trash");
}

std::string FreedesktopTrash::trashed_item(const std::string& name) const {
  for (const std::string& trash : trash_dirs()) {
    if (trash.empty()) continue;
    std::string found = item_in_folder(path_join(trash, "files"), name);
    if (!found.empty()) return found;
  }
  return {};
}

// An item of one of the Trash folders is taken out through that folder,
// opened and checked again as moving in does; anything else by its path.
void FreedesktopTrash::restore_from_trash(const std::string& trashed, const std::string& dest) const {
  const std::string files = path_parent(trashed), name(path_file_name(trashed));
  OpenTrash trash;
  if (path_file_name(files) == "files" && !name.empty()) open_trash_holding(home_, path_parent(files), trash);
  crash_point("before taking back from the Trash");
  const int err = trash.dir ? rename_noreplace_at(trash.files.get(), c_path(name), AT_FDCWD, c_path(dest))
                            : rename_noreplace(trashed, dest);
  crash_point("after taking back from the Trash");
  if (err != 0) throw_os_error(err);
  sync_folder(platform_, path_parent(dest));
  // The info file beside the files/ folder the item came from.
  if (trash.dir)
    ::unlinkat(trash.info.get(), c_path(name + ".trashinfo"), 0);
  else
    ::unlink(c_path(path_join(path_join(path_parent(files), "info"), name + ".trashinfo")));
  crash_point("after removing the trash info");
}

std::vector<std::string> FreedesktopTrash::trashed_from(const std::string& original) const {
  if (has_nul(original)) return {};
  const std::string wanted = "Path=" + percent_encoded(original);
  std::vector<std::string> out;
  for (const std::string& trash : trash_dirs()) {
    if (trash.empty() || has_nul(trash)) continue;
    const std::string info = path_join(trash, "info"), files = path_join(trash, "files");
    std::vector<std::string> names;
    if (list_folder(info, names) != 0) continue;
    constexpr std::string_view suffix = ".trashinfo";
    std::vector<std::string> found;
    for (const std::string_view name : names) {
      if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
      if (!names_place(path_join(info, name), wanted, original)) continue;
      std::string item = item_in_folder(files, std::string(name.substr(0, name.size() - suffix.size())));
      if (!item.empty()) found.push_back(std::move(item));
    }
    std::sort(found.begin(), found.end());
    for (std::string& f : found) out.push_back(std::move(f));
  }
  return out;
}

}  // namespace sk
