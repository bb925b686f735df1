// Reading the AI tools' answers, and the clean-up pick built on it.
#include <gtest/gtest.h>

#include "core/ai/pick.hpp"
#include "core/ai/replies.hpp"
#include "core/base/error.hpp"
#include "core/ai/reply_reader.hpp"
#include "tests/unit/ai_fixture.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// A compact description of a read Reply, or "invalid".
std::string reply_of(std::string_view answer) {
  // A refused answer comes back as an empty result with no cause, so the tables can only show that
  // a row was refused. An accepted answer with no groups gives "", which stays distinct from
  // "invalid".
  const auto r = parse_json_reply<Reply>(answer);
  if (!r) return "invalid";
  std::string s;
  for (const auto& g : r->groups) {
    // Texts are copied untrimmed and a field left out prints as nothing, so {"name":" A "} reads
    // as "[ A ||||]", with its spaces kept and the defaults visible.
    s += "[" + g.name + "|" + g.why + "|";
    for (uint64_t n : g.files) s += std::to_string(n) + ",";
    s += "|" + g.suggest + "|" + g.if_deleted + "]";
  }
  return s;
}

// Same layout as reply_of, but the numbers come from groups, and MergeReply requires that list
// where Reply lets its files be left out.
std::string merge_of(std::string_view answer) {
  const auto r = parse_json_reply<MergeReply>(answer);
  if (!r) return "invalid";
  std::string s;
  for (const auto& f : r->folders) {
    s += "[" + f.name + "|" + f.why + "|";
    for (uint64_t n : f.groups) s += std::to_string(n) + ",";
    s += "|" + f.suggest + "|" + f.if_deleted + "]";
  }
  return s;
}

// The order is summary, clean, keep, split by bars, so {"clean":[]} alone gives "||". A keep entry
// without a reason still prints its colon, as in "4:,".
std::string pick_of(std::string_view answer) {
  const auto r = parse_json_reply<PickReply>(answer);
  if (!r) return "invalid";
  std::string s = r->summary + "|";
  for (uint64_t n : r->clean) s += std::to_string(n) + ",";
  s += "|";
  for (const auto& k : r->keep) s += std::to_string(k.n) + ":" + k.why + ",";
  return s;
}

}  // namespace

// The JSON is taken from the answer's braces, so other braces in the prose can spoil it. Only name
// is required in a group, and "clusters" is a second name for "files". Unknown keys are skipped,
// yet a repeated one still refuses the whole answer. 18446744073709551615 is the largest uint64_t
// and is read exactly; one more is refused rather than wrapped.
TEST(AiReplyReader, GroupingReplies) {
  struct Case {
    std::string answer;
    std::string want;
  } cases[] = {
      {R"({"groups":[{"name":"Taxes","why":"w","files":[1,2],"suggest":"keep","if_deleted":"d"}]})",
       "[Taxes|w|1,2,|keep|d]"},
      // Prose and code fences around the object.
      {"Sure! Here it is:\n```json\n{\"groups\":[{\"name\":\" A \"}]}\n```\nHope that helps.", "[ A ||||]"},
      {R"({"groups":[]})", ""},
      {"{\"groups\":[{\"name\":\"x\",\"clusters\":[3]}]} \n\t", "[x||3,||]"},
      {R"({"groups":[{"name":"x","files":[0,99,18446744073709551615]}],"note":{"a":[null,1.5,-2]}})",
       "[x||0,99,18446744073709551615,||]"},
      // Positional records with their trailing defaults.
      {R"({"groups":[["P","why",[4]],["Q"]]})", "[P|why|4,||][Q||||]"},
      {R"({"groups":[["P","w",[1],"s","d"]]})", "[P|w|1,|s|d]"},
      {R"({"groups":[[]]})", "invalid"},
      {R"({"groups":[["P","w",[1],"s","d","extra"]]})", "invalid"},
      // Escapes decode; a surrogate pair becomes one character.
      {R"({"groups":[{"name":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/"}]})",
       "[caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\" \\ /||||]"},
      {R"({"groups":[{"name":"\ud83d"}]})", "invalid"},
      {R"({"groups":[{"name":"\ude00"}]})", "invalid"},
      {"{\"groups\":[{\"name\":\"a\tb\"}]}", "invalid"},  // a raw control character
      // Braces in the wrong places.
      {"no braces at all", "invalid"},
      {"} backwards {", "invalid"},
      {"I think {this} is it: {\"groups\":[]}", "invalid"},
      {"{\"groups\":[]} and {that}", "invalid"},
      {R"({"groups":[]}{"groups":[]})", "invalid"},
      {"{\"groups\":[]", "invalid"},
      // Keys given twice, also under the two names of one field.
      {R"({"groups":[],"groups":[]})", "invalid"},
      {R"({"groups":[{"name":"a","name":"b"}]})", "invalid"},
      {R"({"groups":[{"name":"a","files":[1],"clusters":[2]}]})", "invalid"},
      {R"({"groups":[{"name":"a","x":1,"x":2}]})", "invalid"},
      // Values of the wrong kind.
      {R"({"groups":[{"name":"a","files":[-1]}]})", "invalid"},
      {R"({"groups":[{"name":"a","files":[-0]}]})", "invalid"},
      {R"({"groups":[{"name":"a","files":[1.0]}]})", "invalid"},
      {R"({"groups":[{"name":"a","files":[1e2]}]})", "invalid"},
      {R"({"groups":[{"name":"a","files":["1"]}]})", "invalid"},
      {R"({"groups":[{"name":"a","files":[18446744073709551616]}]})", "invalid"},
      {R"({"groups":[{"name":"a","files":null}]})", "invalid"},
      {R"({"groups":[{"name":"a","files":"1,2"}]})", "invalid"},
      {R"({"groups":[{"name":"a","why":null}]})", "invalid"},
      {R"({"groups":[{"why":"no name"}]})", "invalid"},
      {R"({"groups":{}})", "invalid"},
      {R"({"folders":[]})", "invalid"},
      // Malformed JSON inside the span.
      {R"({"groups":[01]})", "invalid"},
      {R"({"groups":[1,]})", "invalid"},
      {R"({'groups':[]})", "invalid"},
      {R"({"groups":[],})", "invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_of(c.answer), c.want) << c.answer;
}

