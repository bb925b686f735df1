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

namespace sk {

// The process-wide work-stealing pool, shared by the drill-down walk, the
// duplicate finder and any other parallel work that should not get a pool of
// its own.
tbb::task_arena& process_arena();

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
  process_arena().execute([&] {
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
    process_arena().execute([this] { group_.run(std::ref(*this)); });
  }
  void wait() {
    process_arena().execute([this] { group_.wait(); });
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
