// The numbering of a plan's operations, which the page shares with the back
// end: a check's finding names its operation by index only, so both sides must
// give each index the same source. The page's own test (ui/src/lib/review.test.ts)
// reads the same golden request and expected list.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "src/app_state.hpp"
#include "src/cleanup/carry_out.hpp"
#include "src/commands/cleanup.hpp"
#include "src/dispatcher.hpp"
#include "src/json/analysis_reply.hpp"
#include "src/json/values.hpp"
#include "tests/support/files.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

const std::string kGolden = std::string(SWEEPKIN_GOLDEN_DIR) + "/plan/";

std::vector<std::string> texts(const json::value& v) {
  std::vector<std::string> out;
  for (const auto& t : v.as_array()) out.emplace_back(t.as_string());
  return out;
}

}  // namespace

TEST(PlanNumbering, GivesEachIndexTheSourceThePageNumbersItWith) {
  const json::value golden = json::parse(read_file(kGolden + "request.json"));
  // The state the analysis left: every item a group holds, the listed ones
  // (those its reply lists) first.
  AppState state;
  state.scan_root.set(std::string(golden.at("root").as_string()));
  std::vector<DeleteGroup> groups;
  std::set<std::string> listed;
  for (const auto& g : golden.at("delete").as_array()) {
    const std::vector<std::string> shown = texts(g.at("listed"));
    const std::vector<std::string> beyond = texts(g.at("unlisted"));
    // Items beyond the list stand only past a full list, as the reply cuts it.
    if (!beyond.empty()) {
      ASSERT_EQ(shown.size(), kReplyItemsPerGroup);
    }
    DeleteGroup group;
    group.id = std::string(g.at("id").as_string());
    for (const auto* part : {&shown, &beyond})
      for (const auto& p : *part) group.items.push_back(DeleteItem{p, 0, 0, group.id, "", {}});
    group.count = group.items.size();
    listed.insert(shown.begin(), shown.end());
    groups.push_back(std::move(group));
  }
  state.delete_groups.set(std::move(groups));

  const Plan plan = build_plan(read_plan_request(Args("check_plan", golden.at("request"))), state);
  std::ostringstream sources;
  for (const PlanOp& op : plan.ops)
    sources << (op.is_move() ? "move " : listed.count(op.from) != 0 ? "remove " : "unlisted ") << op.from << "\n";
  EXPECT_EQ(sources.str(), read_file(kGolden + "sources.txt"));
}
