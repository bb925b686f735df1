#pragma once
// The system's oneTBB library is not built with ThreadSanitizer, so the sanitizer
// cannot see how it hands tasks to its workers and reports every task as a race.
// Under ThreadSanitizer, tests that race other threads against TBB work keep TBB
// on one thread; the other threads still race it.
#include <tbb/global_control.h>

namespace fixture {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Kept for the rest of the process once made: letting TBB start its workers
// again would race inside the library itself.
class SerialTbbUnderTsan {
 public:
  SerialTbbUnderTsan() {
    if (kThreadSanitizer) {
      static const auto* control = new tbb::global_control(tbb::global_control::max_allowed_parallelism, 1);
      (void)control;
    }
  }
};

}  // namespace fixture
