/*
 * Turns a request into one ordered list of operations, moves first and removals after them, using
 * the scan root, styles and delete groups held in the shared state. Removals are picked by walking
 * the delete groups, so a requested path that no group lists adds nothing and raises no error.
 */
#include "src/cleanup/plan_request.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include "core/analyze/analysis.hpp"
#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "src/app_state.hpp"

namespace sk {

Plan build_plan(const PlanRequest& request, const AppState& state) {
  const std::string root = state.scan_root.get();
  if (root.empty()) throw Failure("Run a scan first.");
  Plan plan;
  for (const auto& m : request.moves) plan.ops.push_back(PlanOp::make_move(m.from, m.to));
  if (!request.style.empty()) {
    const std::shared_ptr<const HeldStyles> held = state.styles.get();
    if (!held || held->analysis_id != request.analysis_id) throw Failure(kStalePlanText);
    const auto style =
        std::find_if(held->styles.begin(), held->styles.end(), [&](const Style& s) { return s.id == request.style; });
    // `held` shares ownership of the styles, so `style` stays valid while its moves are copied.
    if (style == held->styles.end()) throw Failure(kUnknownStyleText);
    plan.ops.reserve(style->moves);
    for_each_move(*style, [&](std::string_view from, std::string_view to, std::string_view, bool) {
      plan.ops.push_back(PlanOp::make_move(std::string(from), std::string(to)));
    });
  }
  // Both sides are compared by `path_key`. An item's position decides which test applies: with a
  // listing limit of 3, items 0 to 2 need a match in `removes`, while items from 3 on come only
  // with their rest group.
  std::set<std::string> wanted;
  for (const auto& r : request.removes) wanted.insert(path_key(r));
  const std::set<std::string> rest(request.rest_groups.begin(), request.rest_groups.end());
  state.delete_groups.with([&](const std::vector<DeleteGroup>& groups) {
    for (const auto& g : groups) {
      const bool rest_group = rest.count(g.id) != 0;
      for (size_t k = 0; k < g.items.size(); ++k) {
        const std::string& p = g.items[k].path;
        if ((rest_group && k >= kListedItemsPerGroup) ||
            (k < kListedItemsPerGroup && !wanted.empty() && wanted.count(path_key(p)) != 0))
          plan.ops.push_back(PlanOp::make_remove(p, g.items[k].witness));
      }
    }
    return 0;
  });
  // The same root that passed the empty check above, not a second read of the state.
  plan.roots = {root};
  return plan;
}

}  // namespace sk
