#include "core/base/tuned_start.hpp"

#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace sk {

const char* const kAllocatorTunables = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=4194304";

namespace {

// Set for the second start only: "=" and the GLIBC_TUNABLES the program was
// given, or empty when it was given none.
constexpr const char* kGiven = "SWEEPKIN_GIVEN_TUNABLES";

void put_back(const std::string& given) {
  if (given.empty())
    ::unsetenv("GLIBC_TUNABLES");
  else
    ::setenv("GLIBC_TUNABLES", given.c_str() + 1, 1);
  ::unsetenv(kGiven);
}

}  // namespace

void start_with_tuned_allocator([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#if defined(__linux__) && defined(__GLIBC__)
  if (const char* given = std::getenv(kGiven)) {
    put_back(given);
    return;
  }
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return;
  const char* own = std::getenv("GLIBC_TUNABLES");
  const std::string given = own != nullptr ? "=" + std::string(own) : std::string();
  std::string tunables = kAllocatorTunables;
  if (own != nullptr && *own != '\0') tunables.append(":").append(own);
  // Started by its own path, not as /proc/self/exe: the process takes its name
  // from the path it is started by, and keeps the name it has.
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return;
  self[length] = '\0';
  if (::setenv(kGiven, given.c_str(), 1) == 0 && ::setenv("GLIBC_TUNABLES", tunables.c_str(), 1) == 0)
    ::execv(self, argv);
  // Not started again: on as it is, with the environment it was given.
  put_back(given);
#endif
}

}  // namespace sk
