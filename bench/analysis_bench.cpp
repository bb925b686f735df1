// The analysis of a scanned tree and its reply, timed: how long the analysis and
// the writing of the reply take, how large the reply is, and the peak memory.
//   sweepkin-bench-analysis ROOT
// The tree's Desktop, Downloads and Documents (those that exist) are the organize
// roots, and the tree stands in for the home folder, as in a whole-home scan.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "core/analyze/analysis.hpp"
#include "core/scan/scan_walk.hpp"
#include "src/json/analysis_reply.hpp"

namespace {
using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
double peak_mib() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sweepkin-bench-analysis ROOT\n");
    return 2;
  }
  const std::string root = argv[1];
  sk::ScanProgress progress;
  auto t = Clock::now();
  const sk::Scan scan = sk::scan_folder(root, progress);
  const double walk_ms = ms_since(t);
  const double walk_peak = peak_mib();

  std::vector<std::string> roots;
  for (const char* name : {"Desktop", "Downloads", "Documents"}) {
    const std::string r = root + "/" + name;
    struct stat st {};
    if (::stat(r.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) roots.push_back(r);
  }
  t = Clock::now();
  const sk::Analysis analysis = sk::analyze_scan(scan, roots, progress, root);
  const double analyze_ms = ms_since(t);
  t = Clock::now();
  const std::string reply = sk::analysis_json(analysis);
  const double write_ms = ms_since(t);

  uint64_t items = 0;
  for (const auto& g : analysis.delete_groups) items += g.items.size();
  std::printf(
      "files %zu items %llu moves %llu walk_ms %.0f analyze_ms %.0f write_ms %.0f reply_bytes %zu "
      "peak_after_walk_mib %.0f peak_mib %.0f\n",
      scan.files.size(), static_cast<unsigned long long>(items),
      static_cast<unsigned long long>(analysis.styles.empty() ? 0 : analysis.styles[0].moves), walk_ms, analyze_ms,
      write_ms, reply.size(), walk_peak, peak_mib());
  return 0;
}
