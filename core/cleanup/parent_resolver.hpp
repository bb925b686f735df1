#pragma once
// Paths with the links in their folders resolved, for the many paths of a
// plan at one moment: each folder once, all folders at once on the pool.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/paths.hpp"
#include "core/base/pool.hpp"

namespace sk {

// The first `count` components joined as a path.
std::string join_components(const std::vector<std::string_view>& parts, size_t count);

// The path with every link resolved, the missing tail kept as written.
// `whole`, when given, says whether the path itself exists (links followed),
// so that no missing tail was kept.
std::string resolve_existing(const std::string& path, bool* whole = nullptr);

// Runs `body(i)` for every index below `n` on the process-wide pool, a run of
// indexes per task: what an operation's paths and the disk say of it alone
// does not depend on any other operation.
template <class Body>
void for_each_index(size_t n, Body body) {
  constexpr size_t kRun = 256;
  on_pool((n + kRun - 1) / kRun, [&](size_t run) {
    const size_t end = std::min(n, (run + 1) * kRun);
    for (size_t i = run * kRun; i < end; ++i) body(i);
  });
}

// Calls `use(folder, name)` with the folder whose links resolving `path`
// needs and the name kept below it; false when the path has no folder. A
// normal path's folder is the text before its last slash, taken without
// building it.
template <class Use>
bool split_last(const std::string& path, Use use) {
  if (path_is_normal(path)) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return false;
    const std::string_view whole = path;
    use(whole.substr(0, slash == 0 ? 1 : slash), whole.substr(slash + 1));
    return true;
  }
  const auto parts = path_components(path);
  if (parts.size() <= 1) return false;
  use(std::string_view(join_components(parts, parts.size() - 1)), parts.back());
  return true;
}

// resolve_parents for many paths at one moment: the operations of a plan
// share their folders. Every folder is noted first, then all are resolved
// at once, each once; looking a path up afterwards changes nothing, so many
// threads may do it together.
class ParentResolver {
 public:
  void note(const std::string& path) {
    split_last(path, [&](std::string_view folder, std::string_view) {
      if (folders_.find(folder) == folders_.end()) folders_.emplace(std::string(folder), Folder());
    });
  }
  void resolve_noted() {
    std::vector<std::pair<const std::string, Folder>*> todo;
    todo.reserve(folders_.size());
    for (auto& entry : folders_) todo.push_back(&entry);
    for_each_index(todo.size(), [&](size_t i) {
      todo[i]->second.resolved = resolve_existing(todo[i]->first, &todo[i]->second.exists);
    });
  }
  // A path whose folder was not noted is resolved here and now.
  std::string operator()(const std::string& path) const {
    std::string out;
    if (!split_last(path, [&](std::string_view folder, std::string_view name) {
          const auto it = folders_.find(folder);
          out = path_join(it != folders_.end() ? it->second.resolved : resolve_existing(std::string(folder)), name);
        }))
      return path;
    return out;
  }
  // False only when the folder that would hold the path was noted and did not
  // exist then (links followed): nothing can lie at the path. A path whose
  // folder was not noted may be there.
  bool may_exist(const std::string& path) const {
    bool may = true;
    split_last(path, [&](std::string_view folder, std::string_view) {
      const auto it = folders_.find(folder);
      may = it == folders_.end() || it->second.exists;
    });
    return may;
  }

 private:
  struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Folder {
    std::string resolved;
    bool exists = true;
  };
  std::unordered_map<std::string, Folder, ViewHash, std::equal_to<>> folders_;
};

}  // namespace sk
