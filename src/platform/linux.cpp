#include <cstdlib>

#include "core/base/paths.hpp"
#include "core/base/system.hpp"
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
