// The three commands the router answers itself.
#include "src/app_state.hpp"
#include "src/dispatcher.hpp"
#include "src/platform/platform.hpp"
#include "sweepkin_config.hpp"

namespace sk {
namespace {

// Answers polls for a scan's progress, requests to cancel it, and questions about the build.
// Polling and cancelling meet in the progress record held by the app state: one copies from it,
// the other sets its flag. The caller sends its position in the found list as `since`; no earlier
// poll is remembered here.
constexpr size_t kFoundPerPoll = 12;

// This build's version and the system it was built for.
json::value core_info_command(const Args&, Env&) {
  return json::object{{"version", config::version}, {"os", native_system()}};
}

json::value scan_progress_command(const Args& args, Env& env) {
  const uint64_t since = args.u64("since");
  const std::shared_ptr<ScanProgress> p = env.state.progress.get();
  json::object snap;
  std::vector<FoundDir> slice;
  uint64_t files, bytes, cache_bytes, build_bytes, dup_done, dup_total;
  uint8_t phase;
  size_t n;
  {
    std::lock_guard lock(p->found_lock);
    files = p->files.load();
    bytes = p->bytes.load();
    cache_bytes = p->cache_bytes.load();
    build_bytes = p->build_bytes.load();
    phase = static_cast<uint8_t>(p->phase.load());
    dup_done = p->dup_done.load();
    dup_total = p->dup_total.load();
    n = p->found.size();
    // Also keeps `n - from` from wrapping below zero. With 30 found, `since` 24 copies the last 6;
    // 30 or more copies none.
    if (since < n) {
      const size_t from = static_cast<size_t>(since);
      const size_t count = std::min(n - from, kFoundPerPoll);
      slice.assign(p->found.begin() + static_cast<std::ptrdiff_t>(from),
                   p->found.begin() + static_cast<std::ptrdiff_t>(from + count));
    }
  }
  // The JSON is built from the copy, after `found_lock` is released, so the lock is held only
  // briefly.
  json::array found;
  for (const auto& d : slice) found.push_back(to_json(d));
  snap["files"] = files;
  snap["bytes"] = bytes;
  snap["cache_bytes"] = cache_bytes;
  snap["build_bytes"] = build_bytes;
  snap["phase"] = phase;
  snap["dup_done"] = dup_done;
  snap["dup_total"] = dup_total;
  snap["expected_bytes"] = p->expected_bytes;
  // The whole list's length when copied, not the slice's.
  snap["found_total"] = n;
  snap["found"] = std::move(found);
  return snap;
}

json::value cancel_scan_command(const Args&, Env& env) {
  // Only raises the flag; the answer does not wait for the scan to end.
  env.state.progress.with([](const std::shared_ptr<ScanProgress>& p) { p->cancel.store(true); });
  return nullptr;
}

}  // namespace

std::vector<CommandDef> core_commands() {
  return {
      {"core_info", Runs::inline_, core_info_command},
      {"scan_progress", Runs::inline_, scan_progress_command},
      {"cancel_scan", Runs::inline_, cancel_scan_command},
  };
}

}  // namespace sk
