#pragma once
// The plan a request makes against the last scan.
#include <cstdint>
#include <string>
#include <vector>

#include "core/cleanup/plan_check.hpp"

namespace sk {

struct AppState;

struct MoveIn {
  std::string from;
  std::string to;
};

struct PlanRequest {
  std::vector<MoveIn> moves;
  std::vector<std::string> removes;
  std::vector<std::string> rest_groups;
  // When not empty: the id of a style of the analysis numbered `analysis_id`,
  // whose moves the plan takes in place of `moves`, which is then empty.
  std::string style;
  uint64_t analysis_id = 0;
};

// The texts of a request whose named style the last analysis cannot give.
inline constexpr const char* kStalePlanText =
    "This plan was made from an earlier scan, which has been replaced. Go back and scan again.";
inline constexpr const char* kUnknownStyleText = "The chosen sorting is not part of the last scan.";

// The plan of a request against the last scan: the moves as given, or those of
// the named style in plan order, then per delete group its listed items
// (positions below kListedItemsPerGroup) named in `removes` and, for a
// rest group, every item it did not list. Throws "Run a scan first.",
// kStalePlanText when the named style belongs to another analysis than the
// last, kUnknownStyleText when that analysis has no style of that id.
Plan build_plan(const PlanRequest& request, const AppState& state);

}  // namespace sk
