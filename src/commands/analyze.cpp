// The two scan commands: the whole home folder, or one folder.
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "src/app_state.hpp"
#include "src/dispatcher.hpp"
#include "src/platform/platform.hpp"
#include "src/scan/scan_cache.hpp"
#include "src/scan/scan_task.hpp"

namespace sk {
namespace {

// Bytes in use on the volume: total minus what the person may still use; 0 when
// the volume cannot be asked.
uint64_t used_bytes(const std::string& path) {
  const VolumeSpace v = volume_space(path);
  return v.total < v.free ? 0 : v.total - v.free;
}

// What a walk of the whole home folder is expected to see; 0 when unknown.
uint64_t expected_home_bytes(const Platform& platform, const std::string& home) {
  if (platform.home_estimate() == HomeEstimate::volume_used) return used_bytes(home);
  const std::optional<std::string> file = scan_cache_path(platform, home);
  const std::optional<Head> head = file ? read_scan_head(*file, home) : std::nullopt;
  return head ? head->total_bytes : 0;
}

std::string analyze_system_command(const Args& args, Env& env) {
  const bool cached = args.opt_bool("cached").value_or(false);
  const std::string home = home_dir();
  if (home.empty()) throw Failure("unknown path");
  ScanRequest request;
  request.root = home;
  for (const char* name : {"Desktop", "Downloads", "Documents"})
    request.organize_roots.push_back(path_join(home, name));
  request.expected_bytes = expected_home_bytes(env.platform, home);
  request.cached = cached;
  return run_scan(env.state, env.platform, request);
}

std::string analyze_folder_command(const Args& args, Env& env) {
  const std::string path = args.path("path");
  const bool cached = args.opt_bool("cached").value_or(false);
  if (!is_folder(path, true)) throw Failure(path + " is not a folder");
  ScanRequest request;
  request.root = path;
  request.organize_roots = {path};
  request.cached = cached;
  return run_scan(env.state, env.platform, request);
}

}  // namespace

std::vector<CommandDef> analyze_commands() {
  return {
      {"analyze_system", Runs::async, nullptr, analyze_system_command},
      {"analyze_folder", Runs::async, nullptr, analyze_folder_command},
  };
}

}  // namespace sk
