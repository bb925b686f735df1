#include <cerrno>

#include "core/ai.hpp"
#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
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
  void open_sign_in(Provider p) const override { start_terminal_sign_in(p); }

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
  ProcessSpec spec;
  spec.program = find_on_path("osascript");
  if (spec.program.empty()) throw_os_error(ENOENT);
  spec.args = {"-e", sign_in_script(p)};
  spec.capture_out = spec.capture_err = false;
  start_process(spec);
}

std::unique_ptr<Platform> make_mac_platform(std::string identifier) {
  return std::make_unique<MacPlatform>(std::move(identifier));
}

}  // namespace sk
