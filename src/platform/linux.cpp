#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/ai/text.hpp"
#include "core/ai/tools.hpp"
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "src/platform/items.hpp"
#include "src/platform/linux_trash.hpp"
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
// file's extension instead of a picture. Only the maker's own time counts: on
// a loaded machine a large picture's maker may wait longer than this for a
// processor, and is slowed, not stopped (the maker's processor-time cap
// stops one that spins).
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

// The Linux desktop: XDG folders, the freedesktop.org Trash (linux_trash.cpp),
// thumbnails by `sweepkin-thumb` or `ffmpegthumbnailer`, the file manager over
// D-Bus and the terminal programs tried in order.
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
      job.excuse_processor_waits = true;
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
    job.excuse_processor_waits = true;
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
  std::vector<std::string> trash_dirs() const override { return trash().trash_dirs(); }
  std::string trash_refusal(const std::string& folder) const override { return trash().trash_refusal(folder); }
  void move_to_trash(const std::string& path) override { trash().move_to_trash(path); }
  std::string trashed_item(const std::string& name) const override { return trash().trashed_item(name); }
  void restore_from_trash(const std::string& trashed, const std::string& dest) override {
    trash().restore_from_trash(trashed, dest);
  }
  std::vector<std::string> trashed_from(const std::string& original) const override {
    return trash().trashed_from(original);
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
  FreedesktopTrash trash() const { return {*this, trash_dir()}; }
  std::string in(const std::string& base) const { return base.empty() ? base : path_join(base, id_); }
  std::string id_;
};

}  // namespace

std::unique_ptr<Platform> make_linux_platform(std::string identifier) {
  return std::make_unique<LinuxPlatform>(std::move(identifier));
}

}  // namespace sk
