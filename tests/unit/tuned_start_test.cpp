// The allocator's settings a program starts with, and the environment its
// children see afterwards.
#include <gtest/gtest.h>

#include <sstream>

#include "core/base/process.hpp"

using namespace sk;

namespace {

// A sanitizer brings an allocator of its own, which the settings do not touch.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = false;
#else
constexpr bool kOwnAllocator = true;
#endif

struct Probe {
  std::string tunables;
  std::string ours;
  std::string heap;
  std::string name;
};

// The probe started with exactly `env`.
Probe probe(std::vector<std::string> env) {
  ProcessSpec job;
  job.program = SWEEPKIN_TUNED_PROBE_PATH;
  job.env = std::move(env);
  const ProcessResult r = run_process(job);
  EXPECT_TRUE(r.success()) << r.err;
  Probe p;
  std::istringstream lines(r.out);
  std::getline(lines, p.tunables);
  std::getline(lines, p.ours);
  std::getline(lines, p.heap);
  std::getline(lines, p.name);
  return p;
}

}  // namespace

#if defined(__linux__) && defined(__GLIBC__)
TEST(TunedStart, HeapIsBackedByHugePagesAndTheEnvironmentIsAsGiven) {
  struct Case {
    std::vector<std::string> env;
    std::string tunables;  // as the program holds it afterwards
  };
  const Case cases[] = {
      {{"PATH=/usr/bin:/bin"}, "-"},
      // The person's own settings stay theirs, and an empty one stays empty.
      {{"PATH=/usr/bin:/bin", "GLIBC_TUNABLES=glibc.malloc.perturb=0"}, "glibc.malloc.perturb=0"},
      {{"PATH=/usr/bin:/bin", "GLIBC_TUNABLES="}, ""},
  };
  for (const Case& c : cases) {
    const Probe p = probe(c.env);
    EXPECT_EQ(p.tunables, c.tunables) << c.env.back();
    EXPECT_EQ(p.ours, "") << c.env.back();
    // Started again, it keeps its own name (what ps and a window's owner show).
    EXPECT_EQ(p.name, "tuned_start_pro") << c.env.back();
    if (kOwnAllocator) {
      EXPECT_EQ(p.heap, "huge") << c.env.back();
    }
  }
}

TEST(TunedStart, ThePersonsOwnSettingsWin) {
  // Settings the person gives come after ours: theirs hold.
  const Probe p = probe({"GLIBC_TUNABLES=glibc.malloc.hugetlb=0"});
  EXPECT_EQ(p.tunables, "glibc.malloc.hugetlb=0");
  if (kOwnAllocator) {
    EXPECT_EQ(p.heap, "small");
  }
}
#endif
