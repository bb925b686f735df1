#include "src/scan/scan_task.hpp"

#include <thread>

#include "core/analyze/file_rules.hpp"
#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/system.hpp"
#include "core/scan/scan_walk.hpp"
#include "src/json/analysis_reply.hpp"
#include "src/app_state.hpp"
#include "src/platform/platform.hpp"
#include "src/scan/scan_cache.hpp"
#include "src/scan/scan_watch.hpp"

namespace sk {

std::shared_ptr<ScanProgress> begin_scan(AppState& state, uint64_t expected_bytes, std::shared_ptr<ScanWatch> watch) {
  auto progress = std::make_shared<ScanProgress>();
  progress->expected_bytes = expected_bytes;
  std::shared_ptr<ScanProgress> old;
  {
    std::lock_guard results(state.scan_results);
    old = state.progress.get();
    state.progress.set(progress);
    if (watch) state.scan_watch.set(std::move(watch));
  }
  if (old) old->cancel.store(true);
  return progress;
}

ScanOutcome scan_task(const ScanRequest& request, const std::optional<std::string>& cache_file, ScanProgress& progress,
                      const Platform& platform, const std::string& home) {
  std::optional<Scan> scan;
  if (request.cached && cache_file) scan = load_cached_scan(*cache_file, request.root);
  const bool saved = scan.has_value();
  // The saved scan is written while the analysis runs (both only read the scan);
  // it is complete before the scan answers.
  std::jthread saving;
  if (!scan) {
    scan = scan_folder(request.root, progress, scan_options(platform));
    // A cancelled walk saw only part of the tree; the last full one stays saved.
    if (cache_file && !progress.cancel.load())
      saving = std::jthread([&file = *cache_file, &walked = *scan] {
        try {
          write_scan_cache(file, walked);
        } catch (...) {  // the answer does not depend on the saved scan
        }
      });
  }
  pause_point("before analysing a scan");
  progress.phase.store(ScanPhase::analysing);

  ScanOutcome out;
  // A link to a folder is a folder here.
  for (const std::string& r : request.organize_roots)
    if (is_folder(r, true)) out.kept_roots.push_back(r);
  std::vector<uint32_t> loose;
  out.analysis = analyze_scan(*scan, out.kept_roots, progress, home, &loose);
  out.analysis.saved_scan = saved;
  // A stop during the comparison leaves look-alike files unchecked too.
  out.analysis.partial = progress.cancel.load();
  if (saving.joinable()) saving.join();
  // Nothing reads the scan any more, which goes with this call: its loose
  // files are moved out of it, not copied.
  out.loose_files.reserve(loose.size());
  for (uint32_t i : loose) out.loose_files.push_back(std::move(scan->files[i]));
  progress.phase.store(ScanPhase::done);
  return out;
}

bool store_scan(AppState& state, const std::shared_ptr<ScanProgress>& progress, ScanOutcome& outcome) {
  std::lock_guard results(state.scan_results);
  if (state.progress.get() != progress) return false;
  state.delete_groups.set(std::move(outcome.analysis.delete_groups));
  state.scan_root.set(outcome.analysis.root);
  state.loose_files.set(std::move(outcome.loose_files));
  state.roots.set(outcome.kept_roots);
  state.existing_folders.set(outcome.analysis.existing);
  state.styles.set(
      std::make_shared<const HeldStyles>(HeldStyles{outcome.analysis.id, std::move(outcome.analysis.styles)}));
  return true;
}

namespace {

std::string answer_scan(AppState& state, const Platform& platform, const ScanRequest& request,
                        const std::shared_ptr<ScanProgress>& progress) {
  const std::optional<std::string> cache_file = scan_cache_path(platform, request.root);
  ScanOutcome outcome = scan_task(request, cache_file, *progress, platform, home_dir());

  // The reply is written before the store moves the full groups and the styles
  // into the state.
  outcome.analysis.id = ++state.analyses;
  std::string reply, failure;
  try {
    reply = analysis_json(outcome.analysis, kReplyItemsPerGroup);
  } catch (const Failure& e) {
    failure = e.what();
  }
  if (!store_scan(state, progress, outcome)) throw Failure(kScanReplacedText);
  if (!failure.empty()) throw Failure(failure);
  return reply;
}

}  // namespace

std::string run_scan(AppState& state, const Platform& platform, const ScanRequest& request) {
  const auto watch = std::make_shared<ScanWatch>(++state.scans, request.whole_home, request.root, request.cached);
  const std::shared_ptr<ScanProgress> progress = begin_scan(state, request.expected_bytes, watch);
  try {
    std::string reply = answer_scan(state, platform, request, progress);
    watch->finish(CallResult::value(reply));
    return reply;
  } catch (const std::exception& e) {
    watch->finish(CallResult::error(e.what()));
    throw;
  } catch (...) {
    watch->finish(CallResult::error("the scan stopped unexpectedly"));
    throw;
  }
}

}  // namespace sk
