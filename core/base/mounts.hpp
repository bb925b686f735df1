#pragma once
// The places where a file system is mounted, as the system lists them: a
// folder that holds one must not be moved or set aside, since the other
// disk would go with it (and, from the holding folder, into the Trash).
#include <string>
#include <vector>

#include "core/base/fileio.hpp"

namespace sk {

// Every mount point the system lists now, as real paths; empty when the list
// cannot be read.
std::vector<std::string> mount_points();

// The mount points, read once and read again only after the system says its
// list changed (on Linux a poll of the open list tells; elsewhere it is read
// each time), so asking before every operation of a long plan stays cheap.
class MountWatch {
 public:
  MountWatch();
  const std::vector<std::string>& now();

 private:
  Fd list_;
  std::vector<std::string> points_;
};

// The first mount point at or strictly below `path` (a real path), or empty.
std::string mount_at_or_below(const std::string& path, const std::vector<std::string>& points);

// The mount a real path lies in: the deepest mount point at or above it, or
// empty when none is listed. A rename works only within one mount, also
// between two mounts of the same disk (a folder bind-mounted onto itself has
// the device number of the folder around it).
std::string mount_holding(const std::string& path, const std::vector<std::string>& points);

}  // namespace sk
