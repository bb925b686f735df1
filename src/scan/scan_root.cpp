/*
 * Checks a path textually against the root store_scan last set, refusing everything while that is
 * empty.
 */
#include "src/scan/scan_root.hpp"

#include "core/base/paths.hpp"

namespace sk {

bool is_within_scan_root(const AppState& state, std::string_view path) {
  const std::string root = state.scan_root.get();
  if (root.empty() || path.empty() || path[0] != '/') return false;
  if (!path_starts_with(path, root)) return false;
  // With root `/a`, `/a/../b` has the right prefix yet leads outside.
  return !has_parent_component(path);
}

}  // namespace sk
