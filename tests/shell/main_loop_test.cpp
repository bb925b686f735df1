// The window host hands every answer to the main thread through
// run_on_main_loop; the page's answers pass through WebKit and JavaScriptCore
// there, which must never be called from another thread.
#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "shell/gtk/main_loop.hpp"

using namespace sk::shell;

namespace {

// Runs the default main context on this thread until `done` holds.
template <class Done>
void run_loop_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

// While no loop runs (before the window opens, after it closes), a worker that
// finishes a command could take the idle main context and answer from its own
// thread, calling into the page's engine there.
TEST(MainLoop, WorkFromAWorkerRunsOnTheLoopsThreadEvenWhileNoLoopRuns) {
  std::optional<std::thread::id> ran_on;
  std::thread worker([&] { run_on_main_loop([&] { ran_on = std::this_thread::get_id(); }); });
  worker.join();
  EXPECT_FALSE(ran_on.has_value()) << "the task ran on the worker, before any loop ran";
  run_loop_until([&] { return ran_on.has_value(); });
  EXPECT_EQ(*ran_on, std::this_thread::get_id());
}

TEST(MainLoop, WorkFromTheLoopsOwnThreadRunsAtOnce) {
  GMainContext* main = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(main));
  bool ran = false;
  run_on_main_loop([&] { ran = true; });
  EXPECT_TRUE(ran);
  g_main_context_release(main);
}
