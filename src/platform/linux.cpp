#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/ai/text.hpp"
#include "core/ai/tools.hpp"
#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/mounts.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "src/platform/items.hpp"
#include "src/platform/platform.hpp"

namespace sk {
namespace {

// An XDG base folder: the variable when it holds an absolute path, else the
// default below the home folder.
std::string xdg_dir(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return v;
  const std::string home = home_dir();
  if (home.empty()) return {};
  return path_join(home, fallback);
}

// Videos go to the video thumbnailer; gdk-pixbuf cannot read them.
bool is_video(std::string_view path) {
  const std::string_view name = path_file_name(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  for (const char* video :
       {"mp4", "m4v", "mov", "mkv", "webm", "avi", "wmv", "flv", "mpg", "mpeg", "3gp", "ogv", "ts", "mts", "m2ts"})
    if (ext == video) return true;
  return false;
}

// The thumbnail maker: beside the running program once installed, else where
// the build put it (a packaged build knows no such place).
std::string thumbnail_maker() {
  std::string beside;
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    beside = path_join(path_parent(std::string(exe, static_cast<size_t>(n))), "sweepkin-thumb");
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
#ifdef SWEEPKIN_THUMB_MAKER_BUILT
  return SWEEPKIN_THUMB_MAKER_BUILT;
#else
  return beside;
#endif
}

// A maker that hangs on a damaged file is stopped; the page then shows the
// file's extension instead of a picture.
constexpr std::chrono::seconds kMakerTimeLimit{30};

// The makers' memory in total: each runs within a small address space, so the
// few that run at once (thumbnail_makers_at_once) stay cheap; a picture that
// needs more is made again within the large one, and only one maker at a time
// has that, so hostile pictures cost at most the large cap and a few small ones.
constexpr int kSmallMakerMiB = 128;
constexpr int kLargeMakerMiB = 1536;
// The maker's exit status for a picture that needs more memory than it was given.
constexpr int kMakerShortOfMemory = 4;

std::mutex& large_maker() {
  static std::mutex one;
  return one;
}

// Whether a maker run within the small cap may have failed for the want of
// memory: it says so, or a loader died of it (an allocation that aborts).
bool short_of_memory(const ProcessResult& r) {
  if (r.timed_out) return false;
  if (r.exited) return r.code == kMakerShortOfMemory;
  return r.signal != SIGXCPU && r.signal != SIGKILL;
}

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

// Makes a folder and its missing parents, private to the person.
void make_folders(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(c_path(path), &st) == 0) return;
  make_folders(path_parent(path));
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) throw_os_error(errno);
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

// The usual terminal programs, in the order they are tried: the desktop's own
// choice first, then the common desktops' terminals, then the plain ones. Each
// runs the words after `run` as the program and its arguments (no shell);
// where `run` is empty the words follow the program directly. Terminals whose
// option takes the whole command as one text to split are left out.
struct TerminalProgram {
  const char* program;
  const char* run;
};
constexpr TerminalProgram kTerminals[] = {
    {"x-terminal-emulator", "-e"},
    {"gnome-terminal", "--"},
    {"konsole", "-e"},
    {"xfce4-terminal", "-x"},
    {"mate-terminal", "-x"},
    {"kitty", ""},
    {"alacritty", "-e"},
    {"foot", ""},
    {"xterm", "-e"},
};

// The freedesktop.org Trash: $XDG_DATA_HOME/Trash for an item on its disk,
// and for an item on another disk the Trash of that disk (disk_trashes), as
// the Trash's rules ask: an item only ever moves by a rename, never by a copy.
// The info file is created exclusively first (it reserves the name), then the
// item is renamed into files/. A name that is taken is refused rather than
// changed, so that undo can find the item by its name.
class LinuxPlatform final : public Platform {
 public:
  explicit LinuxPlatform(std::string id) : id_(std::move(id)) {}
  const char* name() const override { return "linux"; }
  std::string app_data_dir() const override { return in(xdg_dir("XDG_DATA_HOME", ".local/share")); }
  std::string app_cache_dir() const override { return in(xdg_dir("XDG_CACHE_HOME", ".cache")); }
  // Where AppleScript exists it is used as on the Mac; otherwise the first
  // terminal found runs the fixed command as an argument list, never through a
  // shell. With none, the person is told the command to run themselves.
  void open_sign_in(Provider p) const override {
    if (!find_on_path("osascript").empty()) return start_terminal_sign_in(p);
    const std::string login = provider_info(p).login;
    for (const TerminalProgram& t : kTerminals) {
      ProcessSpec job;
      job.program = find_on_path(t.program);
      if (job.program.empty()) continue;
      if (t.run[0] != '\0') job.args.emplace_back(t.run);
      for (std::string_view word : ai_text::words(login)) job.args.emplace_back(word);
      // The tools read settings from the folder they start in and above it.
      job.cwd = sign_in_folder();
      job.capture_out = job.capture_err = false;
      return start_process(job);
    }
    throw Failure("No terminal program was found. To sign in, run this in a terminal: " + login);
  }

