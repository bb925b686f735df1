#pragma once
// The process-wide work-stealing pool.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_group.h>
#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <functional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define SK_RACE_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SK_RACE_CHECKED 1
#endif
#endif
#ifdef SK_RACE_CHECKED
#include <sanitizer/tsan_interface.h>
#endif

namespace sk {

// The process-wide work-stealing pool, shared by the drill-down walk, the
// duplicate finder and any other parallel work that should not get a pool of
// its own.
tbb::task_arena& process_arena();

// Orderings the race checker cannot see for itself, keyed by an address; they
// cost nothing in other builds.
inline void show_release([[maybe_unused]] const void* key) {
#ifdef SK_RACE_CHECKED
  __tsan_release(const_cast<void*>(key));
#endif
}
inline void show_acquire([[maybe_unused]] const void* key) {
#ifdef SK_RACE_CHECKED
  __tsan_acquire(const_cast<void*>(key));
#endif
}

// Runs `f()` inside the process-wide pool and returns once it ran. A caller the
// pool cannot take in (its places are all held) has `f` run by one of the pool's
// threads instead, handed over inside the library where the race checker cannot
// see: the marks show it that `f` sees what the caller wrote before the call and
// the caller sees what `f` wrote, the closure on the caller's stack included.
template <class F>
void in_pool(F&& f) {
  // Marks its key when the scope ends, returned from or thrown through.
  struct MarkAtEnd {
    void (*mark)(const void*);
    const void* key;
    ~MarkAtEnd() { mark(key); }
  };
  struct Marked {
    F& f;
    void operator()() const {
      show_acquire(this);
      MarkAtEnd done{show_release, this};
      f();
    }
  };
  Marked marked{f};
  show_release(&marked);
  MarkAtEnd back{show_acquire, &marked};
  process_arena().execute(marked);
}

// The pool hands work to its threads inside a library the race checker cannot see
// into; these release/acquire pairs show it the ordering the pool guarantees:
// what the caller wrote before `publish` is seen by every task after `enter`, and
// what every task wrote before `leave` is seen by the caller after `collect`.
struct Handoff {
  std::atomic<int> ready{0};
  std::atomic<int> finished{0};
  void publish() { ready.store(1, std::memory_order_release); }
  void enter() const { (void)ready.load(std::memory_order_acquire); }
  void leave() { finished.fetch_add(1, std::memory_order_release); }
  void collect() const { (void)finished.load(std::memory_order_acquire); }
};

// Runs `body(i)` for i in [0, n) on the process-wide pool, one index per task,
// showing the race checker the pool's ordering.
template <class Body>
void on_pool(size_t n, Body&& body) {
  Handoff handoff;
  handoff.publish();
  in_pool([&] {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, n, 1),
        [&](const tbb::blocked_range<size_t>& r) {
          handoff.enter();
          for (size_t i = r.begin(); i != r.end(); ++i) body(i);
          handoff.leave();
        },
        tbb::simple_partitioner());
  });
  handoff.collect();
}

// One piece of work run on the process-wide pool while the caller goes on, with
// the pool's ordering shown to the race checker: the work is made before it is
// handed over and handed by reference. `wait` before using what it wrote; the
// destructor waits too.
template <class Work>
class PoolTask {
 public:
  explicit PoolTask(Work work) : work_(std::move(work)) {}
  PoolTask(const PoolTask&) = delete;
  PoolTask& operator=(const PoolTask&) = delete;

  void start() {
    handoff_.publish();
    in_pool([this] { group_.run(std::ref(*this)); });
  }
  void wait() {
    in_pool([this] { group_.wait(); });
    handoff_.collect();
  }
  void operator()() {
    handoff_.enter();
    work_();
    handoff_.leave();
  }

 private:
  Work work_;
  Handoff handoff_;
  tbb::task_group group_;  // last: destroyed first, waiting for the work
};

}  // namespace sk
