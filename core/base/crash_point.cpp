#include "core/base/crash_point.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/base/fileio.hpp"

namespace sk {

#ifdef SWEEPKIN_TEST_HOOKS

namespace {

uint64_t crash_target() {
  const char* v = std::getenv("SWEEPKIN_TEST_CRASH_AT");
  if (v == nullptr || *v == '\0') return 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  return (end != nullptr && *end == '\0') ? n : 0;
}

// SWEEPKIN_TEST_FULL_AT=N with SWEEPKIN_TEST_FULL_FILE=<path>: at the N-th
// call the disk that holds the file is filled up by writing the file until no
// space is left, and the process goes on, to meet a full disk at that step.
uint64_t full_target() {
  const char* v = std::getenv("SWEEPKIN_TEST_FULL_AT");
  const char* f = std::getenv("SWEEPKIN_TEST_FULL_FILE");
  if (v == nullptr || *v == '\0' || f == nullptr || *f == '\0') return 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  return (end != nullptr && *end == '\0') ? n : 0;
}

const uint64_t target = crash_target();
const uint64_t full_at = full_target();
std::atomic<uint64_t> reached{0};

void fill_disk(const char* label) {
  {
    const Fd fd(::open(std::getenv("SWEEPKIN_TEST_FULL_FILE"), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) return;
    static char block[1 << 16];
    for (size_t size = sizeof block; size >= 512; size /= 2)
      while (::write(fd.get(), block, size) == static_cast<ssize_t>(size)) {
      }
  }
  const char prefix[] = "disk filled at: ";
  (void)!::write(2, prefix, sizeof prefix - 1);
  (void)!::write(2, label, std::strlen(label));
  (void)!::write(2, "\n", 1);
}

// The one pause a test may set at a time.
struct Pause {
  std::mutex m;
  std::condition_variable cv;
  std::string label;
  bool set = false, reached = false, ended = false, released = false;
};
Pause& the_pause() {
  static Pause p;
  return p;
}
std::atomic<bool> pause_set{false};

}  // namespace

void crash_point(const char* label) {
  if (target == 0 && full_at == 0) return;
  const uint64_t n = reached.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n == full_at) fill_disk(label);
  if (n != target) return;
  const char prefix[] = "crash point: ";
  (void)!::write(2, prefix, sizeof prefix - 1);
  (void)!::write(2, label, std::strlen(label));
  (void)!::write(2, "\n", 1);
  ::kill(::getpid(), SIGKILL);
  ::pause();
}

void pause_point(const char* label) {
  if (!pause_set.load(std::memory_order_relaxed)) return;
  Pause& p = the_pause();
  std::unique_lock lock(p.m);
  if (!p.set || p.reached || p.label != label) return;
  p.reached = true;
  p.cv.notify_all();
  p.cv.wait(lock, [&] { return p.released; });
}

PauseAt::PauseAt(std::string label) {
  Pause& p = the_pause();
  std::lock_guard lock(p.m);
  p.label = std::move(label);
  p.set = true;
  p.reached = p.ended = p.released = false;
  pause_set.store(true, std::memory_order_relaxed);
}

PauseAt::~PauseAt() {
  release();
  Pause& p = the_pause();
  std::lock_guard lock(p.m);
  p.set = false;
  pause_set.store(false, std::memory_order_relaxed);
}

bool PauseAt::reached() {
  Pause& p = the_pause();
  std::unique_lock lock(p.m);
  p.cv.wait(lock, [&] { return p.reached || p.ended; });
  return p.reached;
}

void PauseAt::ended() {
  Pause& p = the_pause();
  std::lock_guard lock(p.m);
  p.ended = true;
  p.cv.notify_all();
}

void PauseAt::release() {
  Pause& p = the_pause();
  std::lock_guard lock(p.m);
  p.released = true;
  p.cv.notify_all();
}

#else

// Built without the hooks, as the installed program is: no variable is read
// and no step waits.
void crash_point(const char*) {}
void pause_point(const char*) {}

#endif

}  // namespace sk
