// The organize styles as the analysis reply packs them, and plan requests that
// name a style instead of sending its moves: both must give exactly the moves
// and operations of the full form.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "cleanup_fixture.hpp"
#include "packed_reply.hpp"
#include "src/app_state.hpp"
#include "src/cleanup/carry_out.hpp"
#include "src/commands/cleanup.hpp"
#include "src/json/style_reply.hpp"
#include "src/dispatcher.hpp"
#include "src/json/values.hpp"
#include "tests/support/failure.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

json::value packed_reply(const std::vector<Style>& styles) {
  JsonWriter out;
  out.begin_object();
  write_packed_styles(out, styles);
  out.end_object();
  return json::parse(out.take());
}

Style style_of(const std::string& id, std::vector<PlanMove> plan) {
  Style s;
  s.id = id;
  s.title = id;
  s.moves = plan.size();
  s.plan = std::move(plan);
  return s;
}

}  // namespace

TEST(PackedStyles, GiveBackEveryMoveOfEveryStyle) {
  const std::vector<Style> styles = {
      // Clash names, an existing folder, one folder text under two roots, and
      // one folder reached from two roots with two texts.
      style_of("smart", {{"/h/Desktop/a.txt", "/h/Desktop/Documents/a.txt", "Documents", false},
                         {"/h/Desktop/untitled folder/a.txt", "/h/Desktop/Documents/a (2).txt", "Documents", false},
                         {"/h/Downloads/b.jpg", "/h/Downloads/images/b.jpg", "images", true},
                         {"/h/Desktop/c.jpg", "/h/Desktop/Photos/c.jpg", "Photos", false},
                         {"/h/Downloads/d.jpg", "/h/Downloads/Photos/d.jpg", "Photos", false},
                         {"/h/e", "/h/Documents/x/e", "Documents / x", false},
                         {"/h/Documents/f", "/h/Documents/x/f", "x", false},
                         {"/h/Desktop/g.tar.gz", "/h/Desktop/Archives/g.tar (2).gz", "Archives", false}}),
      // The same files in another order, one left out, and a name kept.
      style_of("type", {{"/h/Downloads/b.jpg", "/h/Downloads/Images/b.jpg", "Images", false},
                        {"/h/Desktop/a.txt", "/h/Desktop/Documents/a.txt", "Documents", false},
                        {"/h/Desktop/c.jpg", "/h/Desktop/Images/c.jpg", "Images", false},
                        {"/h/new.txt", "/h/Documents/new.txt", "Documents", false}}),
      style_of("type_year", {}),
      // A target without a folder cannot be put together again: written whole.
      style_of("date", {{"/h/Desktop/a.txt", "a.txt", "2024", false}, {"/h/x", "/x", "x", false}}),
      // A source without a folder, and a target at the top.
      style_of("ai", {{"x", "/x", "x", false}}),
  };
  const json::value reply = packed_reply(styles);
  const std::vector<std::string> files = files_of(reply);
  // Every source once, in the order first met, each folder once.
  EXPECT_EQ(files, (std::vector<std::string>{"/h/Desktop/a.txt", "/h/Desktop/untitled folder/a.txt",
                                             "/h/Downloads/b.jpg", "/h/Desktop/c.jpg", "/h/Downloads/d.jpg", "/h/e",
                                             "/h/Documents/f", "/h/Desktop/g.tar.gz", "/h/new.txt", "x"}));
  EXPECT_EQ(to_text(reply.at("plan_files").at("dirs")),
            R"(["/h/Desktop","/h/Desktop/untitled folder","/h/Downloads","/h","/h/Documents",null])");

  const json::array& written = reply.at("styles").as_array();
  ASSERT_EQ(written.size(), styles.size());
  for (size_t i = 0; i < styles.size(); ++i) {
    SCOPED_TRACE(styles[i].id);
    EXPECT_EQ(text_of(written[i].at("id")), styles[i].id);
    EXPECT_EQ(written[i].at("moves").to_number<uint64_t>(), styles[i].moves);
    EXPECT_TRUE(same(unpack(written[i], files), styles[i].plan));
  }
  // Only a name the planner changed travels; the folders travel once each.
  EXPECT_EQ(to_text(written[0].at("packed_plan").at("names")), R"([[1,"a (2).txt"],[7,"g.tar (2).gz"]])");
  EXPECT_EQ(written[0].at("packed_plan").at("targets").as_array().size(), 7u);
  EXPECT_EQ(written[1].at("packed_plan").at("targets").as_array().size(), 4u);
  EXPECT_FALSE(written[3].as_object().contains("packed_plan"));
  EXPECT_EQ(to_text(written[4].at("packed_plan")),
            R"({"targets":[{"dir":"","folder":"x","into_existing":false}],"moves":"9 0","names":[]})");
}

