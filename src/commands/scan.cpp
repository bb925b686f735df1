// Drill-down sizes of a folder inside the scanned area, and the list of saved scans.
#include <algorithm>

#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/scan/folder_sizes.hpp"
#include "src/app_state.hpp"
#include "src/dispatcher.hpp"
#include "src/platform/platform.hpp"
#include "src/scan/scan_cache.hpp"
#include "src/scan/scan_root.hpp"

namespace sk {
namespace {

json::value folder_children_command(const Args& args, Env& env) {
  const std::string path = args.path("path");
  if (!is_within_scan_root(env.state, path) || !is_folder(path, true))
    throw Failure("Only folders inside the scanned area can be opened.");
  return to_json(folder_sizes(path, scan_options(env.platform)));
}

json::value cached_scans_command(const Args&, Env& env) {
  json::array out;
  const std::string dir = scans_dir(env.platform);
  if (dir.empty()) return out;
  std::vector<Head> heads = read_scan_heads(dir);
  std::stable_sort(heads.begin(), heads.end(), [](const Head& a, const Head& b) { return a.finished > b.finished; });
  // The saved scan of the root the last analysis was made of: a page that
  // started again opens it where the person was.
  const std::string last = env.state.scan_root.get();
  for (const Head& h : heads)
    out.push_back(json::object{{"root", json_path(h.root)},
                               {"finished", h.finished},
                               {"files", h.total_files},
                               {"bytes", h.total_bytes},
                               {"last", !last.empty() && h.root == last}});
  return out;
}

}  // namespace

std::vector<CommandDef> scan_commands() {
  return {
      {"folder_children", Runs::async, folder_children_command},
      // It reads every saved scan whole, so it runs off the window's thread.
      {"cached_scans", Runs::async, cached_scans_command},
  };
}

}  // namespace sk
