// A path holding a NUL byte would be cut short by every system call; each
// command that takes a path refuses it in words instead.
#include <gtest/gtest.h>

#include "cleanup_fixture.hpp"

using namespace sk;
using namespace sk::testing;

TEST(NulPaths, EveryCommandRefusesThemInWords) {
  CleanupHarness h;
  write_file(h.at("Docs/a"), "a");
  h.scanned();
  const std::string nul = h.at("Docs") + std::string("\0/x", 3);
  // A move may also come as a pair, `[from, to]`.
  const auto pair_form = [](const std::string& from, const std::string& to) {
    // Pushed, not braced: one braced array inside another is taken as its copy
    // by some compilers, which would send the pair as the list of moves.
    json::array moves;
    moves.push_back(json::array{json::string(from), json::string(to)});
    return json::object{{"moves", moves}, {"removes", json::array{}}, {"restGroups", json::array{}}};
  };
  const json::value item = json::object{{"path", nul}, {"size", 1}, {"reason", "r"}};
  const struct {
    const char* cmd;
    json::value args;
  } cases[] = {
      {"analyze_folder", json::object{{"path", nul}}},
      {"folder_children", json::object{{"path", nul}}},
      {"quick_look", json::object{{"path", nul}}},
      {"thumbnail", json::object{{"path", nul}}},
      {"check_plan", plan_request({{nul, h.at("Docs/b")}})},
      {"check_plan", plan_request({{h.at("Docs/a"), nul}})},
      {"check_plan", pair_form(nul, h.at("Docs/b"))},
      {"check_plan", pair_form(h.at("Docs/a"), nul)},
      {"try_plan", plan_request({}, {nul})},
      {"ai_pick", json::object{{"provider", "claude"}, {"title", "Caches"}, {"items", json::array{item}}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(h.err(c.cmd, c.args), "file name contained an unexpected NUL byte") << c.cmd << " " << to_text(c.args);
  EXPECT_TRUE(exists(h.at("Docs/a")));
  EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
}
