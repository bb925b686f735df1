#pragma once
// Where an operation's paths lie, judged from the paths and the app's own
// places: the plan check's placement tests, which carrying out asks again per
// item (`placement_problem` and the rest of that family in plan_check.hpp).
// Divisions, in placement.cpp's order: the roots (`inside_roots`); the
// protected places and the app's own (`guarded_anchors`,
// `protected_place_inside`, `in_own_place`, `into_own_place`); the places
// resolved once and the judgment carrying out repeats (`resolve_parents`,
// `resolve_places`, `placement_problem`).
#include <optional>
#include <string>
#include <vector>

#include "core/base/text.hpp"
#include "core/cleanup/plan_check.hpp"

namespace sk {

// The text form of a path for a finding.
inline std::string text_of(const std::string& path) { return lossy_utf8(path); }

// Places whose presence below a folder forbids moving or removing the folder,
// checked before walking it: the application's own places and the protected
// locations of the home folder.
std::vector<std::string> guarded_anchors(const OwnPlaces& own, const std::vector<std::string>& own_resolved);

// The protected place that taking the folder away would take with it, if any.
// `source_is_folder`: whether the source itself (not followed) is a folder.
std::optional<std::string> protected_place_inside(const std::string& source, bool source_is_folder,
                                                  const std::string& resolved, const std::vector<std::string>& anchors);

// Whether a path, as written or resolved, lies in one of the app's own places.
bool in_own_place(const std::string& path, const std::string& resolved, const OwnPlaces& own,
                  const std::vector<std::string>& own_resolved);

// Whether a move's destination lies in one of the app's own places, its cache folder included.
bool into_own_place(const std::string& to, const std::string& to_resolved, const OwnPlaces& own,
                    const std::vector<std::string>& own_resolved, const std::string& cache_resolved);

}  // namespace sk
