// The two scan commands, the whole home folder or one folder, and the running
// scan as a page that started again meets it (running_scan, attach_scan).
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "src/app_state.hpp"
#include "src/dispatcher.hpp"
#include "src/platform/platform.hpp"
#include "src/scan/scan_cache.hpp"
#include "src/scan/scan_task.hpp"
#include "src/scan/scan_watch.hpp"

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
  request.whole_home = true;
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

// The scan still running, as the page shows it (its number, `kind`, `path`
// for a folder, `cached`), or null. A page told of it comes for its answer
// with attach_scan, which then finds it also when the scan ends first.
json::value running_scan_command(const Args&, Env& env) {
  const std::shared_ptr<ScanWatch> watch = env.state.scan_watch.get();
  if (!watch || !watch->tell()) return nullptr;
  json::object out{{"scan", watch->number}, {"kind", watch->whole_home ? "system" : "folder"}};
  if (!watch->whole_home) out.emplace("path", json_path(watch->root));
  out.emplace("cached", watch->cached);
  return out;
}

// Answers the scan numbered `scan` as its own command answers it, once it
// has ended: the reply, or its failure.
void attach_scan_command(const Args& args, Env& env, Call& call) {
  const uint64_t number = args.u64("scan");
  const std::shared_ptr<ScanWatch> watch = env.state.scan_watch.get();
  if (!watch || watch->number != number || !watch->attach(call.resolve)) throw Failure(kScanGoneText);
}

}  // namespace

std::vector<CommandDef> analyze_commands() {
  return {
      {"analyze_system", Runs::async, nullptr, analyze_system_command},
      {"analyze_folder", Runs::async, nullptr, analyze_folder_command},
      {"running_scan", Runs::inline_, running_scan_command},
      // It only hands the call on to the scan, which answers it.
      {"attach_scan", Runs::inline_, nullptr, nullptr, attach_scan_command},
  };
}

}  // namespace sk
