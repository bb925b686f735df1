#pragma once
// Hands calls to a back end's dispatcher as the window does and waits for the
// answer.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "src/backend.hpp"

namespace sk::testing {

// Events nobody looks at.
struct NoEvents final : EventSink {
  void emit(const std::string&, const std::string&) override {}
};

// The answer to come; nullopt when no command has the name.
inline std::optional<std::future<CallResult>> try_start(Dispatcher& dispatcher, const std::string& name,
                                                        json::value args) {
  auto promise = std::make_shared<std::promise<CallResult>>();
  auto future = promise->get_future();
  Call c;
  c.name = name;
  c.args = std::move(args);
  c.window = "main";
  c.resolve = [promise](CallResult a) { promise->set_value(std::move(a)); };
  if (!dispatcher.dispatch(std::move(c))) return std::nullopt;
  return future;
}

// The answer to come; a name no command has fails the test and answers "not handled".
inline std::future<CallResult> start_call(Dispatcher& dispatcher, const std::string& name, json::value args) {
  auto started = try_start(dispatcher, name, std::move(args));
  EXPECT_TRUE(started.has_value()) << name << " is not handled";
  if (started) return std::move(*started);
  std::promise<CallResult> none;
  none.set_value(CallResult::error("not handled"));
  return none.get_future();
}

inline CallResult call(Dispatcher& dispatcher, const std::string& name, json::value args) {
  return start_call(dispatcher, name, std::move(args)).get();
}

}  // namespace sk::testing
