#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/actions.hpp"
#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "src/platform/platform.hpp"

namespace sk {
namespace {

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

  std::string trash_dir() const override {
    const std::string home = home_dir();
    return home.empty() ? home : path_join(home, ".Trash");
  }

  void move_to_trash(const std::string& path) override {
    ProcessSpec spec;
    spec.program = "osascript";
    spec.args = kTrashScript;
    spec.args.push_back(path);
    const std::string prefix = "Could not move it to the Trash: ";
    ProcessResult r;
    crash_point("before asking Finder to trash");
    try {
      r = run_process(spec);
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
    if (home == nullptr || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      return {};
    const std::string place = path_join(path_join(home, ".Trash"), name);
    struct stat st {};
    if (place.find('\0') != std::string::npos || ::stat(place.c_str(), &st) != 0) return {};
    return place;
  }

  void restore_from_trash(const std::string& trashed, const std::string& dest) override {
    crash_point("before taking back from the Trash");
    const int err = rename_noreplace(trashed, dest);
    crash_point("after taking back from the Trash");
    if (err != 0) throw_os_error(err);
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

 private:
  std::string under_library(const char* folder) const {
    const std::string home = home_dir();
    if (home.empty()) return {};
    return path_join(path_join(path_join(home, "Library"), folder), id_);
  }
  std::string id_;
};

}  // namespace

std::unique_ptr<Platform> make_mac_platform(std::string identifier) {
  return std::make_unique<MacPlatform>(std::move(identifier));
}

}  // namespace sk
