// The allocator's settings a program starts with, and the environment its
// children see afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/base/process.hpp"

using namespace sk;

namespace {

// A sanitizer brings an allocator of its own, which the settings do not touch
// (clang says so only through __has_feature).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SK_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define SK_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifdef SK_SANITIZER_ALLOCATOR
constexpr bool kOwnAllocator = false;
#else
constexpr bool kOwnAllocator = true;
#endif

// The C library asks for huge pages only where the kernel gives them on
// request: with them always on, or off, its heap keeps no mark of asking.
bool huge_pages_on_request() {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string line;
  std::getline(mode, line);
  return line.find("[madvise]") != std::string::npos;
}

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
    if (kOwnAllocator && huge_pages_on_request()) {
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
