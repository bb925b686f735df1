#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <cerrno>

#include "core/ai.hpp"
#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/base/system.hpp"
#include "src/platform/platform.hpp"

namespace sk {
namespace {

constexpr const char* kFullDiskAccessPane = "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";

// Standard input is /dev/null and both outputs are discarded: nothing of ours
// is for the child to read, and nothing it prints may land in our own output
// (the headless driver answers on standard output).
ProcessSpec discarding_output(std::string program, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.capture_out = false;
  spec.capture_err = false;
  return spec;
}

class MacPlatform final : public Platform {
 public:
  explicit MacPlatform(std::string id) : id_(std::move(id)) {}
  const char* name() const override { return "macos"; }
  std::string app_data_dir() const override { return under_library("Application Support"); }
  std::string app_cache_dir() const override { return under_library("Caches"); }
  void open_sign_in(Provider p) const override { start_terminal_sign_in(p); }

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
    if (const int fd = ::open(c_path(db), O_RDONLY | O_CLOEXEC); fd >= 0) {
      ::close(fd);
      return true;
    }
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