TEST(PackedStyles, TheAiStyleAloneGivesBackEveryMove) {
  const std::vector<PlanMove> clashes = {
      {"/h/Desktop/a.txt", "/h/Desktop/Trip/a.txt", "Trip", false},
      {"/h/Desktop/untitled folder/a.txt", "/h/Desktop/Trip/a (2).txt", "Trip", false},
      {"/h/Downloads/b.jpg", "/h/Downloads/Taxes/b.jpg", "Taxes", true},
      {"/h/Desktop/c.pdf", "/h/Desktop/Taxes/c.pdf", "Taxes", false},
      {"x", "/x", "x", false}};
  struct Case {
    const char* what;
    std::vector<PlanMove> plan;
    uint64_t analysis_id;
    bool packed;
  } cases[] = {
      {"clash names, an existing folder, one label under two roots", clashes, 7, true},
      {"not held", clashes, 0, true},
      {"a target without a folder", {{"/h/a.txt", "a.txt", "T", false}}, 7, false},
      {"no moves", {}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Style s = style_of("ai", c.plan);
    s.folders = {{"Trip", 2, 10, {"a.txt", "a.txt"}, "why", "keep", "", false}};
    const json::value reply = json::parse(packed_style_json(s, c.analysis_id));
    json::object head = reply.as_object();
    EXPECT_EQ(head.contains("packed_plan"), c.packed);
    EXPECT_EQ(head.contains("plan_files"), c.packed);
    EXPECT_TRUE(same(unpack(reply, c.packed ? files_of(reply) : std::vector<std::string>{}), c.plan));
    if (c.analysis_id == 0)
      EXPECT_FALSE(head.contains("analysis_id"));
    else
      EXPECT_EQ(head.at("analysis_id").to_number<uint64_t>(), c.analysis_id);
    // Apart from how the moves travel, the whole form's keys and values.
    for (const char* k : {"packed_plan", "plan_files", "analysis_id", "plan"}) head.erase(k);
    json::object whole = json::parse(style_json(s)).as_object();
    whole.erase("plan");
    EXPECT_EQ(json::value(head), json::value(whole));
  }
  EXPECT_EQ(failure_of([] {
              packed_style_json(style_of("ai", {{"/h/\xff.txt", "/h/T/\xff.txt", "T", false}}), 1);
            }),
            "path contains invalid UTF-8 characters");
}

// The rule styles say where each move's file stands in the one list they were
// planned from; the reply numbers files by it only where every move's path
// agrees with the file first given that place, and by path otherwise.
TEST(PackedStyles, NumberFilesByTheirPlannedPlaceOnlyWhereThePathsAgree) {
  const auto placed = [](const std::string& id, std::vector<std::pair<const char*, uint32_t>> moves) {
    std::vector<PlanMove> plan;
    std::vector<uint32_t> sources;
    for (const auto& [from, at] : moves) {
      plan.push_back({from, std::string("/h/T/") + (std::strrchr(from, '/') + 1), "T", false});
      sources.push_back(at);
    }
    Style s = style_of(id, std::move(plan));
    s.sources = std::move(sources);
    return s;
  };
  Style unplaced = placed("ai", {{"/h/D/c", 2}});
  unplaced.sources.clear();
  struct Case {
    const char* what;
    std::vector<Style> styles;
    std::vector<std::string> files;
  } cases[] = {
      {"places agree",
       {placed("smart", {{"/h/D/a", 0}, {"/h/D/b", 1}}), placed("type", {{"/h/D/b", 1}, {"/h/D/c", 2}})},
       {"/h/D/a", "/h/D/b", "/h/D/c"}},
      {"one place, two paths",
       {placed("smart", {{"/h/D/a", 0}, {"/h/D/b", 1}}), placed("type", {{"/h/D/z", 1}, {"/h/D/a", 0}})},
       {"/h/D/a", "/h/D/b", "/h/D/z"}},
      {"one path, two places",
       {placed("smart", {{"/h/D/a", 0}}), placed("type", {{"/h/D/a", 3}, {"/h/D/b", 0}})},
       {"/h/D/a", "/h/D/b"}},
      {"a style without places", {placed("smart", {{"/h/D/a", 0}}), unplaced}, {"/h/D/a", "/h/D/c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json::value reply = packed_reply(c.styles);
    const std::vector<std::string> files = files_of(reply);
    EXPECT_EQ(files, c.files);
    const json::array& written = reply.at("styles").as_array();
    for (size_t i = 0; i < c.styles.size(); ++i) EXPECT_TRUE(same(unpack(written.at(i), files), c.styles[i].plan));
  }
}

TEST(PackedStyles, InvalidUtf8FailsAsTheFullFormDoes) {
  for (const PlanMove& m :
       {PlanMove{"/h/\xff.txt", "/h/T/\xff.txt", "T", false}, PlanMove{"/h/a.txt", "/h/\xff/a.txt", "T", false},
        PlanMove{"/h/a.txt", "/h/T/a \xff.txt", "T", false}}) {
    JsonWriter out;
    out.begin_object();
    EXPECT_EQ(failure_of([&] { write_packed_styles(out, {style_of("type", {m})}); }),
              "path contains invalid UTF-8 characters");
  }
}

namespace {

// A home with loose files for every style: two roots, files from generic
// folders whose names clash, an existing folder of the person's, old and new
// files, and junk to remove beside them.
void make_loose_home(CleanupHarness& h) {
  for (const char* f : {"Desktop/a.txt", "Desktop/untitled folder/a.txt", "Desktop/New Folder 2/a.txt",
                        "Desktop/IMG_0001.jpg", "Desktop/Screenshot 2024-01-02.png", "Downloads/b.jpg",
                        "Downloads/report.pdf", "Downloads/setup.dmg", "Documents/notes.md", "Documents/x.tar.gz"})
    write_file(h.at(f), f);
  write_file(h.at("Downloads/images/old.jpg"), "mine");
  write_file(h.at("Desktop/.DS_Store"), "junk");
  write_file(h.at("Downloads/.DS_Store"), "junk");
  set_mtime(h.at("Desktop/a.txt"), 1'600'000'000);
  set_mtime(h.at("Downloads/b.jpg"), 1'700'000'000);
}

json::value named_request(const std::string& style, uint64_t id, const std::vector<std::string>& removes = {}) {
  json::value r = plan_request({}, removes);
  r.as_object()["style"] = style;
  r.as_object()["analysisId"] = id;
  return r;
}

json::value moves_request(const std::vector<PlanMove>& plan, const std::vector<std::string>& removes = {}) {
  std::vector<std::pair<std::string, std::string>> moves;
  for (const PlanMove& m : plan) moves.emplace_back(m.from, m.to);
  return plan_request(moves, removes);
}

std::vector<std::string> ops_of(const Plan& p) {
  std::vector<std::string> out;
  for (const PlanOp& op : p.ops) out.push_back((op.is_move() ? "move " : "remove ") + op.from + " -> " + op.to);
  return out;
}

PlanRequest request_of(const json::value& args, const std::string& cmd = "check_plan") {
  return read_plan_request(Args(cmd, args));
}

}  // namespace

TEST(StyleNamedPlan, GivesTheOperationsAndFindingsOfTheSentMoves) {
  CleanupHarness h;
  make_loose_home(h);
  const json::value a = h.ok("analyze_system");
  const uint64_t id = a.at("analysis_id").to_number<uint64_t>();
  EXPECT_GT(id, 0u);
  std::vector<std::string> junk;
  for (const auto& g : a.at("delete").as_array())
    for (const auto& i : g.at("items").as_array()) junk.push_back(text_of(i.at("path")));
  ASSERT_EQ(junk.size(), 2u);

  const std::shared_ptr<const HeldStyles> held = h.state().styles.get();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->analysis_id, id);
  const json::array& styles = a.at("styles").as_array();
  ASSERT_EQ(styles.size(), 4u);
  for (size_t i = 0; i < styles.size(); ++i) {
    const std::string sid = text_of(styles[i].at("id"));
    SCOPED_TRACE(sid);
    // The page's reading of the reply is the plan the back end holds.
    const std::vector<PlanMove> plan = unpack(styles[i], files_of(a));
    EXPECT_TRUE(same(plan, style_plan(held->styles.at(i))));
    EXPECT_FALSE(plan.empty());
    // Named or sent, the same operations in the same order, so the findings'
    // numbers point at the same items.
    const Plan named = build_plan(request_of(named_request(sid, id, junk)), h.state());
    const Plan sent = build_plan(request_of(moves_request(plan, junk)), h.state());
    EXPECT_EQ(ops_of(named), ops_of(sent));
    EXPECT_EQ(named.ops.size(), plan.size() + junk.size());
    EXPECT_EQ(to_text(h.ok("check_plan", named_request(sid, id, junk))),
              to_text(h.ok("check_plan", moves_request(plan, junk))));
  }
  // The clash names made by the planner are carried out as planned.
  const std::vector<PlanMove> type = unpack(styles[1], files_of(a));
  const json::value out = h.ok("try_plan", named_request("type", id));
  EXPECT_EQ(out.at("pending").at("moved").to_number<uint64_t>(), type.size());
  for (const PlanMove& m : type) EXPECT_TRUE(exists(m.to) && !exists(m.from)) << m.from << " -> " << m.to;
}

TEST(StyleNamedPlan, RefusesAStyleThatTheLastAnalysisCannotGive) {
  CleanupHarness h;
  make_loose_home(h);
  EXPECT_EQ(h.err("check_plan", named_request("type", 1)), "Run a scan first.");
  const uint64_t first = h.ok("analyze_system").at("analysis_id").to_number<uint64_t>();
  const uint64_t second = h.ok("analyze_system").at("analysis_id").to_number<uint64_t>();
  EXPECT_GT(second, first);
  for (const char* cmd : {"check_plan", "try_plan"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(h.err(cmd, named_request("type", first)), kStalePlanText);
    EXPECT_EQ(h.err(cmd, named_request("type", second + 1)), kStalePlanText);
    EXPECT_EQ(h.err(cmd, named_request("ai", second)), kUnknownStyleText);
  }
  EXPECT_FALSE(exists(h.data_dir() + "/sessions"));
  EXPECT_TRUE(exists(h.at("Desktop/a.txt")));

  const std::string pre = "invalid args `";
  json::value with_moves = moves_request({{"/h/a", "/h/b", "", false}});
  with_moves.as_object()["style"] = "type";
  with_moves.as_object()["analysisId"] = second;
  EXPECT_EQ(h.err("check_plan", with_moves),
            pre + "moves` for command `check_plan`: a request that names a style sends no moves");
  json::value no_id = plan_request({});
  no_id.as_object()["style"] = "type";
  EXPECT_EQ(h.err("try_plan", no_id),
            pre + "analysisId` for command `try_plan`: command try_plan missing required key analysisId");
  json::value empty_style = named_request("", second);
  EXPECT_EQ(h.err("check_plan", empty_style), pre + "style` for command `check_plan`: an empty style id");
  // A null style is none: the moves as sent.
  json::value null_style = plan_request({});
  null_style.as_object()["style"] = nullptr;
  EXPECT_EQ(h.ok("check_plan", null_style).at("ops").to_number<uint64_t>(), 0u);
}

// A style kept by where its moves go is packed and previewed exactly as the
// same moves written out one by one, also where a root ends in "/" and is the
// label's folder itself, and where names clash.
TEST(PackedStyles, MovesKeptByWhereTheyGoPackAsTheirFullForm) {
  const std::vector<FileEntry> files{{"/x/Images/sub/a.png", 10, 1689000000},
                                     {"/x/Images/c/a.png", 20, 1689000000},
                                     {"/x/Images/sub/b.txt", 30, 1600000000},
                                     {"/x/Images/d.png", 40, 1689000000}};
  std::vector<const FileEntry*> input;
  for (const FileEntry& f : files) input.push_back(&f);
  for (const std::vector<std::string>& roots :
       std::vector<std::vector<std::string>>{{"/x/Images/"}, {"/x/Images"}, {"/x/"}}) {
    const std::vector<Style> placed = rule_styles(input, roots, {});
    std::vector<Style> plain;
    for (const Style& s : placed) {
      ASSERT_TRUE(s.placed.files);
      Style p = style_of(s.id, style_plan(s));
      p.title = s.title;
      p.blurb = s.blurb;
      std::vector<uint64_t> sizes;
      for (uint32_t k : s.sources) sizes.push_back(files[k].size);
      p.folders = plan_previews(p.plan, sizes);
      plain.push_back(std::move(p));
    }
    for (size_t i = 0; i < placed.size(); ++i) {
      EXPECT_EQ(packed_style_json(placed[i], 0), packed_style_json(plain[i], 0)) << roots[0] << " " << placed[i].id;
      EXPECT_EQ(style_json(placed[i]), style_json(plain[i])) << roots[0] << " " << placed[i].id;
    }
  }
}
