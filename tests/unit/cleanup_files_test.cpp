// pending.json and history.json: their reading rules, the two commands that
// read them, and how they are written.
#include <gtest/gtest.h>

#include "cleanup_fixture.hpp"
#include "src/cleanup/stored_files.hpp"
#include "src/cleanup/journal.hpp"
#include "src/cleanup/undo_policy.hpp"
#include "src/scan/scan_cache.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// The keys stand in the order to_json writes them and without white space, because the round trip
// in ReadingRules compares whole strings. It has no holding_id, so it also shows that a record
// without one is readable and is written back without a null in its place.
const std::string kPending =
    R"({"session":{"dir":"/d/sessions/7","holding":"/h/Sweepkin Holding/waiting for your OK 7"},)"
    R"("moved":3,"held":12,"roots":["/h/Desktop"],"started":7})";

// Builds the value only; nothing is made on disk. The started second ends both folder names, so
// records with different seconds don't share a folder: 100 gives sessions/100 and "waiting for
// your OK 100". The count of moved items is 1 unless the test changes it.
Pending pending_at(const CleanupHarness& h, uint64_t started, uint64_t held = 0) {
  const std::string s = std::to_string(started);
  return Pending{{h.data_dir() + "/sessions/" + s, h.at("Sweepkin Holding/waiting for your OK " + s)},
                 1,
                 held,
                 {h.at("Desktop")},
                 started};
}

// A session folder whose journal holds the given steps.
void journal_with(const CleanupHarness& h, const Pending& p, std::vector<Step> steps) {
  fs::create_directories(p.session.dir);
  // Creating the journal is enough to leave one behind, so an empty list of steps gives an empty
  // journal, which is not the same as a missing one. The cast is sound because the harnesses
  // passed in are not const objects themselves.
  Journal j = Journal::create(p.session.dir, const_cast<CleanupHarness&>(h).platform());
  for (Step s : steps) j.append(Entry::make(s));
}

}  // namespace

TEST(PendingFile, ReadingRules) {
  struct {
    const char* name;
    std::string text;
    bool readable;
  } cases[] = {
      {"as written", kPending, true},
      {"keys in another order, an extra key, white space around",
       " \n"
       R"({"started":7,"extra":{"a":[1]},"roots":[],"held":0,"moved":0,)"
       R"("session":{"holding":"/h","dir":"/d"}})"
       "\n",
       true},
      {"started missing", R"({"session":{"dir":"/d","holding":"/h"},"moved":0,"held":0,"roots":[]})", false},
      {"started negative", R"({"session":{"dir":"/d","holding":"/h"},"moved":0,"held":0,"roots":[],"started":-1})",
       false},
      {"a count as a fraction",
       R"({"session":{"dir":"/d","holding":"/h"},"moved":1.0,"held":0,"roots":[],"started":1})", false},
      {"a key given twice",
       R"({"session":{"dir":"/d","holding":"/h"},"moved":0,"moved":0,"held":0,"roots":[],"started":1})", false},
      {"a root that is not a string",
       R"({"session":{"dir":"/d","holding":"/h"},"moved":0,"held":0,"roots":[1],"started":1})", false},
      {"holding missing", R"({"session":{"dir":"/d"},"moved":0,"held":0,"roots":[],"started":1})", false},
      {"something after the object", kPending + " x", false},
      {"empty", "", false},
      // Any other path would be taken relative to wherever the process runs.
      {"an empty session folder", R"({"session":{"dir":"","holding":"/h"},"moved":0,"held":0,"roots":[],"started":1})",
       false},
      {"a relative holding folder",
       R"({"session":{"dir":"/d","holding":"h"},"moved":0,"held":0,"roots":[],"started":1})", false},
      {"a relative root",
       R"({"session":{"dir":"/d","holding":"/h"},"moved":0,"held":0,"roots":["Desktop"],"started":1})", false},
      {"a root holding a NUL",
       R"({"session":{"dir":"/d","holding":"/h"},"moved":0,"held":0,"roots":["/a\u0000b"],"started":1})", false},
      {"the holding folder's identity without its inode",
       R"({"session":{"dir":"/d","holding":"/h","holding_id":{"dev":1}},"moved":0,"held":0,"roots":[],"started":1})",
       false},
  };
  // EXPECT keeps the loop going after a mismatch, and the name tells which rule broke.
  for (const auto& c : cases) EXPECT_EQ(read_pending_text(c.text).has_value(), c.readable) << c.name;
  const auto p = read_pending_text(kPending);
  ASSERT_TRUE(p);
  EXPECT_EQ(to_text(to_json(*p)), kPending);
  // Written since the holding folder is known by its identity, and read back.
  const std::string with_id = R"({"session":{"dir":"/d","holding":"/h","holding_id":{"dev":2049,"ino":131075}},)"
                              R"("moved":0,"held":1,"roots":[],"started":1})";
  const auto q = read_pending_text(with_id);
  ASSERT_TRUE(q);
  // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(q->session.holding_id, (FolderId{2049, 131075}));
  EXPECT_EQ(to_text(to_json(*q)), with_id);
}

