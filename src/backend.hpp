#pragma once
// The back end without a window: the one AppState, the runtime, the platform
// services and the router. The window shell and the headless driver both hold one.
#include <memory>

#include "src/app_state.hpp"
#include "src/dispatcher.hpp"
#include "src/platform/platform.hpp"
#include "src/runtime.hpp"

namespace sk {

class Backend {
 public:
  Backend(EventSink& events, std::unique_ptr<Platform> platform = make_native_platform(), Limits limits = {})
      : platform_(std::move(platform)),
        dispatcher_(Env{state_, runtime_, *platform_, events, limits}, all_commands()) {}

  AppState& state() { return state_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  Platform& platform() { return *platform_; }
  Runtime& runtime() { return runtime_; }
  // Whether a clean-up command (carrying a plan out, keep, put back, undo)
  // works on the person's files now: the window does not close under it.
  // (With the clean-up commands, src/commands/cleanup.cpp.)
  static bool cleanup_running();

 private:
  // Members are destroyed in reverse order: the runtime's threads are joined
  // while the state and the platform they use still exist.
  AppState state_;
  std::unique_ptr<Platform> platform_;
  Runtime runtime_;
  Dispatcher dispatcher_;
};

}  // namespace sk
