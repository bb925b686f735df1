/*
 * Brings the application up in a fixed order, runs its event loop and ends the process with the
 * loop's exit code. The entry function records the program path and arguments and hands them to a
 * Startup, whose run() builds the Application, registers plugins and state, installs the
 * dispatcher and builds the context on a separate thread before it makes the window host. A
 * failure caught in these steps becomes one line on standard error and exit code 101, so the entry
 * still ends the process groups and flushes output.
 */
#include "shell/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <string>

#include "core/base/error.hpp"
#include "core/base/process.hpp"
#include "core/base/tuned_start.hpp"

namespace sk::shell {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

// Shared between the waiting caller and the thread without a lock: the caller reads it only after
// the join. By then either result or error is set.
struct ContextJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> result;
  std::exception_ptr error;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "app-context");
  // An exception that left a thread's start function would end the process, so it is carried over
  // to the caller and rethrown there.
  try {
    job->result = (*job->build)();
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

// One line on standard error.
void say(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

constexpr int kStartupFailed = 101;

}  // namespace

AppContext build_context_on_thread(const std::function<AppContext()>& build) {
  ContextJob job{&build, std::nullopt, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The pthread calls return the error number and leave errno alone, so rc is what os_error_text
  // gets.
  int rc = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw ThreadStartFailure("unable to create thread with 8MiB stack: " + os_error_text(rc));
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return std::move(*job.result);
}

Startup::Startup(StartInfo start, const BuiltinConfig& config, const AssetTable& assets, HostFactory make_host,
                 std::function<std::unique_ptr<Platform>()> make_platform)
    : start_(std::move(start)),
      config_(config),
      assets_(assets),
      make_host_(std::move(make_host)),
      make_platform_(std::move(make_platform)) {}

int Startup::run() {
  app_ = std::make_unique<Application>(start_);  // 1. the application with its defaults
  app_->plugin(make_updater_plugin());           // 2.
  app_->plugin(make_process_plugin());           // 3.
  try {
    // The back end's own rows go into its router here: a second row of one
    // name is refused, said in words like any other start-up failure.
    app_->manage_state(make_platform_());  // 4. the one AppState
  } catch (const std::exception& e) {
    say(std::string("failed to start the back end: ") + e.what());
    return kStartupFailed;
  }
  app_->plugin(make_opener_plugin());  // 5.
  app_->plugin(make_dialog_plugin());  // 6.
  try {
    app_->install_dispatcher();  // 7.
  } catch (const std::exception& e) {
    say(std::string("failed to install the commands: ") + e.what());
    return kStartupFailed;
  }

  AppContext context;  // 8.
  try {
    context = build_context_on_thread([this] { return build_app_context(config_, assets_); });
  } catch (const ThreadStartFailure& e) {
    say(e.what());
    return kStartupFailed;
  } catch (const std::exception& e) {
    say(std::string("failed to create the generated application context: ") + e.what());
    return kStartupFailed;
  }

  try {  // 9.
    host_ = make_host_();
    app_->build(std::move(context), *host_);
  } catch (const std::exception& e) {
    say(std::string("error while running the application: ") + e.what());
    return kStartupFailed;
  }
  return host_->run();  // 10.
}

std::string current_program() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the count. A failure gives an
  // empty string, and the entry then falls back to argv[0].
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

void run(int argc, char** argv, HostFactory make_host, bool dev_server) {
  start_with_tuned_allocator(argc, argv);
  ignore_sigpipe();
  // An AI tool the app started must not outlive it, whether its window is
  // closed or the process is told to stop.
  end_groups_on_termination_signals();
  StartInfo start;
  // Linux adds " (deleted)" to this link once the program file has been replaced, so the path is
  // taken now, before an update can change it.
  start.install_path = current_program();
  if (start.install_path.empty() && argc > 0) start.install_path = argv[0];
  for (int i = 1; i < argc; ++i) start.args.emplace_back(argv[i]);
  start.dev_server = dev_server;
  // Never freed: the state and the back end's threads live until the process ends.
  auto* startup = new Startup(std::move(start), builtin_config(), builtin_assets(), std::move(make_host));
  const int code = startup->run();
  end_all_groups();
  // _exit skips the flushing of stdio buffers that exit would do, so it is done by hand.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace sk::shell