TEST(HistoryFile, ReadingRules) {
  const std::string rec = R"({"pending":)" + kPending + R"(,"kept_at":9,"held":true,"undone":false})";
  // The same record twice counts as two: reading merges no duplicates.
  EXPECT_EQ(read_history_text("[" + rec + "," + rec + "]")->size(), 2u);
  EXPECT_EQ(read_history_text("[]")->size(), 0u);
  // Empty text gives no value at all, unlike "[]", which is a history with zero records.
  EXPECT_FALSE(read_history_text(""));
  EXPECT_FALSE(read_history_text(R"([{"pending":)" + kPending + R"(,"kept_at":9,"held":true}])"));
  // One bad record makes the whole text unreadable, even after a good one; the good one is not
  // returned alone.
  EXPECT_FALSE(read_history_text("[" + rec + R"(,{"held":"yes"}])"));
  const std::string relative = R"({"pending":{"session":{"dir":"sessions/7","holding":"/h"},"moved":0,"held":0,)"
                               R"("roots":[],"started":7},"kept_at":9,"held":true,"undone":false})";
  // The rule that folders must be absolute reaches the pending record nested in a history record
  // too.
  EXPECT_FALSE(read_history_text("[" + rec + "," + relative + "]"));
  EXPECT_EQ(to_text(to_json(read_history_text("[" + rec + "]")->front())), rec);
}

// A record in pending.json is not enough: the command also wants the session's journal, and that
// journal must not have ended. In the other cases tried here it answers null rather than an error.
TEST(PendingSession, AnswersOnlyAnOpenClean_up) {
  CleanupHarness h;
  EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));

  Pending p = pending_at(h, 100);
  p.moved = 0;  // as its empty journal says
  // Saved before its session folder exists, so the first question meets a record without a
  // journal.
  save_pending(h.platform(), p);
  EXPECT_EQ(h.ok("pending_session"), json::value(nullptr)) << "journal missing";
  journal_with(h, p, {});
  EXPECT_EQ(to_text(h.ok("pending_session")), to_text(to_json(p))) << "an empty journal is open";

  for (Step last : {Step::committed, Step::rolled_back}) {
    // Each ending gets its own second, and so its own session folder; the journal of one round
    // can't leak into the next.
    const Pending q = pending_at(h, last == Step::committed ? 101 : 102);
    save_pending(h.platform(), q);
    journal_with(h, q, {Step::reopened, last});
    EXPECT_EQ(h.ok("pending_session"), json::value(nullptr)) << step_tag(last);
    // Asking about a closed clean-up only reads: the file stays, although the answer is null.
    EXPECT_TRUE(exists(h.data_dir() + "/pending.json"));
  }
}

TEST(History, ItemsAndWhyTheyCannotBeUndone) {
  CleanupHarness h;
  EXPECT_EQ(to_text(h.ok("history")), "[]");
  // Through the command an empty file counts as an empty history, although read_history_text gives
  // no value for the same text.
  write_file(h.data_dir() + "/history.json", "");
  EXPECT_EQ(to_text(h.ok("history")), "[]");

  // One record for each outcome. The held counts are 12, 4, 0 and 2, and only the first record
  // will find its holding folder in the Trash.
  const Pending trashed = pending_at(h, 10, 12), gone = pending_at(h, 11, 4), nothing_held = pending_at(h, 12),
                undone = pending_at(h, 13, 2);
  // The folder in the Trash bears the last part of the holding path, here "waiting for your OK
  // 10". That is what keeps the first record free to be undone.
  fs::create_directories(h.trash_files() + "/" + fs::path(trashed.session.holding).filename().string());
  save_history(h.platform(), {Kept{trashed, 50, true, false}, Kept{gone, 51, true, false},
                              Kept{nothing_held, 52, false, false}, Kept{undone, 53, true, true}});
  // A waiting clean-up does not change what the history says.
  const Pending waiting = pending_at(h, 20);
  save_pending(h.platform(), waiting);
  journal_with(h, waiting, {});

  const json::array items = h.ok("history").as_array();
  ASSERT_EQ(items.size(), 4u);
  // Comparing the whole text pins the set of keys as well: the session's folders are left out, and
  // held is the count 12 from the pending record, not the true or false of the Kept.
  EXPECT_EQ(to_text(items[0]), R"({"started":10,"kept_at":50,"moved":1,"held":12,"roots":[")" + h.at("Desktop") +
                                   R"("],"undone":false,"blocked":null})");
  EXPECT_EQ(items[1].at("blocked"), json::value("The Trash was emptied, so the deleted items are gone"));
  // Its holding folder is missing too, but with nothing held there is nothing to look for in the
  // Trash.
  EXPECT_EQ(items[2].at("blocked"), json::value(nullptr));
  // This record's folder is also absent from the Trash, so the answer shows that having been
  // undone is reported ahead of an emptied Trash.
  EXPECT_EQ(items[3].at("blocked"), json::value("Already put back"));
}

