// File previews and the Full Disk Access probe.
#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "src/app_state.hpp"
#include "src/dispatcher.hpp"
#include "src/platform/platform.hpp"
#include "src/scan/scan_root.hpp"
#include "src/thumbnails.hpp"

namespace sk {
namespace {

constexpr const char* kOutside = "outside the scanned folder";

json::value quick_look_command(const Args& args, Env& env) {
  const std::string path = args.path("path");
  // The folder check comes before the platform call, so a path outside the scan root is refused
  // without the platform being asked to show it.
  if (!is_within_scan_root(env.state, path)) throw Failure(kOutside);
  env.platform.quick_look(path);
  // A reply of JSON null: the command has nothing to report beyond having succeeded.
  return nullptr;
}

json::value thumbnail_command(const Args& args, Env& env) {
  const std::string path = args.path("path");
  const std::optional<uint32_t> size = args.opt_u32("size");
  // Both arguments are read before this check, so a malformed size is reported as such even when
  // the path lies outside the root.
  if (!is_within_scan_root(env.state, path)) throw Failure(kOutside);
  const uint32_t edge = thumbnail_edge(size);
  const std::string cache = env.platform.app_cache_dir();
  // An empty string is how the platform says it has no cache folder; stopping here keeps
  // thumbnails from being put under a path built from nothing.
  if (cache.empty()) throw Failure("the application cache folder could not be found");
  return json::string(render_thumbnail(path, edge, path_join(cache, "thumbs"), env.platform));
}

json::value full_disk_access_command(const Args&, Env& env) { return env.platform.full_disk_access(); }

json::value open_full_disk_access_settings_command(const Args&, Env& env) {
  env.platform.open_full_disk_access_settings();
  return nullptr;
}

}  // namespace

std::vector<CommandDef> preview_commands() {
  return {
      {"thumbnail", Runs::async, thumbnail_command},
      {"quick_look", Runs::inline_, quick_look_command},
      {"full_disk_access", Runs::inline_, full_disk_access_command},
      {"open_full_disk_access_settings", Runs::inline_, open_full_disk_access_settings_command},
  };
}

}  // namespace sk