TEST(AiReplyReader, NestingIsLimited) {
  // The arrays sit under a key that Reply doesn't know, so this tests the depth limit on values
  // that are skipped. With the outer object, the text is depth + 1 levels deep.
  auto nested = [](size_t depth) {
    return "{\"groups\":[],\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  // An empty text means accepted with no groups. Together with the next check this needs kMaxDepth
  // to be above 100.
  EXPECT_EQ(reply_of(nested(100)), "");
  EXPECT_EQ(reply_of(nested(reply_json::kMaxDepth)), "invalid");
  // Far beyond any limit: refused without exhausting the stack.
  EXPECT_EQ(reply_of(nested(1000000)), "invalid");
}

// Positional folders are name, why, groups, then two optional texts. ["N","w"] is refused because
// the required groups would be third, while three or five entries are read. The second row fails
// only for its extra closing brace, which falls inside the text taken as JSON.
TEST(AiReplyReader, MergeReplies) {
  struct Case {
    std::string answer;
    std::string want;
  } cases[] = {
      {R"({"folders":[{"name":"N","groups":[1,3]}]})", "[N||1,3,||]"},
      {R"(ok {"folders":[{"name":"N","why":"w","groups":[],"suggest":"s","if_deleted":"d","x":[]}]} })", "invalid"},
      {"Intro. {\"folders\":[[\"N\",\"w\",[2]],[\"M\",\"v\",[1],\"s\",\"d\"]]}\nThanks", "[N|w|2,||][M|v|1,|s|d]"},
      {R"({"folders":[["N","w"]]})", "invalid"},
      {R"({"folders":[{"name":"N"}]})", "invalid"},
      {R"({"folders":[{"groups":[1]}]})", "invalid"},
      {R"({"folders":[{"name":"N","groups":[1],"why":null}]})", "invalid"},
      {R"({"folders":[{"name":"N","groups":[1.5]}]})", "invalid"},
      {R"({"other":1})", "invalid"},
      // A stray "}" before the JSON does not matter; the JSON ends at the last one.
      {"a } b {\"folders\":[]}", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_of(c.answer), c.want) << c.answer;
}

// Only clean is required at the top level, and only n in a keep entry. A positional entry may be
// [4] or [3,"reason"], but neither empty nor longer than two. Numbers must be plain integers, so
// both "1" and 2.0 are refused.
TEST(AiReplyReader, PickReplies) {
  struct Case {
    std::string answer;
    std::string want;
  } cases[] = {
      {R"({"summary":"s","clean":[1,2],"keep":[{"n":3,"why":"active"}]})", "s|1,2,|3:active,"},
      {R"({"clean":[]})", "||"},
      {R"({"clean":[1],"keep":[[3,"reason"],[4],{"n":5}]})", "|1,|3:reason,4:,5:,"},
      {R"({"summary":"s"})", "invalid"},
      {R"({"clean":["1"]})", "invalid"},
      {R"({"clean":[2.0]})", "invalid"},
      {R"({"clean":[1],"keep":[{"why":"no n"}]})", "invalid"},
      {R"({"clean":[1],"keep":[[]]})", "invalid"},
      {R"({"clean":[1],"keep":[[1,"a","b"]]})", "invalid"},
      {R"({"clean":[1],"summary":5})", "invalid"},
      {R"({"clean":[1],"clean":[2]})", "invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_of(c.answer), c.want) << c.answer;
}

namespace {

// Counting starts at 1 so that a path's last part equals its line number in the prompt, and the
// size is that many million bytes: item 150 ends in /junk/150 and shows as 150 MB.
std::vector<PickItem> items_of(size_t n, const std::string& home) {
  std::vector<PickItem> items;
  for (size_t i = 1; i <= n; ++i) items.push_back({home + "/junk/" + std::to_string(i), i * 1000000, "old"});
  return items;
}

}  // namespace

TEST(AiPick, PromptBytes) {
  const std::vector<PickItem> items = {
      {"/Users/ann/Library/Caches/x", 2500000, "app cache"},
      {"/Volumes/Disk/y", 999999, "old \\ \"copy\""},
  };
  // The whole prompt is compared with the stored text, so any change of wording, spacing or size
  // format must be made there too.
  EXPECT_EQ(pick_prompt("Caches \"old\"", items, std::string("/Users/ann")), golden("ai/pick_prompt.txt"));
  // Home shown as "~" at the start only, and only when there is a home text.
  const std::vector<PickItem> odd = {{"/Users/ann", 0, "r"}, {"/x/Users/ann/y", 0, "r"}};
  // The first path is the home itself and becomes a bare "~". The second has the same text further
  // in and must stay whole.
  const std::string tail = pick_prompt("T", odd, std::string("/Users/ann"));
  EXPECT_NE(tail.find("Items (line: path \xc2\xb7 size \xc2\xb7 note):\n1: ~ \xc2\xb7 0 MB \xc2\xb7 r\n"
                      "2: /x/Users/ann/y \xc2\xb7 0 MB \xc2\xb7 r\n"),
            std::string::npos);
  EXPECT_NE(pick_prompt("T", odd, std::nullopt).find("1: /Users/ann \xc2\xb7"), std::string::npos);
  // No items: the fixed texts and the title only.
  const std::string empty = pick_prompt("T", {}, std::nullopt);
  // 42 bytes run up to and including the quote before the title, 1 is the title "T", and 444
  // follow it. A change to the fixed wording changes these counts.
  EXPECT_EQ(empty.size(), 42u + 1u + 444u);
  EXPECT_TRUE(empty.ends_with("Every line in exactly one list.\nItems (line: path \xc2\xb7 size \xc2\xb7 note):\n"));
}

TEST(AiPick, MapsLineNumbersBackToPaths) {
  ToolFolder t;
  t.install({"codex"});
  const std::string home = t.home().string();
  const std::vector<PickItem> items = items_of(151, home);
  t.scenario(
      "out Here you go: {\"summary\":\"Mostly junk.\",\"clean\":[1,2,2,0,150,151,999],"
      "\"keep\":[{\"n\":3,\"why\":\"recent\"},[2,\"both\"],{\"n\":151,\"why\":\"x\"},[0]]} Done.\n");
  const PickResult r = pick_cleanup(Provider::codex, "Junk files", items);
  const std::string j = home + "/junk/";
  // 0, 151 and 999 are dropped without failing the pick. The repeated 2 stays twice, in the tool's
  // order, so a caller can't count on distinct paths.
  EXPECT_EQ(r.clean, (std::vector<std::string>{j + "1", j + "2", j + "2", j + "150"}));
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(r.keep, (std::vector<Pair>{{j + "3", "recent"}, {j + "2", "both"}}));
  EXPECT_EQ(r.summary, "Mostly junk.");
  // 150 lines were asked about, with the home shown as "~".
  const std::string prompt = t.calls_of("codex").at(0).stdin_bytes.value();
  EXPECT_NE(prompt.find("\n150: ~/junk/150 \xc2\xb7 150 MB \xc2\xb7 old\n"), std::string::npos);
  EXPECT_EQ(prompt.find("151: "), std::string::npos);
  EXPECT_TRUE(prompt.starts_with("You help clean a computer safely. Group: \"Junk files\". Decide"));
}

TEST(AiPick, Failures) {
  ToolFolder t;
  // Nothing is installed yet. The inner catch checks the message and then throws again, because
  // EXPECT_THROW would report a failure if the exception ended there.
  EXPECT_THROW(
      {
        try {
          pick_cleanup(Provider::claude, "T", items_of(1, "/h"));
        } catch (const Failure& e) {
          EXPECT_STREQ(e.what(), "Claude is not installed");
          throw;
        }
      },
      Failure);
  t.install({"claude"});
  struct Case {
    std::string rule;
    std::string want;
  } cases[] = {
      {"out {\"summary\":\"s\"}", kNotValidJson},
      {"out {\"clean\":[1]} {\"clean\":[2]}", kNotValidJson},
      {"out nothing here", kNotValidJson},
      {"exit 1\nerr rate limited\\n", "Claude failed: rate limited"},
  };
  for (const auto& c : cases) {
    t.scenario(c.rule + "\n");
    try {
      pick_cleanup(Provider::claude, "T", items_of(2, "/h"));
      // Reached only when the pick returns normally. It records the failure without leaving the
      // test, so the remaining rows still run.
      ADD_FAILURE() << "no failure for " << c.rule;
    } catch (const Failure& e) {
      EXPECT_EQ(std::string(e.what()), c.want) << c.rule;
    }
  }
  // An empty list still asks, and an empty answer list is a result.
  t.scenario("out {\"clean\":[]}\n");
  // Only clean was answered, so summary and keep must come back empty rather than make the answer
  // invalid.
  const PickResult r = pick_cleanup(Provider::claude, "T", {});
  EXPECT_TRUE(r.clean.empty() && r.keep.empty() && r.summary.empty());
}
