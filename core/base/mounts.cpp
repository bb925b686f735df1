// Where a path stands among the mount points, the same on every system; the
// points themselves are read by mounts_linux.cpp or mounts_macos.cpp, which
// the build picks.
#include "core/base/mounts.hpp"

#include "core/base/paths.hpp"

namespace sk {

std::string mount_at_or_below(const std::string& path, const std::vector<std::string>& points) {
  for (const auto& p : points)
    if (path_starts_with(p, path)) return p;
  return {};
}

std::string mount_holding(const std::string& path, const std::vector<std::string>& points) {
  std::string deepest;
  size_t depth = 0;
  for (const auto& p : points) {
    if (!path_starts_with(path, p)) continue;
    const size_t d = path_components(p).size();
    if (deepest.empty() || d > depth) {
      deepest = p;
      depth = d;
    }
  }
  return deepest;
}

}  // namespace sk
