/*
 * Starts the shell with a fake window host and a fake platform and checks the exit code, the text
 * on standard error and what the host was given. Most cases go through start(), which runs Startup
 * once and copies the results into an Outcome, so the checks need no live host. The case of a
 * failing platform builds its Startup by hand, and the last one runs the real program where the
 * build names it in SWEEPKIN_PROGRAM.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "core/base/process.hpp"
#include "shell/startup.hpp"
#include "tests/shell/fakes.hpp"
#include "tests/support/contract.hpp"

using namespace sk;
using namespace sk::shell;
using namespace sk::testing;

namespace {

struct Outcome {
  int code;
  std::string err;
  bool host_made = false;
  std::string first_window;           // as the host got it
  std::vector<std::string> commands;  // the router's rows, as the host got them
};

// Runs start-up with a host that records what it got.
Outcome start(const BuiltinConfig& config, const std::string& build_error = "", int loop_code = 0) {
  // Stays null unless start-up calls the host factory, which is how a test tells that it stopped
  // before any window.
  FakeHost* host = nullptr;
  auto log = std::make_shared<FakePlatform::Log>();
  Startup s(
      {}, config, builtin_assets(),
      [&]() -> std::unique_ptr<WindowHost> {
        auto h = std::make_unique<FakeHost>();
        h->build_error = build_error;
        h->run_code = loop_code;
        // The plain pointer is taken before ownership passes to Startup. It is read after run()
        // returns, so the host has to live as long as s does.
        host = h.get();
        return h;
      },
      [log] { return std::make_unique<FakePlatform>(log); });
  ::testing::internal::CaptureStderr();
  const int code = s.run();
  Outcome o;
  o.code = code;
  o.err = ::testing::internal::GetCapturedStderr();
  o.host_made = host != nullptr;
  // A host that was made but built nothing leaves first_window empty; at(0) throws if a context
  // without windows was built.
  if (host != nullptr && host->built != nullptr) o.first_window = host->built->windows.at(0).label;
  if (host != nullptr) o.commands = host->commands;
  return o;
}

}  // namespace

TEST(Startup, ContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
  const pthread_t caller = pthread_self();
  size_t stack = 0;
  // Linux limits a thread's name to 16 bytes with its NUL, so the 11 letters of "app-context" fit.
  char name[16] = {};
  bool other_thread = false;
  const AppContext ctx = build_context_on_thread([&] {
    pthread_attr_t attr;
    // Reads the attributes of the running thread itself, so the stack size is the one in force and
    // not merely the one asked for.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
    other_thread = !pthread_equal(caller, pthread_self());
    return build_app_context(builtin_config(), builtin_assets());
  });
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, size_t{8} * 1024 * 1024);
  EXPECT_STREQ(name, "app-context");
  EXPECT_EQ(ctx.product_name, "Sweepkin");
  // An exception that left the thread's own function would end the process, so it has to be
  // carried over to the caller.
  EXPECT_THROW(build_context_on_thread([]() -> AppContext { throw Failure("no"); }), Failure);
}

// Start-up adds every row of the router's table, the back end's and the
// shell's and its plugins', and the router refuses a name twice: this start
// fails if two rows share one. The names are written to the page's contract,
// whose test checks them against the page's table of commands both ways.
TEST(Startup, BuildsTheWindowsAndEndsWithTheLoopsCode) {
  // 7 differs from both the default 0 and the failure code 101, so it can only have come from the
  // loop.
  const Outcome r = start(builtin_config(), "", 7);
  EXPECT_EQ(r.code, 7);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.first_window, "main");
  json::array names;
  for (const std::string& name : r.commands) names.push_back(json::string(name));
  contract("names/commands", names);
}

TEST(Startup, AMalformedBuiltInValueStopsBeforeAnyWindow) {
  // The real configuration with one value changed, so that nothing but the version can be at
  // fault.
  json::value doc = json::parse(builtin_config().json);
  doc.as_object()["version"] = "zero.two";
  const std::string text = json::serialize(doc);
  const Outcome r = start({text, builtin_config().icon_rgba});
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(r.err,
            "failed to create the generated application context: the version \"zero.two\" is not a semantic "
            "version\n");
  EXPECT_FALSE(r.host_made);
}

TEST(Startup, ABackEndThatCannotStartIsSaidBeforeAnyWindow) {
  // start() supplies a platform that works, so this one is built here with a factory that throws.
  Startup s(
      {}, builtin_config(), builtin_assets(), [] { return std::make_unique<FakeHost>(); },
      []() -> std::unique_ptr<Platform> { throw Failure("the router has two rows named \"scan_progress\""); });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(s.run(), 101);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to start the back end: the router has two rows named \"scan_progress\"\n");
}

TEST(Startup, AWindowThatCannotBeCreatedEndsStartUp) {
  // The message has two lines and is expected on one, its line break turned into a blank.
  const Outcome r = start(builtin_config(), "the display cannot be opened\nsecond line");
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(r.err, "error while running the application: the display cannot be opened second line\n");
}

#ifdef SWEEPKIN_PROGRAM
TEST(Startup, TheProgramWithoutADisplaySaysSoAndExits101) {
  ProcessSpec job;
  job.program = "env";
  // env removes both variables, so the outcome does not depend on the desktop the tests run in.
  job.args = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", SWEEPKIN_PROGRAM};
  const ProcessResult r = run_process(job);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 101);
  EXPECT_EQ(r.err.rfind("error while running the application: the display cannot be opened", 0), 0u) << r.err;
}
#endif
