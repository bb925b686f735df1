#pragma once
// The async runtime: a fixed pool of task workers for the light start of async
// commands, and a blocking pool that grows whenever no thread is idle, so long
// scans and AI runs never starve a thumbnail or each other.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sk {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a short task on a worker; nobody waits for it.
  void spawn(std::function<void()> task);
  // Runs a long task on the blocking pool, starting a new thread when none is idle.
  void spawn_blocking(std::function<void()> task);

  size_t blocking_threads() const;

 private:
  struct Pool {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    size_t idle = 0;
    bool stopping = false;
  };
  static void work(Pool& pool);
  static void stop(Pool& pool);

  Pool tasks_;
  Pool blocking_;
};

}  // namespace sk
