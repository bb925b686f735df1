#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "src/platform/platform.hpp"

namespace sk {
namespace {

class MacPlatform final : public Platform {
 public:
  explicit MacPlatform(std::string id) : id_(std::move(id)) {}
  const char* name() const override { return "macos"; }
  std::string app_data_dir() const override { return under_library("Application Support"); }
  std::string app_cache_dir() const override { return under_library("Caches"); }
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

std::unique_ptr<Platform> make_mac_platform(std::string identifier) {
  return std::make_unique<MacPlatform>(std::move(identifier));
}

}  // namespace sk
