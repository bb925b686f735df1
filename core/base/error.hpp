#pragma once
// Failures carry the text the person sees; there are no error codes.
#include <stdexcept>
#include <string>

namespace sk {

// A failure whose message is the exact text to answer with.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& text) : std::runtime_error(text) {}
};

// "<description> (os error N)" for an errno value.
std::string os_error_text(int err);

// Throws Failure(os_error_text(err)).
[[noreturn]] void throw_os_error(int err);

}  // namespace sk
