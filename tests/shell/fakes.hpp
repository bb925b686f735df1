#pragma once
// A window host without windows and a platform that writes down what it was
// asked, for driving the shell's application from tests. The test's own
// thread plays the main thread: posted tasks run when it drains them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/base/error.hpp"
#include "shell/application.hpp"

namespace sk::testing {

class FakeHost final : public shell::WindowHost {
 public:
  std::thread::id main = std::this_thread::get_id();

  // build()
  std::string build_error;
  const shell::AppContext* built = nullptr;
  int run_code = 0;

  // The router's rows as the window got them.
  std::vector<std::string> commands;

  void build(const shell::AppContext& ctx, shell::Application& app) override {
    if (!build_error.empty()) throw Failure(build_error);
    built = &ctx;
    commands = app.backend().dispatcher().names();
  }
  int run() override { return run_code; }

  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    wake_.notify_all();
  }
  // Runs posted tasks on this thread until `done` holds; the minute only catches a hang.
  bool drain_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::unique_lock lock(mutex_);
      while (!tasks_.empty()) {
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        lock.lock();
      }
      if (done()) return true;
      if (wake_.wait_until(lock, end) == std::cv_status::timeout && tasks_.empty()) return done();
    }
  }
  void drain() {
    drain_until([] { return true; });
  }

  struct Script {
    std::string window, script;
  };
  std::vector<Script> scripts;
  void evaluate(const std::string& window, const std::string& script) override {
    EXPECT_EQ(std::this_thread::get_id(), main);
    scripts.push_back({window, script});
  }

  struct Picker {
    std::string window, title;
    bool multiple;
    std::function<void(std::optional<std::vector<std::string>>)> done;
  };
  std::vector<Picker> pickers;
  void pick_folders(const std::string& window, const std::string& title, bool multiple,
                    std::function<void(std::optional<std::vector<std::string>>)> done) override {
    pickers.push_back({window, title, multiple, std::move(done)});
  }

  std::vector<int> quits;
  void quit(int code) override { quits.push_back(code); }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

class FakePlatform final : public Platform {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    void add(std::string c) {
      std::lock_guard lock(mutex);
      calls.push_back(std::move(c));
      threads.push_back(std::this_thread::get_id());
    }
  };
  explicit FakePlatform(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  const char* name() const override { return "test"; }
  std::string app_data_dir() const override { return "/data"; }
  std::string app_cache_dir() const override { return cache_dir; }
  std::string cache_dir = "/cache";  // a test that writes there gives a folder of its own
  std::string standard_dir(StandardDir dir) const override {
    switch (dir) {
      case StandardDir::home: return "/home/meg";
      case StandardDir::desktop: return "/home/meg/Schreibtisch";
      case StandardDir::download: return std::string("/home/meg/\xff");
      case StandardDir::document: throw Failure("the home folder could not be found");
    }
    return {};
  }
  void open_url(const std::string& url) const override { log_->add("open " + url); }
  // Not used by the shell.
  bool make_thumbnail(const std::string&, uint32_t, const std::string&) const override { return false; }
  void quick_look(const std::string&) const override {}
  bool full_disk_access() const override { return true; }
  void open_full_disk_access_settings() const override {}
  void open_sign_in(Provider) const override {}
  std::string trash_dir() const override { return "/trash"; }
  void move_to_trash(const std::string&) override {}
  std::string trashed_item(const std::string&) const override { return {}; }
  void restore_from_trash(const std::string&, const std::string&) override {}
  void reveal_items(const std::vector<std::string>& paths) const override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (paths[0] == "/missing") throw Failure("No such file or directory (os error 2)");
    log_->add("reveal " + paths[0]);
  }

 private:
  std::shared_ptr<Log> log_;
};

}  // namespace sk::testing
