// sweepkin-scan: the scan walk and the drill-down walk from the command line, for
// tests that must run them as another user and for benchmarks.
//   sweepkin-scan scan ROOT        prints the Scan as compact JSON
//   sweepkin-scan children FOLDER  prints the drill-down rows as JSON
// The native platform's extra never-scanned folders apply, as in the app.
#include <cstdio>
#include <iostream>
#include <string>

#include "core/base/error.hpp"
#include "core/scan/folder_sizes.hpp"
#include "core/scan/scan_walk.hpp"
#include "src/json/values.hpp"
#include "src/platform/platform.hpp"
#include "src/scan/scan_cache.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: sweepkin-scan scan ROOT | children FOLDER\n";
    return 2;
  }
  const std::string mode = argv[1], path = argv[2];
  const auto platform = sk::make_native_platform();
  const sk::ScanOptions options = sk::scan_options(*platform);
  try {
    if (mode == "scan") {
      sk::ScanProgress progress;
      std::cout << sk::scan_json(sk::scan_folder(path, progress, options)) << "\n";
    } else if (mode == "children") {
      std::cout << sk::to_text(sk::to_json(sk::folder_sizes(path, options))) << "\n";
    } else {
      std::cerr << "unknown mode " << mode << "\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
