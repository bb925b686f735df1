/*
 * Climbs a path by cutting it at its last slash, collecting the folders passed in a set.
 */
#include "core/cleanup/folders_above.hpp"

#include "core/base/paths.hpp"

namespace sk {

bool up_one(std::string& normal) {
  const size_t slash = normal.rfind('/');
  if (slash == std::string::npos || normal == "/") return false;
  // "/a" becomes "/" rather than empty, and the next call then stops at the root.
  normal.resize(slash == 0 ? 1 : slash);
  return true;
}

void add_path_and_above(std::unordered_set<std::string>& set, const std::string& path) {
  std::string at = path_key(path);
  while (!at.empty() && set.insert(at).second && up_one(at)) {
  }
}

void add_folders_above(std::unordered_set<std::string>& set, const std::string& path) {
  std::string at = path_key(path);
  while (up_one(at) && set.insert(at).second) {
  }
}

}  // namespace sk
