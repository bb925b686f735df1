// The duplicate finder timed from the command line, the way the peer tools run:
// walk the tree, then find the copies.
//   sweepkin-bench-dups ROOT [OUT]
// Prints "files F groups G members M walk_ms W find_ms H" and, with OUT, writes the
// groups there one path per line, a blank line after each group (as fdupes does).
#include <chrono>
#include <cstdio>
#include <string>

#include "core/analyze/duplicates.hpp"
#include "core/scan/scan_walk.hpp"

namespace {
using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sweepkin-bench-dups ROOT [OUT]\n");
    return 2;
  }
  const std::string root = argv[1];
  sk::ScanProgress progress;
  auto t = Clock::now();
  const sk::Scan scan = sk::scan_folder(root, progress);
  const double walk_ms = ms_since(t);
  t = Clock::now();
  const auto sizes = sk::duplicate_candidates(scan.files, scan.root, "", progress);
  auto groups = sk::hash_duplicate_groups(sizes, progress);
  sk::order_duplicate_groups(groups);
  const double find_ms = ms_since(t);
  size_t members = 0;
  for (const auto& g : groups) members += g.size();
  std::printf("files %zu groups %zu members %zu walk_ms %.0f find_ms %.0f\n", scan.files.size(), groups.size(), members,
              walk_ms, find_ms);
  if (argc > 2) {
    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) return 1;
    for (const auto& g : groups) {
      for (const auto& f : g) std::fprintf(out, "%s\n", f.path.c_str());
      std::fputc('\n', out);
    }
    std::fclose(out);
  }
  return 0;
}
