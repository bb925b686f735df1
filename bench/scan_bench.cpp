// The scan walk timed from the command line; the wrapper script times it the
// same way as the peer tools (wall clock, CPU, peak memory) and this program
// adds what only it can see.
//   sweepkin-bench-scan walk ROOT          one scan_folder; prints files and bytes
//   sweepkin-bench-scan cache ROOT DIR     scan, then write and read back its cache file
//   sweepkin-bench-scan cancel ROOT MS     cancel after MS milliseconds; prints how long
//                                          scan_folder took to return after the cancel
//   sweepkin-bench-scan progress ROOT      polls the file count every 20 ms during the walk;
//                                          prints the first count seen and when, and how
//                                          many polls saw it rise
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/scan/scan_walk.hpp"
#include "src/scan/scan_cache.hpp"

namespace {
using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sweepkin-bench-scan walk ROOT | cache ROOT DIR | cancel ROOT MS\n");
    return 2;
  }
  const std::string mode = argv[1], root = argv[2];
  sk::ScanProgress progress;
  if (mode == "walk") {
    const sk::Scan scan = sk::scan_folder(root, progress);
    std::printf("files %llu bytes %llu millis %llu\n", static_cast<unsigned long long>(scan.total_files),
                static_cast<unsigned long long>(scan.total_bytes), static_cast<unsigned long long>(scan.millis));
  } else if (mode == "cache" && argc == 4) {
    const sk::Scan scan = sk::scan_folder(root, progress);
    const std::string file = std::string(argv[3]) + "/" + sk::scan_cache_name(root);
    auto t = Clock::now();
    sk::write_scan_cache(file, scan);
    const double write_ms = ms_since(t);
    t = Clock::now();
    const auto loaded = sk::load_cached_scan(file, root);
    const double read_ms = ms_since(t);
    std::printf("write_ms %.1f read_ms %.1f records %zu ok %d\n", write_ms, read_ms,
                scan.files.size() + scan.dirs.size() + scan.tops.size(),
                loaded && loaded->files.size() == scan.files.size() ? 1 : 0);
  } else if (mode == "cancel" && argc == 4) {
    const int after = std::atoi(argv[3]);
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(after));
      cancelled_at = Clock::now();
      progress.cancel = true;
    });
    const sk::Scan scan = sk::scan_folder(root, progress);
    const auto returned = Clock::now();
    canceller.join();
    const double latency =
        returned > cancelled_at ? std::chrono::duration<double, std::milli>(returned - cancelled_at).count() : 0.0;
    std::printf("cancel_ms %.1f files_seen %llu\n", latency, static_cast<unsigned long long>(scan.total_files));
  } else if (mode == "progress") {
    std::atomic<bool> done{false};
    uint64_t first = 0, last = 0;
    double first_ms = -1;
    int polls = 0, rises = 0;
    const auto start = Clock::now();
    std::thread poller([&] {
      while (!done.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done.load()) break;
        const uint64_t now = progress.files.load();
        ++polls;
        if (now > last) ++rises;
        if (now > 0 && first == 0) {
          first = now;
          first_ms = ms_since(start);
        }
        last = now;
      }
    });
    const sk::Scan scan = sk::scan_folder(root, progress);
    const double walk_ms = ms_since(start);
    done = true;
    poller.join();
    std::printf("first_files %llu at_ms %.0f walk_ms %.0f rises %d polls %d total %llu\n",
                static_cast<unsigned long long>(first), first_ms, walk_ms, rises, polls,
                static_cast<unsigned long long>(scan.total_files));
  } else {
    std::fprintf(stderr, "unknown mode\n");
    return 2;
  }
  return 0;
}
