#include "core/base/crash_point.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace sk {
namespace {

uint64_t crash_target() {
  const char* v = std::getenv("SWEEPKIN_TEST_CRASH_AT");
  if (v == nullptr || *v == '\0') return 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  return (end != nullptr && *end == '\0') ? n : 0;
}

const uint64_t target = crash_target();
std::atomic<uint64_t> reached{0};

}  // namespace

void crash_point(const char* label) {
  if (target == 0) return;
  if (reached.fetch_add(1, std::memory_order_relaxed) + 1 != target) return;
  const char prefix[] = "crash point: ";
  (void)!::write(2, prefix, sizeof prefix - 1);
  (void)!::write(2, label, std::strlen(label));
  (void)!::write(2, "\n", 1);
  ::kill(::getpid(), SIGKILL);
  ::pause();
}

}  // namespace sk
