#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <cerrno>

#include "core/base/fileio.hpp"
#include "core/ai/tools.hpp"
#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "src/platform/items.hpp"
#include "src/platform/platform.hpp"

namespace sk {
namespace {

constexpr const char* kFullDiskAccessPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// Finder does the move, so the item lands in the Trash the way the person
// knows it (with Put Back). The path travels as an argument of the script,
// never inside its text, so no name can change what the script does.
const std::vector<std::string> kTrashScript = {
    "-e", "on run argv",
    "-e", "set target to (POSIX file (item 1 of argv)) as alias",
    "-e", "tell application \"Finder\" to delete target",
    "-e", "end run",
};

std::string first_line_trimmed(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  size_t end = text.find('\n', start);
  if (end == std::string::npos) end = text.size();
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\r' || text[end - 1] == '\t')) --end;
  return lossy_utf8(text.substr(start, end - start));
}

class MacPlatform final : public Platform {
 public:
  explicit MacPlatform(std::string id) : id_(std::move(id)) {}
  const char* name() const override { return "macos"; }
  std::string app_data_dir() const override { return under_library("Application Support"); }
  std::string app_cache_dir() const override { return under_library("Caches"); }
  void open_sign_in(Provider p) const override { start_terminal_sign_in(p); }

  void open_url(const std::string& url) const override { start_process(discarding_output("open", {url})); }

  void reveal_items(const std::vector<std::string>& paths) const override {
    check_items_to_reveal(paths);
    std::vector<std::string> args{"-R"};
    args.insert(args.end(), paths.begin(), paths.end());
    start_process(discarding_output("open", std::move(args)));
  }

  bool make_thumbnail(const std::string& path, uint32_t edge, const std::string& out_dir) const override {
    return run_process(discarding_output("qlmanage", {"-t", "-s", std::to_string(edge), "-o", out_dir, path}))
        .success();
  }

  void quick_look(const std::string& path) const override {
    start_process(discarding_output("qlmanage", {"-p", path}));
  }

  // Opening either place succeeds only with the access granted; nothing is read.
  bool full_disk_access() const override {
    const char* env_home = std::getenv("HOME");
    if (env_home == nullptr) return true;
    // An empty HOME would turn both probes into paths relative to wherever
    // the process happens to run; the user database knows the real home.
    const std::string home = *env_home != '\0' ? std::string(env_home) : home_dir();
    if (home.empty()) return true;
    const std::string db = path_join(home, "Library/Application Support/com.apple.TCC/TCC.db");
    if (const Fd fd(::open(c_path(db), O_RDONLY | O_CLOEXEC)); fd) return true;
    const std::string safari = path_join(home, "Library/Safari");
    if (DIR* dir = ::opendir(c_path(safari)); dir != nullptr) {
      ::closedir(dir);
      return true;
    }
    return false;
  }

  void open_full_disk_access_settings() const override {
    start_process(discarding_output("open", {kFullDiskAccessPane}));
  }

  std::string trash_dir() const override {
    const std::string home = home_dir();
    return home.empty() ? home : path_join(home, ".Trash");
  }

  void move_to_trash(const std::string& path) override {
    ProcessSpec job;
    job.program = "osascript";
    job.args = kTrashScript;
    job.args.push_back(path);
    const std::string prefix = "Could not move it to the Trash: ";
    ProcessResult r;
    crash_point("before asking Finder to trash");
    try {
      r = run_process(job);
    } catch (const Failure& f) {
      throw Failure(prefix + f.what());
    }
    crash_point("after asking Finder to trash");
    if (r.success()) return;
    std::string why = first_line_trimmed(r.err);
    if (why.empty())
      why = r.exited ? "Finder answered with status " + std::to_string(r.code) : "osascript stopped unexpectedly";
    throw Failure(prefix + why);
  }

  // Undo looks for the holding folder by its own name in .Trash of HOME, the
  // variable itself: without it there is no Trash to look in.
  std::string trashed_item(const std::string& name) const override {
    const char* home = std::getenv("HOME");
    return home == nullptr ? std::string() : item_in_folder(path_join(home, ".Trash"), name);
  }

  void restore_from_trash(const std::string& trashed, const std::string& dest) override {
    crash_point("before taking back from the Trash");
    const int err = rename_noreplace(trashed, dest);
    crash_point("after taking back from the Trash");
    if (err != 0) throw_os_error(err);
  }

  // Finder keeps where an item came from in no file of ours to read: an item
  // it took lies under its own name, as long as that was free in the Trash.
  std::vector<std::string> trashed_from(const std::string& original) const override {
    std::string item = trashed_item(std::string(path_file_name(original)));
    if (item.empty()) return {};
    return {std::move(item)};
  }

  // The full sync asks the drive itself to write its cache out; a plain fsync
  // only hands the data to the drive. Elsewhere fsync is all there is.
  int full_sync(int fd) const override {
#ifdef F_FULLFSYNC
    while (::fcntl(fd, F_FULLFSYNC) != 0) {
      if (errno != EINTR) return errno;
    }
    return 0;
#else
    return Platform::full_sync(fd);
#endif
  }
  // The fixed skip rules already cover the Trash and the other private places.
  std::vector<std::string> never_scanned() const override { return {}; }

 private:
  std::string under_library(const char* folder) const {
    const std::string home = home_dir();
    if (home.empty()) return {};
    return path_join(path_join(path_join(home, "Library"), folder), id_);
  }
  std::string id_;
};

}  // namespace

void start_terminal_sign_in(Provider p) {
  ProcessSpec job;
  job.program = find_on_path("osascript");
  if (job.program.empty()) throw_os_error(ENOENT);
  const std::string folder = sign_in_folder();
  job.args = {"-e", sign_in_script(p), folder};
  job.cwd = folder;
  job.capture_out = job.capture_err = false;
  start_process(job);
}

std::unique_ptr<Platform> make_mac_platform(std::string identifier) {
  return std::make_unique<MacPlatform>(std::move(identifier));
}

}  // namespace sk
