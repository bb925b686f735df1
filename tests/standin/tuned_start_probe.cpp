// Starts as the app and the driver start (start_with_tuned_allocator), then
// prints four lines: the GLIBC_TUNABLES it now holds ("-" for none), the
// names of its environment that begin with SWEEPKIN_, "huge" or "small":
// whether the kernel may back the heap that its small blocks come from with
// huge pages, and the process's name as the system lists it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/base/tuned_start.hpp"

extern char** environ;

namespace {

// The VmFlags of the mapping that holds `p`, from /proc/self/smaps.
std::string flags_of(const void* p) {
  const auto at = reinterpret_cast<uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {
      inside = lo <= at && at < hi;
      continue;
    }
    if (inside && line.starts_with("VmFlags:")) return line;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  sk::start_with_tuned_allocator(argc, argv);
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  std::printf("%s\n", tunables != nullptr ? tunables : "-");
  std::string ours;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "SWEEPKIN_", 9) == 0) ours.append(*e, std::strcspn(*e, "=")).push_back(' ');
  std::printf("%s\n", ours.c_str());
  // Small enough to come from the heap, not from a mapping of its own.
  auto* block = static_cast<char*>(std::malloc(16384));
  std::memset(block, 1, 16384);
  std::printf("%s\n", flags_of(block).find(" hg") != std::string::npos ? "huge" : "small");
  std::free(block);
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  std::printf("%s\n", name.c_str());
  return 0;
}