  bool make_thumbnail(const std::string& path, uint32_t edge, const std::string& out_dir) const override {
    // A pipe or a device would keep a reader waiting, or reading, for ever.
    struct stat st;
    if (::stat(c_path(path), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string out = path_join(out_dir, "thumbnail.png");
    ProcessSpec job;
    if (!is_video(path)) {
      job = discarding_output(thumbnail_maker(), {path, std::to_string(edge), out, std::to_string(kSmallMakerMiB)});
      job.time_limit = kMakerTimeLimit;
      const ProcessResult small = run_process(job);
      if (small.success()) return true;
      if (!short_of_memory(small)) return false;
      const std::lock_guard<std::mutex> large(large_maker());
      ::unlink(out.c_str());
      job.args.back() = std::to_string(kLargeMakerMiB);
      return run_process(job).success();
    } else {
      const std::string tool = find_on_path("ffmpegthumbnailer");
      if (tool.empty()) return false;
      job = discarding_output(tool, {"-i", path, "-o", out, "-s", std::to_string(edge), "-c", "png"});
    }
    job.time_limit = kMakerTimeLimit;
    return run_process(job).success();
  }

  // The desktop's default application for the file stands in for a preview.
  void quick_look(const std::string& path) const override {
    if (!find_on_path("xdg-open").empty()) return start_process(discarding_output("xdg-open", {path}));
    if (!find_on_path("gio").empty()) return start_process(discarding_output("gio", {"open", path}));
    throw_os_error(ENOENT);
  }

  void open_url(const std::string& url) const override { start_process(discarding_output("xdg-open", {url})); }

  void reveal_items(const std::vector<std::string>& paths) const override {
    check_items_to_reveal(paths);
    std::string uris = "[";
    for (size_t i = 0; i < paths.size(); ++i) uris += (i == 0 ? "'" : ", '") + file_uri(paths[i]) + "'";
    uris += "]";
    ProcessSpec show = discarding_output(
        "gdbus", {"call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1", "--object-path",
                  "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems", uris, "''"});
    try {
      if (run_process(show).success()) return;
    } catch (const Failure&) {
      // Without gdbus the folder is opened instead.
    }
    // No file manager selects items for us: open the folder that holds the first.
    const std::string parent = path_parent(paths[0]);
    start_process(discarding_output("xdg-open", {parent.empty() ? paths[0] : parent}));
  }

  // Linux keeps no such gate: whatever the user may read, the process may too.
  bool full_disk_access() const override { return true; }
  void open_full_disk_access_settings() const override {}

  std::string trash_dir() const override {
    const std::string data = xdg_dir("XDG_DATA_HOME", ".local/share");
    return data.empty() ? data : path_join(data, "Trash");
  }

  std::vector<std::string> trash_dirs() const override {
    std::vector<std::string> out{trash_dir()};
    for (const DiskTrash& t : home_disk_trashes()) out.push_back(t.path());
    return out;
  }

  std::string trash_refusal(const std::string& folder) const override {
    std::string why;
    if (trash_dir().empty() || trash_for(folder, false, why, nullptr)) return {};
    return "your Trash is on another disk than " + lossy_utf8(folder) + ", and " + why;
  }

  void move_to_trash(const std::string& path) override {
    const std::string name(path_file_name(path));
    if (name.empty() || trash_dir().empty()) throw Failure("There is no Trash folder to move " + path + " into.");
    std::string why;
    OpenTrash trash;
    if (!trash_for(path, true, why, &trash))
      throw Failure("“" + lossy_utf8(path) + "” is on another disk than your Trash, and " + why + ".");
    pause_point("after checking the Trash folder");
    open_trash_parts(trash, true);
    const std::string info_name = name + ".trashinfo";
    const std::string text =
        "[Trash Info]\nPath=" + percent_encoded(path) + "\nDeletionDate=" + local_time_text() + "\n";

    crash_point("before writing the trash info");
    int err = write_new_file_at(*this, trash.info.get(), info_name, text);
    if (err == EEXIST) {
      // An info file without its item is what a stop between the two steps leaves.
      struct stat st {};
      if (::fstatat(trash.files.get(), c_path(name), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        ::unlinkat(trash.info.get(), info_name.c_str(), 0);
        err = write_new_file_at(*this, trash.info.get(), info_name, text);
      }
      if (err == EEXIST) throw Failure("The Trash already holds an item named " + name + ".");
    }
    if (err != 0) throw_os_error(err);
    full_sync(trash.info.get());
    crash_point("after writing the trash info");
    err = rename_noreplace_at(AT_FDCWD, c_path(path), trash.files.get(), name.c_str());
    crash_point("after moving into the Trash");
    if (err != 0) {
      ::unlinkat(trash.info.get(), info_name.c_str(), 0);
      if (err == EEXIST) throw Failure("The Trash already holds an item named " + name + ".");
      throw_os_error(err);
    }
    full_sync(trash.files.get());
    sync_folder(*this, path_parent(path));
    crash_point("after syncing the Trash");
  }

  std::string trashed_item(const std::string& name) const override {
    for (const std::string& trash : trash_dirs()) {
      if (trash.empty()) continue;
      std::string found = item_in_folder(path_join(trash, "files"), name);
      if (!found.empty()) return found;
    }
    return {};
  }

  // An item of one of the Trash folders is taken out through that folder,
  // opened and checked again as moving in does; anything else by its path.
  void restore_from_trash(const std::string& trashed, const std::string& dest) override {
    const std::string files = path_parent(trashed), name(path_file_name(trashed));
    OpenTrash trash;
    if (path_file_name(files) == "files" && !name.empty()) open_trash_holding(path_parent(files), trash);
    crash_point("before taking back from the Trash");
    const int err = trash.dir ? rename_noreplace_at(trash.files.get(), c_path(name), AT_FDCWD, c_path(dest))
                              : rename_noreplace(trashed, dest);
    crash_point("after taking back from the Trash");
    if (err != 0) throw_os_error(err);
    sync_folder(*this, path_parent(dest));
    // The info file beside the files/ folder the item came from.
    if (trash.dir)
      ::unlinkat(trash.info.get(), c_path(name + ".trashinfo"), 0);
    else
      ::unlink(c_path(path_join(path_join(path_parent(files), "info"), name + ".trashinfo")));
    crash_point("after removing the trash info");
  }

  std::vector<std::string> trashed_from(const std::string& original) const override {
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

  // The home folder shares its volume with the system and often with other
  // people's homes, so the volume's used space says nothing about it.
  HomeEstimate home_estimate() const override { return HomeEstimate::last_saved_scan; }

  // The desktop's Trash lies outside the rules' ".Trash" folders, inside the
  // home folder, so a scan must step around it.
  std::vector<std::string> never_scanned() const override {
    std::vector<std::string> out;
    for (std::string& trash : trash_dirs())
      if (!trash.empty()) out.push_back(std::move(trash));
    return out;
  }

 private:
  // The Trash folders of the home folder's disk when the home Trash lies on
  // another: the ones a holding folder may have gone to besides the home Trash.
  std::vector<DiskTrash> home_disk_trashes() const {
    const std::string home = home_dir(), home_trash = trash_dir();
    struct stat st {};
    dev_t trash_disk = 0;
    if (home_trash.empty() || home.empty() || !stat_path(home, st, true) || !disk_of(home_trash, trash_disk) ||
        trash_disk == st.st_dev)
      return {};
    return disk_trashes(disk_top(real_path_of(home)));
  }

  // Opens the Trash folder at `dir`, one of trash_dirs(), with its parts, for
  // taking an item out; throws Failure when it is not one or cannot be used.
  void open_trash_holding(const std::string& dir, OpenTrash& out) const {
    out.path = dir;
    if (path_equal(dir, trash_dir())) {
      out.dir = Fd(::open(c_path(dir), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!out.dir) throw_os_error(errno);
    } else {
      int err = kNotUsable;
      for (const DiskTrash& t : home_disk_trashes())
        if (path_equal(t.path(), dir)) err = open_disk_trash(t, 0, false, out.dir);
      if (err == kNotUsable) throw Failure("“" + lossy_utf8(dir) + "” is not a Trash folder of yours.");
      if (err != 0) throw_os_error(err);
    }
    open_trash_parts(out, false);
  }

  // The Trash folder that takes an item at `path` by a rename: the home Trash
  // when it lies on the item's disk, else the first Trash folder of the item's
  // disk that is usable, or missing and made when `make` (without `make`, one
  // that could be made). When `open` is given, the folder is made and held
  // open there, checked as it was opened (open_disk_trash). Answers false
  // with `why` in words when there is none.
  bool trash_for(const std::string& path, bool make, std::string& why, OpenTrash* open) const {
    const std::string home_trash = trash_dir();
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

  std::string in(const std::string& base) const { return base.empty() ? base : path_join(base, id_); }
  std::string id_;
};

}  // namespace

std::unique_ptr<Platform> make_linux_platform(std::string identifier) {
  return std::make_unique<LinuxPlatform>(std::move(identifier));
}

}  // namespace sk
