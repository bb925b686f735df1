#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/base/system.hpp"
#include "src/platform/items.hpp"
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

  void open_url(const std::string& url) const override { start_process(quiet("open", {url})); }

  void reveal_items(const std::vector<std::string>& paths) const override {
    check_items_to_reveal(paths);
    std::vector<std::string> args{"-R"};
    args.insert(args.end(), paths.begin(), paths.end());
    start_process(quiet("open", std::move(args)));
  }

 private:
  std::string under_library(const char* folder) const {
    const std::string home = home_dir();
    if (home.empty()) return {};
    return path_join(path_join(path_join(home, "Library"), folder), id_);
  }
  static ProcessSpec quiet(std::string program, std::vector<std::string> args) {
    ProcessSpec spec;
    spec.program = std::move(program);
    spec.args = std::move(args);
    spec.capture_out = false;
    spec.capture_err = false;
    return spec;
  }
  std::string id_;
};

}  // namespace

std::unique_ptr<Platform> make_mac_platform(std::string identifier) {
  return std::make_unique<MacPlatform>(std::move(identifier));
}

}  // namespace sk
