/*
 * Asks the system for the time and the home folder; a failed call gives 0 or an empty string, not
 * an error.
 */
#include "core/base/system.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace sk {

uint64_t unix_seconds(const struct timespec& t) { return t.tv_sec < 0 ? 0 : static_cast<uint64_t>(t.tv_sec); }

uint64_t now_unix() {
  struct timespec t {};
  if (clock_gettime(CLOCK_REALTIME, &t) != 0) return 0;
  return unix_seconds(t);
}

std::string home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // An entry too big for the buffer also fails here, so the result is then empty.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr || pw.pw_dir == nullptr)
    return {};
  return pw.pw_dir;
}

}  // namespace sk
