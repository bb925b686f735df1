// Built on macOS only (the build picks this file or mounts_linux.cpp): the
// mount table asked of the system each time, which tells no change by itself.
#include <sys/mount.h>
#include <sys/param.h>

#include "core/base/mounts.hpp"

namespace sk {

std::vector<std::string> mount_points() {
  std::vector<std::string> out;
  struct statfs* mounts = nullptr;
  const int n = ::getmntinfo(&mounts, MNT_NOWAIT);
  for (int i = 0; i < n; ++i) out.emplace_back(mounts[i].f_mntonname);
  return out;
}

MountWatch::MountWatch() {}

const std::vector<std::string>& MountWatch::now() {
  points_ = mount_points();
  return points_;
}

}  // namespace sk
