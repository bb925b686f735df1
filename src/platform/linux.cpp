#include <cstdlib>
#include <fstream>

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

// The folder a user-dirs.dirs file names for `key` ("XDG_DESKTOP_DIR"), or
// empty. Values are "$HOME/..." or an absolute path, in double quotes, with
// backslash escapes.
std::string user_dir(const std::string& home, const std::string& key) {
  const std::string config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (config.empty()) return {};
  std::ifstream in(path_join(config, "user-dirs.dirs"));
  std::string line, found;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    if (line.compare(start, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(start + key.size() + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::string path;
    size_t i = 0;
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
      path = home;
      i = 5;
    } else if (value.empty() || value[0] != '/') {
      continue;
    }
    for (; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      path += value[i];
    }
    found = path;  // the last line for a key counts
  }
  return found;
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

  std::string standard_dir(StandardDir dir) const override {
    const std::string home = home_dir();
    if (home.empty()) throw Failure("the home folder could not be found");
    const char* key = nullptr;
    const char* fallback = nullptr;
    switch (dir) {
      case StandardDir::home:
        return home;
      case StandardDir::desktop:
        key = "XDG_DESKTOP_DIR", fallback = "Desktop";
        break;
      case StandardDir::download:
        key = "XDG_DOWNLOAD_DIR", fallback = "Downloads";
        break;
      case StandardDir::document:
        key = "XDG_DOCUMENTS_DIR", fallback = "Documents";
        break;
    }
    std::string named = user_dir(home, key);
    return named.empty() ? path_join(home, fallback) : named;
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
