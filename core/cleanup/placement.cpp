// The placement tests, in the order placement.hpp names them: the roots, the
// protected places and the app's own, then the places resolved once and the
// judgment carrying out repeats.
#include "core/cleanup/placement.hpp"

#include <dirent.h>

#include <cstring>
#include <memory>

#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/cleanup/parent_resolver.hpp"
#include "core/cleanup/protected_places.hpp"

namespace sk {

// The roots

bool inside_roots(const std::string& path, const std::vector<std::string>& roots) {
  if (has_parent_component(path)) return false;
  for (const auto& root : roots)
    if (path_strictly_inside(path, root)) return true;
  return false;
}

// The protected places and the app's own

// Places whose presence below a folder forbids moving or removing the folder,
// checked before walking it: the application's own places and the protected
// locations of the home folder.
std::vector<std::string> guarded_anchors(const OwnPlaces& own, const std::vector<std::string>& own_resolved) {
  std::vector<std::string> anchors = own_resolved;
  if (!own.home.empty()) {
    for (std::string_view entry : protected_locations) {
      const std::string place = path_join(own.home, entry);
      if (path_exists(place, false)) anchors.push_back(resolve_existing(place));
    }
  }
  return anchors;
}

// The protected place that taking the folder away would take with it, if any.
// A repository below it is no reason: the git test judges those.
// `source_is_folder`: whether the source itself (not followed) is a folder.
std::optional<std::string> protected_place_inside(const std::string& source, bool source_is_folder,
                                                  const std::string& resolved,
                                                  const std::vector<std::string>& anchors) {
  if (!source_is_folder) return std::nullopt;
  for (const auto& a : anchors)
    if (path_strictly_inside(a, resolved) && protected_location_of(a) != std::string_view(".git")) return a;
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::vector<std::string> stack{source};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    std::unique_ptr<DIR, Closer> dir(::opendir(folder.c_str()));
    if (!dir) continue;
    std::vector<std::string> parts = path_component_texts(folder);
    parts.emplace_back();
    while (const dirent* d = ::readdir(dir.get())) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      parts.back() = lossy_utf8(d->d_name);
      const auto location = protected_location_ending(parts);
      const std::string child = path_join(folder, d->d_name);
      if (location && *location != ".git") return child;
      if (location) continue;
      bool is_dir = d->d_type == DT_DIR;
      if (d->d_type == DT_UNKNOWN) is_dir = is_folder(child, false);
      if (is_dir) stack.push_back(child);
    }
  }
  return std::nullopt;
}

bool in_own_place(const std::string& path, const std::string& resolved, const OwnPlaces& own,
                  const std::vector<std::string>& own_resolved) {
  for (size_t i = 0; i < own.places.size(); ++i) {
    if (path_starts_with(path, own.places[i]) || path_starts_with(resolved, own_resolved[i])) return true;
  }
  return false;
}

// Whether a move's destination lies in one of the app's own places, its cache folder included.
bool into_own_place(const std::string& to, const std::string& to_resolved, const OwnPlaces& own,
                    const std::vector<std::string>& own_resolved, const std::string& cache_resolved) {
  if (in_own_place(to, to_resolved, own, own_resolved)) return true;
  return !own.cache.empty() && (path_starts_with(to, own.cache) || path_starts_with(to_resolved, cache_resolved));
}

// The places resolved once, and the judgment carrying out repeats

std::string resolve_parents(const std::string& path) {
  const auto parts = path_components(path);
  if (parts.size() <= 1) return path;
  const std::string parent = join_components(parts, parts.size() - 1);
  return path_join(resolve_existing(parent), parts.back());
}

ResolvedPlaces resolve_places(const std::vector<std::string>& roots, const OwnPlaces& own) {
  ResolvedPlaces out{roots, {}, own, {}, {}};
  for (const auto& r : roots) out.roots_resolved.push_back(resolve_existing(r));
  for (const auto& p : own.places) out.own_resolved.push_back(resolve_existing(p));
  if (!own.cache.empty()) out.cache_resolved = resolve_existing(own.cache);
  return out;
}

std::optional<Problem> placement_problem(const PlanOp& op, const std::string& src_resolved,
                                         const std::string& to_resolved, const ResolvedPlaces& places) {
  const OwnPlaces& own = places.own;
  const std::vector<std::string>& roots_resolved = places.roots_resolved;
  const std::vector<std::string>& own_resolved = places.own_resolved;
  if (!inside_roots(src_resolved, roots_resolved) || (op.is_move() && !inside_roots(to_resolved, roots_resolved)))
    return Problem::outside_allowed_roots;
  if (is_protected(src_resolved) || in_own_place(op.from, src_resolved, own, own_resolved)) return Problem::protected_;
  if (op.is_move() &&
      (is_protected(to_resolved) || into_own_place(op.to, to_resolved, own, own_resolved, places.cache_resolved)))
    return Problem::protected_;
  return std::nullopt;
}

}  // namespace sk
