#include <cstdlib>

#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/base/system.hpp"
#include "src/platform/items.hpp"
#include "src/platform/platform.hpp"
#include "sweepkin_config.hpp"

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

ProcessSpec quiet(std::string program, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.capture_out = false;
  spec.capture_err = false;
  return spec;
}

class LinuxPlatform final : public Platform {
 public:
  explicit LinuxPlatform(std::string id) : id_(std::move(id)) {}
  const char* name() const override { return "linux"; }
  std::string app_data_dir() const override { return in(xdg_dir("XDG_DATA_HOME", ".local/share")); }
  std::string app_cache_dir() const override { return in(xdg_dir("XDG_CACHE_HOME", ".cache")); }
  // The desktop's trash lies outside the rules' ".Trash" folders.
  std::vector<std::string> never_scanned() const override {
    const std::string data = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (data.empty()) return {};
    return {path_join(data, "Trash")};
  }

  // The folders below home that the scans take as the places to sort, never
  // the localized names a user-dirs file may give, so that a folder chip and a
  // whole-home scan mean the same folders.
  std::string standard_dir(StandardDir dir) const override {
    const std::string home = home_dir();
    if (home.empty()) throw Failure("the home folder could not be found");
    switch (dir) {
      case StandardDir::home:
        return home;
      case StandardDir::desktop:
        return path_join(home, "Desktop");
      case StandardDir::download:
        return path_join(home, "Downloads");
      case StandardDir::document:
        return path_join(home, "Documents");
    }
    return home;
  }

  void open_url(const std::string& url) const override { start_process(quiet("xdg-open", {url})); }

  void reveal_items(const std::vector<std::string>& paths) const override {
    check_items_to_reveal(paths);
    std::string uris = "[";
    for (size_t i = 0; i < paths.size(); ++i) uris += (i == 0 ? "'" : ", '") + file_uri(paths[i]) + "'";
    uris += "]";
    ProcessSpec show = quiet("gdbus", {"call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
                                       "--object-path", "/org/freedesktop/FileManager1", "--method",
                                       "org.freedesktop.FileManager1.ShowItems", uris, "''"});
    try {
      if (run_process(show).success()) return;
    } catch (const Failure&) {
      // Without gdbus the folder is opened instead.
    }
    // No file manager selects items for us: open the folder that holds the first.
    const std::string parent = path_parent(paths[0]);
    start_process(quiet("xdg-open", {parent.empty() ? paths[0] : parent}));
  }

 private:
  std::string in(const std::string& base) const { return base.empty() ? base : path_join(base, id_); }
  std::string id_;
};

}  // namespace

std::unique_ptr<Platform> make_linux_platform(std::string identifier) {
  return std::make_unique<LinuxPlatform>(std::move(identifier));
}

std::unique_ptr<Platform> make_native_platform() {
#ifdef __APPLE__
  return make_mac_platform(config::identifier);
#else
  return make_linux_platform(config::identifier);
#endif
}

}  // namespace sk