TEST(History, WithoutHomeEveryHeldRecordIsBlockedOnTheMac) {
  auto mac = make_mac_platform("app.test");
  TempDir tmp;
  const Kept kept{Pending{{tmp / "s", tmp / "gone-holding"}, 0, 1, {}, 5}, 6, true, false};
  // HOME is unset for the rest of the test, after the platform and the temporary folder have been
  // made.
  ScopedEnv home("HOME", std::nullopt);
  // check_undo answers the reason an undo is blocked, or no value when it is allowed. With
  // value_or a missing reason fails the comparison instead of throwing.
  EXPECT_EQ(check_undo(kept, *mac).value_or(""), "The Trash was emptied, so the deleted items are gone");
  EXPECT_FALSE(check_undo(Kept{kept.pending, 6, false, false}, *mac));
}

// The journal ends with committed while pending.json is still there, which is how an interrupted
// keep looks on disk. Reading the history must finish that work: add the record, then drop
// pending.json.
TEST(History, AKeepStoppedBeforeItsRecordIsRecordedWhenTheHistoryIsRead) {
  CleanupHarness h;
  const Pending p = pending_at(h, 30, 2);
  save_pending(h.platform(), p);
  fs::create_directories(p.session.dir);
  {
    // The block destroys the journal object before the command reads the same session.
    Journal j = Journal::create(p.session.dir, h.platform());
    j.append(Entry::make_begin(h.at("x"), p.session.holding + "/home/x", true, 1));
    j.append(Entry::make_done(h.at("x"), p.session.holding + "/home/x"));
    j.append(Entry::make(Step::committed));
  }
  const json::array items = h.ok("history").as_array();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].at("started"), json::value(30));
  // No folder of that name was put into the Trash, so the new record is judged like any other.
  EXPECT_EQ(items[0].at("blocked"), json::value("The Trash was emptied, so the deleted items are gone"));
  EXPECT_FALSE(exists(h.data_dir() + "/pending.json"));
  EXPECT_EQ(load_history(h.platform()).front().held, true);
  // A second reading must not add the record again.
  EXPECT_EQ(h.ok("history").as_array().size(), 1u) << "recorded once";
}

TEST(HistoryFile, WrittenWholeInOneStepAndAnUnreadableOneIsMovedAside) {
  CleanupHarness h;
  // Cut off in the middle, so it can't be parsed; saving must keep these bytes under another name
  // instead of overwriting them.
  write_file(h.data_dir() + "/history.json", "[{\"damaged\"");
  const Kept k{pending_at(h, 40), 41, false, false};
  save_history(h.platform(), {k});
  EXPECT_EQ(load_history(h.platform()).size(), 1u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(h.data_dir())) names.push_back(e.path().filename().string());
  // A folder is listed in no fixed order. Sorted, the name with a space after "history" comes
  // before "history.json", because a space sorts before a dot.
  std::sort(names.begin(), names.end());
  // Exactly two names also means that no temporary file was left behind; the indexing below relies
  // on it.
  ASSERT_EQ(names.size(), 2u);
  // The prefix is 19 characters and ".json" is 5, which makes the 24. The middle is cut out of the
  // name itself, so any text there passes and only the start and the ending are checked.
  EXPECT_EQ(names[0], "history unreadable " + names[0].substr(19, names[0].size() - 24) + ".json");
  EXPECT_EQ(read_file(h.data_dir() + "/" + names[0]), "[{\"damaged\"");
  EXPECT_EQ(names[1], "history.json");

  // A readable history is replaced, and nothing else is left behind.
  save_history(h.platform(), {k, k});
  EXPECT_EQ(load_history(h.platform()).size(), 2u);
  // Still two entries: the readable history was replaced without being moved aside, and the
  // earlier damaged copy was kept.
  EXPECT_EQ(std::distance(fs::directory_iterator(h.data_dir()), fs::directory_iterator()), 2);
  save_pending(h.platform(), k.pending);
  EXPECT_FALSE(exists(h.data_dir() + "/pending.json.tmp"));
  EXPECT_EQ(read_file(h.data_dir() + "/pending.json"), to_text(to_json(k.pending)));
}

TEST(ScanCache, ClearedQuietly) {
  CleanupHarness h;
  clear_scan_cache(h.platform());  // no scans folder: nothing happens
  write_file(h.cache_dir() + "/scans/abc.json.gz", "x");
  write_file(h.cache_dir() + "/scans/def.json.gz", "y");
  write_file(h.cache_dir() + "/thumbs/t.png", "t");
  clear_scan_cache(h.platform());
  // The folder itself must survive the clearing, since is_empty throws for a path that doesn't
  // exist.
  EXPECT_TRUE(fs::is_empty(h.cache_dir() + "/scans"));
  EXPECT_TRUE(exists(h.cache_dir() + "/thumbs/t.png"));
}
