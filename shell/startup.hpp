#pragma once
// Start-up: the application with its plugins, the shared state and the
// dispatcher, the context built on a thread of its own, the windows and the
// event loop.
#include <functional>
#include <memory>

#include "core/base/error.hpp"
#include "shell/application.hpp"

namespace sk::shell {

using HostFactory = std::function<std::unique_ptr<WindowHost>()>;

// Thrown when the context thread cannot be started.
struct ThreadStartFailure : Failure {
  using Failure::Failure;
};

// Runs `build` on a new thread with an 8 MiB stack and waits for it; passes
// on what it throws.
AppContext build_context_on_thread(const std::function<AppContext()>& build);

class Startup {
 public:
  Startup(StartInfo start, const BuiltinConfig& config, const AssetTable& assets, HostFactory make_host,
          std::function<std::unique_ptr<Platform>()> make_platform = make_native_platform);

  // Every start-up step, then the event loop. Answers the loop's exit code, or
  // 101 once it has written to standard error why start-up failed.
  int run();

  Application& application() { return *app_; }

 private:
  StartInfo start_;
  const BuiltinConfig& config_;
  const AssetTable& assets_;
  HostFactory make_host_;
  std::function<std::unique_ptr<Platform>()> make_platform_;
  std::unique_ptr<Application> app_;
  std::unique_ptr<WindowHost> host_;
};

// The program's entry: records the installed program and its arguments, runs
// start-up and ends the process with the exit code, leaving the shared state
// and its threads as they are.
[[noreturn]] void run(int argc, char** argv, HostFactory make_host, bool dev_server);

// The program file of this process as the system names it now.
std::string current_program();

}  // namespace sk::shell
