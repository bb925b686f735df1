#include "core/base/error.hpp"

#include <cstring>

namespace sk {

std::string os_error_text(int err) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

void throw_os_error(int err) { throw Failure(os_error_text(err)); }

}  // namespace sk
