#pragma once
// The text a person would see from the Failure an action throws.
#include <functional>
#include <string>

#include "core/base/error.hpp"

namespace sk::testing {

// The message of the Failure thrown by `action`, or "no failure" when none was thrown.
inline std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& e) {
    return e.what();
  }
  return "no failure";
}

}  // namespace sk::testing
