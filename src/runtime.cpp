#include "src/runtime.hpp"

namespace sk {

Runtime::~Runtime() { stop(blocking_); }

void Runtime::stop(Pool& pool) {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(pool.mutex);
    pool.stopping = true;
  }
  pool.wake.notify_all();
  {
    std::lock_guard lock(pool.mutex);
    threads.swap(pool.threads);
  }
  for (auto& t : threads) t.join();
}

void Runtime::work(Pool& pool) {
  std::unique_lock lock(pool.mutex);
  for (;;) {
    ++pool.idle;
    pool.wake.wait(lock, [&] { return pool.stopping || !pool.queue.empty(); });
    --pool.idle;
    if (pool.queue.empty()) return;  // stopping, and nothing left to run
    auto task = std::move(pool.queue.front());
    pool.queue.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task answers its own failures; nothing may escape a pool thread.
    }
    task = nullptr;
    lock.lock();
  }
}

void Runtime::spawn_blocking(std::function<void()> task) {
  {
    std::lock_guard lock(blocking_.mutex);
    blocking_.queue.push_back(std::move(task));
    // Every queued task needs its own thread: a queued task must never wait
    // behind a long one.
    if (blocking_.idle < blocking_.queue.size()) {
      blocking_.threads.emplace_back([this] { work(blocking_); });
    }
  }
  blocking_.wake.notify_one();
}

size_t Runtime::blocking_threads() const {
  std::lock_guard lock(blocking_.mutex);
  return blocking_.threads.size();
}

}  // namespace sk
