#pragma once
// The async runtime: the blocking pool every async command runs on, which grows
// whenever no thread is idle, so long scans and AI runs never starve a
// thumbnail or each other.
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
  Runtime() = default;
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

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

  Pool blocking_;
};

}  // namespace sk
