#pragma once
// A path and the folders above it, in normal form: what the plan check climbs
// to learn whether an item lies in something the plan takes away or reaches.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sk {

// Every folder above a path, in its normal form, from the top down: a
// folder an earlier operation takes away takes the path with it.
template <class Visit>
bool any_folder_above(const std::vector<std::string_view>& parts, Visit visit) {
  std::string prefix;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    prefix.append(parts[i]);
    if (visit(prefix)) return true;
  }
  return false;
}

// The folder above a path in normal form, in place; false when there is none.
bool up_one(std::string& normal);

// Adds the path and every folder above it, in their normal forms. A folder
// already there came with every folder above it, so the climb ends at it.
void add_path_and_above(std::unordered_set<std::string>& set, const std::string& path);
// The same without the path itself: only the folders above it.
void add_folders_above(std::unordered_set<std::string>& set, const std::string& path);

}  // namespace sk
