// check_plan and try_plan through the dispatcher, on real folders.
#include <gtest/gtest.h>

#include "cleanup_fixture.hpp"
#include "core/base/crash_point.hpp"
#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "src/cleanup/carry_out.hpp"
#include "src/cleanup/journal.hpp"
#include "tests/support/mounts.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// Flattens a journal into one text line per entry, so a test can compare the whole sequence of
// steps with a single vector comparison. A mkdir entry shows its path and a begin or done entry
// shows "from -> to". Other steps appear as their bare tag, so their paths are not compared here.
std::vector<std::string> journal_lines(const std::string& session_dir) {
  std::vector<std::string> out;
  for (const auto& e : read_journal(session_dir)) {
    std::string line = step_tag(e.step);
    if (e.step == Step::mkdir) line += " " + e.path;
    if (e.step == Step::begin || e.step == Step::done) line += " " + e.from + " -> " + e.to;
    out.push_back(line);
  }
  return out;
}

// Takes the outcome of try_plan, not of check_plan: it reads pending.session.dir, and at() throws
// when a key is absent, which fails the calling test. The explicit std::string copies the text
// out, so the result may outlive the JSON value it came from.
std::string session_dir(const json::value& outcome) {
  return std::string(outcome.at("pending").at("session").at("dir").as_string());
}
std::string holding_dir(const json::value& outcome) {
  return std::string(outcome.at("pending").at("session").at("holding").as_string());
}

// check_plan's findings for the request, asked by the headless driver as an
// unprivileged user (nobody) with the harness's home and the home as the scan root.
json::value checks_as_nobody(const CleanupHarness& h, const json::value& request) {
  const std::string state = h.at("state.json");
  // The state file stands in for a scan in the other process, which shares no memory with this
  // test. It carries the scan root and no groups, so requests made this way are about moves. The
  // chmod that follows lets the unprivileged process read a file that root wrote.
  write_file(state, to_text(json::object{{"scan_root", h.home()}}));
  ::chmod(state.c_str(), 0644);
  // Root passes permission checks that stop other users, so the question has to be asked by a
  // process that has really dropped its rights. Both user and group are changed, and
  // --clear-groups drops the supplementary groups, which could otherwise still grant access to a
  // folder.
  ProcessSpec job;
  job.program = "setpriv";
  job.args = {"--reuid=65534", "--regid=65534", "--clear-groups", SWEEPKIN_INVOKE_PATH};
  // The driver reads its request from standard input as one line of JSON, hence the newline at the
  // end. The request goes in whole as args, in the same shape that plan_request builds for the
  // calls made inside this process.
  job.input = to_text(json::object{{"id", 1}, {"cmd", "check_plan"}, {"args", request}}) + "\n";
  // The home and the XDG folders are handed over explicitly, since the app's own folders and the
  // holding folder depend on them. Without them the driver would judge the paths against another
  // home than the one the harness filled.
  job.env = {"HOME=" + h.home(), "XDG_DATA_HOME=" + h.home() + "/.local/share",
             "XDG_CACHE_HOME=" + h.home() + "/.cache", "SWEEPKIN_INVOKE_STATE=" + state,
             std::string("PATH=") + std::getenv("PATH")};
  const ProcessResult r = run_process(job);
  EXPECT_TRUE(r.success()) << r.err;
  const json::value answer = json::parse(r.out);
  EXPECT_TRUE(answer.at("ok").is_object()) << r.out;
  return answer.at("ok").at("checks");
}

// check_plan finds `skipped` beforehand, and try_plan skips the same and
// carries the rest out without an error; answers try_plan's outcome.
json::value skips_what_the_check_found(CleanupHarness& h, const json::value& request, const json::array& skipped,
                                       uint64_t bytes_to_free) {
  // The check has to run first, because try_plan changes the disk and a check after it would judge
  // a different state. Both answers are compared with the same `skipped` as text, so the order of
  // the findings, their indexes and their exact wording must agree between the two commands.
  const auto check = h.ok("check_plan", request);
  EXPECT_EQ(to_text(check.at("checks")), to_text(skipped));
  EXPECT_EQ(check.at("bytes_to_free"), json::value(bytes_to_free));
  const auto out = h.ok("try_plan", request);
  EXPECT_EQ(to_text(out.at("errors")), "[]");
  EXPECT_EQ(to_text(out.at("skipped")), to_text(skipped));
  return out;
}

}  // namespace

// h.scanned() is deliberately not called here. Both commands must refuse before they write
// anything, which the absent sessions folder shows: a refused try_plan leaves no half-started
// session behind.
TEST(CheckPlan, NeedsAScan) {
  CleanupHarness h;
  write_file(h.at("a"), "a");
  for (const char* cmd : {"check_plan", "try_plan"})
    EXPECT_EQ(h.err(cmd, plan_request({{h.at("a"), h.at("b")}})), "Run a scan first.") << cmd;
  EXPECT_FALSE(exists(h.data_dir() + "/sessions"));
}

// The cases also pin the order in which arguments are read. With a bad `to` and a bad `removes`
// together, the error names `moves`; with a bad `removes` and a bad `restGroups`, it names
// `removes`. So the first bad argument in the order moves, removes, restGroups decides the
// message.
TEST(CheckPlan, ArgumentErrors) {
  CleanupHarness h;
  h.scanned();
  const std::string pre = "invalid args `moves` for command `check_plan`: ";
  struct {
    std::string args;
    std::string want;
  } cases[] = {
      {R"({"removes":[],"restGroups":[]})", pre + "command check_plan missing required key moves"},
      {R"({"moves":{},"removes":[],"restGroups":[]})", pre + "invalid type: map, expected a sequence"},
      {R"({"moves":[["a"]],"removes":[],"restGroups":[]})",
       pre + "invalid length 1, expected struct MoveIn with 2 elements"},
      {R"({"moves":[["a","b","c"]],"removes":[],"restGroups":[]})",
       pre + "invalid length 3, expected struct MoveIn with 2 elements"},
      {R"({"moves":[5],"removes":[],"restGroups":[]})", pre + "invalid type: integer `5`, expected struct MoveIn"},
      {R"({"moves":[{"from":"a"}],"removes":[],"restGroups":[]})", pre + "missing field `to`"},
      {R"({"moves":[{"from":"a","to":1}],"removes":5})", pre + "invalid type: integer `1`, expected a string"},
      {R"({"moves":[],"removes":[1],"restGroups":5})",
       "invalid args `removes` for command `check_plan`: invalid type: integer `1`, expected a string"},
      {R"({"moves":[],"removes":[]})",
       "invalid args `restGroups` for command `check_plan`: command check_plan missing required key restGroups"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.err("check_plan", json::parse(c.args)), c.want) << c.args;
  // A move given as a pair reads like the object; other keys are ignored.
  const auto r = h.ok("check_plan", json::parse(R"({"moves":[["/x/a","/x/b"],{"from":"/x/c","to":"/x/d","n":1}],)"
                                                R"("removes":[],"restGroups":[]})"));
  // The sources do not exist, yet both moves are counted: `ops` is the length of the plan as
  // built, before the check drops what cannot be done.
  EXPECT_EQ(r.at("ops"), json::value(2));
}

// Removals are looked up in the groups of the last scan rather than taken from the request as they
// stand. The group of 250 items is larger than the 200 that count as listed, so the test covers
// both ways an item enters a plan: named by its path, or through the rest of its group.
TEST(CheckPlan, BuildsThePlanFromTheLastScan) {
  CleanupHarness h;
  std::vector<std::string> big;
  for (int i = 0; i < 250; ++i) big.push_back(h.at("big/" + std::to_string(i)));
  const std::string shared = h.at("shared");
  h.scanned({group_of("cache", big), group_of("junk", {shared, h.at("j1")}), group_of("duplicate", {shared})});
  // Puts index, problem and detail into one string per finding. The index is the operation's
  // position in the plan, not in the list of findings, so operations without a finding show up as
  // gaps in the numbers.
  auto details = [&](const json::value& r) {
    std::vector<std::string> out;
    for (const auto& c : r.at("checks").as_array())
      out.push_back(std::to_string(c.at("index").as_int64()) + " " + std::string(c.at("problem").as_string()) + " " +
                    std::string(c.at("detail").as_string()));
    return out;
  };
  // Item 10 listed, item 220 only through the rest of its group.
  auto r = h.ok("check_plan", plan_request({}, {big[10], big[220], big[10] + "/"}, {"cache", "nothing"}));
  // 51 is item 10, named and listed, plus the 50 items from 200 to 249 that the rest of "cache"
  // brings in. Item 220 is among those 50 and is not added again, the second spelling of item 10
  // with a slash at the end adds nothing, and the unknown group "nothing" is passed over.
  EXPECT_EQ(r.at("ops"), json::value(51));
  auto d = details(r);
  ASSERT_EQ(d.size(), 51u);
  EXPECT_EQ(d[0], "0 source_missing " + big[10]);
  EXPECT_EQ(d[1], "1 source_missing " + big[200]);
  EXPECT_EQ(d[50], "50 source_missing " + big[249]);
  // Without the rest, an item past the listed ones is never taken.
  EXPECT_EQ(h.ok("check_plan", plan_request({}, {big[220]})).at("ops"), json::value(0));
  // Moves first, then groups in order; an item in two groups comes twice.
  write_file(shared, "s");
  write_file(h.at("m"), "m");
  // The plan is m at index 0, then shared at 1 and j1 at 2 from "junk", then shared again at 3
  // from "duplicate". j1 does not exist and the second shared is already taken, so of four
  // operations one move and one removal remain, and the single byte of shared is counted once.
  r = h.ok("check_plan", plan_request({{h.at("m"), h.at("sorted/m")}}, {shared, h.at("j1")}));
  d = details(r);
  EXPECT_EQ(r.at("ops"), json::value(4));
  EXPECT_EQ(r.at("moves"), json::value(1));
  EXPECT_EQ(r.at("removes"), json::value(1));
  EXPECT_EQ(r.at("bytes_to_free"), json::value(1));
  EXPECT_EQ(d, (std::vector<std::string>{"2 source_missing " + h.at("j1"), "3 duplicate_source " + shared}));
  // An empty request makes an empty plan.
  EXPECT_EQ(to_text(h.ok("check_plan", plan_request({}))),
            R"({"ops":0,"moves":0,"removes":0,"bytes_to_free":0,"checks":[]})");
}

// The number goes before the last dot, so "archive.tar.gz" becomes "archive.tar (2).gz". A dot at
// the start of a name begins no extension, which keeps ".profile" whole, while a dot at the end
// counts as an empty extension and stays last.
TEST(ClashNames, StemAndExtension) {
  struct {
    const char* path;
    unsigned n;
    const char* want;
  } cases[] = {
      {"/d/photo.jpg", 2, "/d/photo (2).jpg"}, {"/d/archive.tar.gz", 2, "/d/archive.tar (2).gz"},
      {"/d/Notes", 2, "/d/Notes (2)"},         {"/d/.profile", 2, "/d/.profile (2)"},
      {"/d/report.", 2, "/d/report (2)."},     {"/d/photo.jpg", 13, "/d/photo (13).jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(clash_name(c.path, c.n), c.want);
  // The place in the holding folder starts with the last name of the root the item lies under,
  // followed by its path below that root: "/Users/someone" gives "/H/someone/...". The root "/"
  // has no name to contribute, so "/etc/x" lands directly at "/H/etc/x".
  EXPECT_EQ(holding_place("/Users/someone/Library/Caches/x", {"/Users/someone"}, "/H"), "/H/someone/Library/Caches/x");
  EXPECT_EQ(holding_place("/etc/x", {"/"}, "/H"), "/H/etc/x");
}

// Two kinds of name clash are set up. The new place Pictures/photo.jpg and its first alternative
// "photo (2).jpg" are already on disk, so the photo must become "photo (3).jpg". And b.jpg and
// c.jpg ask for the same free name, so the second one clashes with what the first has just put
// there.
TEST(TryPlan, MovesIntoPlaceAndSetsAside) {
  CleanupHarness h;
  write_file(h.at("Downloads/photo.jpg"), "new photo");
  write_file(h.at("Downloads/b.jpg"), "b");
  write_file(h.at("Downloads/c.jpg"), "c");
  write_file(h.at("Pictures/photo.jpg"), "old photo");
  write_file(h.at("Pictures/photo (2).jpg"), "older photo");
  write_file(h.at("Library/Caches/app/blob"), "cache");
  write_file(h.at("Downloads/x.dmg"), "dmg");
  write_file(h.at("cache-file"), "f");
  h.scanned({group_of("cache", {h.at("Library/Caches/app"), h.at("cache-file")}),
             group_of("junk", {h.at("Downloads/x.dmg")})},
            {h.at("Downloads")});
  const auto out =
      h.ok("try_plan", plan_request({{h.at("Downloads/photo.jpg"), h.at("Pictures/photo.jpg")},
                                     {h.at("Downloads/b.jpg"), h.at("Sorted/Images/2024/same.jpg")},
                                     {h.at("Downloads/c.jpg"), h.at("Sorted/Images/2024/same.jpg")}},
                                    {h.at("Library/Caches/app"), h.at("Downloads/x.dmg"), h.at("cache-file")}));
  EXPECT_EQ(to_text(out.at("skipped")), "[]");
  EXPECT_EQ(to_text(out.at("errors")), "[]");
  EXPECT_EQ(out.at("pending").at("moved"), json::value(3));
  EXPECT_EQ(out.at("pending").at("held"), json::value(3));
  // The roots in the pending clean-up are the ones the scan was given, here Downloads, and not the
  // folders that the plan happens to touch: items outside Downloads are moved and set aside as
  // well.
  EXPECT_EQ(to_text(out.at("pending").at("roots")), to_text(json::array{json::string(h.at("Downloads"))}));
  EXPECT_EQ(read_file(h.at("Pictures/photo (3).jpg")), "new photo");
  EXPECT_EQ(read_file(h.at("Sorted/Images/2024/same.jpg")), "b");
  EXPECT_EQ(read_file(h.at("Sorted/Images/2024/same (2).jpg")), "c");
  const std::string hold = holding_dir(out);
  // The folder's name ends in the clean-up's start time, the same number as pending.started. This
  // gives each session its own holding folder and lets it be matched to its record.
  EXPECT_EQ(hold,
            h.at("Sweepkin Holding/waiting for your OK ") + std::to_string(out.at("pending").at("started").as_int64()));
  EXPECT_EQ(read_file(hold + "/home/Library/Caches/app/blob"), "cache");
  EXPECT_EQ(read_file(hold + "/home/Downloads/x.dmg"), "dmg");

  // Every missing level is announced before it is made, once.
  const auto lines = journal_lines(session_dir(out));
  // The order matters as much as the entries. A begin is written before its rename and a done
  // after it, so an interrupted clean-up can be read back from the journal. Folders are made when
  // the first item needs them, which is why home/Downloads appears late. Removals follow the order
  // of the scan's groups: cache-file comes before x.dmg although the request names it last.
  const std::vector<std::string> want = {
      "begin " + h.at("Downloads/photo.jpg") + " -> " + h.at("Pictures/photo (3).jpg"),
      "done " + h.at("Downloads/photo.jpg") + " -> " + h.at("Pictures/photo (3).jpg"),
      "mkdir " + h.at("Sorted"),
      "mkdir " + h.at("Sorted/Images"),
      "mkdir " + h.at("Sorted/Images/2024"),
      "begin " + h.at("Downloads/b.jpg") + " -> " + h.at("Sorted/Images/2024/same.jpg"),
      "done " + h.at("Downloads/b.jpg") + " -> " + h.at("Sorted/Images/2024/same.jpg"),
      "begin " + h.at("Downloads/c.jpg") + " -> " + h.at("Sorted/Images/2024/same (2).jpg"),
      "done " + h.at("Downloads/c.jpg") + " -> " + h.at("Sorted/Images/2024/same (2).jpg"),
      "mkdir " + h.at("Sweepkin Holding"),
      "mkdir " + hold,
      "mkdir " + hold + "/home",
      "mkdir " + hold + "/home/Library",
      "mkdir " + hold + "/home/Library/Caches",
      "begin " + h.at("Library/Caches/app") + " -> " + hold + "/home/Library/Caches/app",
      "done " + h.at("Library/Caches/app") + " -> " + hold + "/home/Library/Caches/app",
      "begin " + h.at("cache-file") + " -> " + hold + "/home/cache-file",
      "done " + h.at("cache-file") + " -> " + hold + "/home/cache-file",
      "mkdir " + hold + "/home/Downloads",
      "begin " + h.at("Downloads/x.dmg") + " -> " + hold + "/home/Downloads/x.dmg",
      "done " + h.at("Downloads/x.dmg") + " -> " + hold + "/home/Downloads/x.dmg",
  };
  EXPECT_EQ(lines, want);
  // The begin entries carry the inode of what they move.
  const auto entries = read_journal(session_dir(out));
  // A rename keeps the inode, so the number recorded before the move must equal that of the file
  // at its new place. Entry 0 is the begin of the photo's move, as the list above shows.
  EXPECT_EQ(entries[0].ino, inode_of(h.at("Pictures/photo (3).jpg")));

  // While a clean-up is pending, a new one is refused, even with an empty request. Tests that run
  // a second clean-up therefore call keep_session or put_back_session in between.
  EXPECT_EQ(h.err("try_plan", plan_request({})), "Finish the last clean-up first (keep it or put it back).");
}

// One item lies in .ssh and the other does not exist, so nothing is left to carry out. A session
// is still opened, with an empty journal and no holding folder, because that folder is made when
// the first item is set aside.
TEST(TryPlan, AllSkippedOrEmptyStillStartsASession) {
  CleanupHarness h;
  write_file(h.at(".ssh/id"), "key");
  h.scanned({group_of("junk", {h.at(".ssh/id"), h.at("gone")})});
  const auto out = h.ok("try_plan", plan_request({}, {h.at(".ssh/id"), h.at("gone")}));
  EXPECT_EQ(out.at("pending").at("moved"), json::value(0));
  EXPECT_EQ(out.at("pending").at("held"), json::value(0));
  EXPECT_EQ(out.at("skipped").as_array().size(), 2u);
  EXPECT_EQ(to_text(out.at("errors")), "[]");
  EXPECT_TRUE(read_journal(session_dir(out)).empty());
  EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
  EXPECT_NE(h.ok("pending_session"), json::value(nullptr));
  // Putting back a session that did nothing still has to close it: a rolled_back entry is added to
  // the empty journal and pending.json goes away. Otherwise the next try_plan would be refused.
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  EXPECT_EQ(read_journal(session_dir(out)).back().step, Step::rolled_back);
  EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
  EXPECT_FALSE(exists(h.data_dir() + "/pending.json"));

  next_second();
  const auto empty = h.ok("try_plan", plan_request({}));
  EXPECT_EQ(to_text(empty.at("skipped")), "[]");
  EXPECT_NE(h.ok("pending_session"), json::value(nullptr));
}

TEST(TryPlan, PerItemFailures) {
  CleanupHarness h;
  write_file(h.at("F/inner/x"), "x");
  write_file(h.at("a"), "a");
  write_file(h.at("file.txt"), "not a folder");
  h.scanned({group_of("cache", {h.at("F"), h.at("F/inner/x")})});
  // The plan holds the move of `a` at index 0, F at 1 and F/inner/x at 2. Once F has been set
  // aside, its inner file is no longer at its old path, so the check has to take the earlier
  // operations of the plan into account and not just the disk as it is now.
  const auto out =
      h.ok("try_plan", plan_request({{h.at("a"), h.at("file.txt/sub/a")}}, {h.at("F"), h.at("F/inner/x")}));
  EXPECT_EQ(to_text(out.at("errors")), "[]");
  // A new folder under a file, and an item inside a folder set aside before
  // it, are foreseen, not failures.
  EXPECT_EQ(to_text(out.at("skipped")),
            to_text(json::array{json::object{{"index", 0},
                                             {"problem", "not_possible"},
                                             {"detail", h.at("a") + ": its new place lies under " + h.at("file.txt") +
                                                            ", which is a file, not a folder"}},
                                json::object{{"index", 2},
                                             {"problem", "not_possible"},
                                             {"detail", h.at("F/inner/x") + ": it lies in " + h.at("F") +
                                                            ", which this clean-up sets aside before it"}}}));
  EXPECT_EQ(out.at("pending").at("held"), json::value(1));
  EXPECT_EQ(read_file(h.at("a")), "a");
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  // The inner file went into the holding folder as part of F and comes back with it, although its
  // own operation was skipped.
  EXPECT_EQ(read_file(h.at("F/inner/x")), "x");
}

// Clean-ups are named by the second they start; one that finds its second
// taken takes the next free one.
TEST(TryPlan, AClean_upInATakenSecondTakesTheNextFreeOne) {
  CleanupHarness h;
  write_file(h.at("a"), "a");
  write_file(h.at("b"), "b");
  h.scanned();
  next_second();
  const auto first = h.ok("try_plan", plan_request({{h.at("a"), h.at("a2")}}));
  // The first clean-up has to be settled before the next may start. It is kept rather than put
  // back because the history below must list both.
  h.ok("keep_session");
  const auto second = h.ok("try_plan", plan_request({{h.at("b"), h.at("b2")}}));
  EXPECT_EQ(to_text(second.at("errors")), "[]");
  EXPECT_EQ(read_file(h.at("b2")), "b");
  const uint64_t one = first.at("pending").at("started").to_number<uint64_t>();
  const uint64_t two = second.at("pending").at("started").to_number<uint64_t>();
  EXPECT_GT(two, one);
  // `started` is the name of the session folder as well as a time. When two clean-ups fall within
  // one second, the later one records the second it took as its name, so `two` is greater than
  // `one` even then.
  EXPECT_EQ(session_dir(second), h.data_dir() + "/sessions/" + std::to_string(two));
  h.ok("keep_session");
  const auto history = h.ok("history");
  ASSERT_EQ(history.as_array().size(), 2u);
  EXPECT_EQ(history.at(0).at("started").to_number<uint64_t>(), two);
  EXPECT_EQ(history.at(1).at("started").to_number<uint64_t>(), one);

  // Sessions already there for the next seconds too.
  write_file(h.at("c"), "c");
  // Occupies the five seconds from `now` with empty journals and leaves alone the folders of the
  // two real sessions, whose records must not be overwritten. With now = 100, the names 100 to 104
  // are taken, so the third clean-up must start at 105 or later, whichever second the call itself
  // falls in.
  const uint64_t now = now_unix();
  for (uint64_t s = now; s < now + 5; ++s)
    if (!exists(h.data_dir() + "/sessions/" + std::to_string(s)))
      write_file(h.data_dir() + "/sessions/" + std::to_string(s) + "/journal.jsonl", "");
  const auto third = h.ok("try_plan", plan_request({{h.at("c"), h.at("c2")}}));
  EXPECT_GE(third.at("pending").at("started").to_number<uint64_t>(), now + 5);
  EXPECT_EQ(read_file(h.at("c2")), "c");
}

// Items are renamed, never copied: one on another disk than the holding
// folder, or than its new place, is foreseen by the check, and its bytes are
// not promised.
TEST(TryPlan, AnItemOnAnotherDiskIsFoundBeforehand) {
  // Mounting needs root, so for another user the test is run again, by name, where mounting works.
  // The string has to match this test's suite and name, so renaming the test means changing it
  // too.
  if (::geteuid() != 0) return run_again_where_mounting_works("TryPlan.AnItemOnAnotherDiskIsFoundBeforehand");
  CleanupHarness h;
  const std::string stick = h.at("Stick");
  // Local objects are destroyed in reverse order, so the mount declared here goes before the
  // harness whose home it lies in. The files on the stick are written after this line; written
  // earlier, they would be hidden beneath the mount.
  const TmpfsMount mount(stick);
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(stick + "/junk.bin", "jj");
  write_file(stick + "/keep/me.txt", "m");
  write_file(stick + "/away.txt", "a");
  write_file(h.at("junk.log"), "j");
  h.scanned({group_of("junk", {stick + "/junk.bin", h.at("junk.log")})});
  // The plan has four operations: 0 moves a file within the stick, 1 moves one from the stick into
  // the home, 2 would set aside a file on the stick and 3 one in the home. The outer two stay on
  // one disk and go through; the middle two would cross between disks.
  const auto request =
      plan_request({{stick + "/keep/me.txt", stick + "/sorted/me.txt"}, {stick + "/away.txt", h.at("Docs/away.txt")}},
                   {stick + "/junk.bin", h.at("junk.log")});
  const std::string other_disk =
      ": it lies on another disk than the holding folder in your home folder, so it cannot be set aside";
  const auto skipped = json::array{
      json::object{{"index", 1},
                   {"problem", "not_possible"},
                   {"detail", stick + "/away.txt: its new place is on another disk, and items are only moved "
                                      "within one disk"}},
      json::object{{"index", 2}, {"problem", "not_possible"}, {"detail", stick + "/junk.bin" + other_disk}}};
  // The one byte promised is junk.log. The two bytes of junk.bin stay out of the sum because that
  // item cannot be set aside.
  const auto out = skips_what_the_check_found(h, request, skipped, 1);
  EXPECT_EQ(out.at("pending").at("moved"), json::value(1));
  EXPECT_EQ(out.at("pending").at("held"), json::value(1));
  EXPECT_EQ(read_file(stick + "/junk.bin"), "jj");
  EXPECT_EQ(read_file(stick + "/away.txt"), "a");
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  EXPECT_EQ(read_file(stick + "/keep/me.txt"), "m");
  EXPECT_EQ(read_file(h.at("junk.log")), "j");
  // Putting back also removes the folder that the clean-up itself made on the stick, not just the
  // file moved into it.
  EXPECT_FALSE(exists(stick + "/sorted"));
}

// A folder that holds another disk's mount point would take that disk with
// it, and a keep would send it to the Trash: the check refuses the folder, as
// moved or set aside, and promises none of the other disk's bytes.
TEST(TryPlan, AFolderHoldingAMountedDiskIsFoundBeforehand) {
  if (::geteuid() != 0) return run_again_where_mounting_works("TryPlan.AFolderHoldingAMountedDiskIsFoundBeforehand");
  CleanupHarness h;
  const std::string data = h.at("data"), usb = h.at("data/usb"), old = h.at("old");
  write_file(data + "/notes.txt", "n");
  write_file(old + "/a.txt", "a");
  // The mounts come after the first files, whose writing creates the folders `data` and `old`, and
  // before photos.tar, which must land on the mounted disk and not in the folder below it.
  const TmpfsMount mount(usb);
  const TmpfsMount nested(old + "/disk");
  if (!mount.mounted() || !nested.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // The size is chosen to stand out. The clean-up may promise the 2 bytes of junk.log; if the
  // mounted disk were counted with its folder, the figure would be above 5000.
  const std::string photos(5000, 'p');
  write_file(usb + "/photos.tar", photos);
  write_file(h.at("junk.log"), "jj");
  h.scanned({group_of("junk", {data, old + "/disk", h.at("junk.log")})});
  // Index 0 moves a folder with a mount inside it, 1 sets such a folder aside, and 2 names a mount
  // point itself, which has its own wording. Index 3 is the ordinary file that shows the rest of
  // the plan is still carried out.
  const auto request = plan_request({{old, h.at("Archive/old")}}, {data, old + "/disk", h.at("junk.log")});
  const auto skipped = json::array{
      json::object{{"index", 0},
                   {"problem", "not_possible"},
                   {"detail", old + ": another disk is mounted inside it, at " + old + "/disk, so it cannot be moved"}},
      json::object{{"index", 1},
                   {"problem", "not_possible"},
                   {"detail", data + ": another disk is mounted inside it, at " + usb + ", so it cannot be set aside"}},
      json::object{{"index", 2},
                   {"problem", "not_possible"},
                   {"detail", old + "/disk: another disk is mounted there, so it cannot be set aside"}}};
  const auto out = skips_what_the_check_found(h, request, skipped, 2);
  EXPECT_EQ(out.at("pending").at("held"), json::value(1));
  EXPECT_TRUE(read_file(usb + "/photos.tar") == photos);
  EXPECT_EQ(read_file(data + "/notes.txt"), "n");
  EXPECT_EQ(read_file(old + "/a.txt"), "a");
  // Keeping is the step that would send held items on to the Trash, so the disk's file is read
  // once more after it.
  h.ok("keep_session");
  EXPECT_TRUE(read_file(usb + "/photos.tar") == photos);
}

// A disk mounted in a folder after the check, while the plan is carried out:
// the folder stays where it is, with the disk.
TEST(TryPlan, ADiskMountedAfterTheCheckIsNotCarriedAlong) {
  if (::geteuid() != 0) return run_again_where_mounting_works("TryPlan.ADiskMountedAfterTheCheckIsNotCarriedAlong");
  CleanupHarness h;
  const std::string data = h.at("data"), usb = h.at("data/usb");
  write_file(data + "/notes.txt", "n");
  // At the time of the check this is a plain empty folder, so the plan passes. The mount object is
  // an optional because it has to be created later, while the plan is being carried out.
  fs::create_directories(usb);
  h.scanned({group_of("junk", {data})});
  std::optional<TmpfsMount> mount;
  PauseAt pause("before opening an item's folders");
  // try_plan stops at the pause, so it needs a thread of its own. std::launch::async is required:
  // a deferred task would not start before get(), and the wait for the pause below would have
  // nothing to wait for. pause.ended() reports that the call has returned, whether or not it came
  // past the pause.
  auto answer = std::async(std::launch::async, [&] {
    CallResult r = h.call("try_plan", plan_request({}, {data}));
    pause.ended();
    return r;
  });
  ASSERT_TRUE(pause.reached()) << "the plan never came to open the folder's place";
  // The mount happens between reached() and release(), that is, after the check has passed and
  // before the folder is opened for the rename. The possible skip comes after get(), so the worker
  // has been released and has finished by then.
  mount.emplace(usb);
  if (mount->mounted()) write_file(usb + "/photos.tar", "p");
  pause.release();
  const CallResult r = answer.get();
  if (!mount->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  ASSERT_TRUE(r.ok) << r.text;
  const json::value out = json::parse(r.text);
  // Nothing is skipped, because the check saw no mount. The refusal appears under `errors`
  // instead, which shows that mounts are looked at a second time right before an item is carried
  // out.
  EXPECT_EQ(to_text(out.at("skipped")), "[]");
  EXPECT_EQ(to_text(out.at("errors")),
            to_text(json::array{
                json::string(data + ": not carried out, because another disk is now mounted inside it, at " + usb)}));
  EXPECT_EQ(out.at("pending").at("held"), json::value(0));
  EXPECT_EQ(read_file(usb + "/photos.tar"), "p");
  EXPECT_EQ(read_file(data + "/notes.txt"), "n");
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
}

// A folder mounted onto itself has the device number of the folder around
// it, yet no rename leaves or enters it: the check tells so from the mount
// table, in words, for the item in it and for the new place in it, and
// nothing it refuses is tried or counted. A move within it still goes.
TEST(TryPlan, AFolderMountedOntoItselfIsFoundBeforehand) {
  if (::geteuid() != 0) return run_again_where_mounting_works("TryPlan.AFolderMountedOntoItselfIsFoundBeforehand");
  CleanupHarness h;
  const std::string trip = h.at("Downloads/Trip");
  write_file(trip + "/junk.bin", "jj");
  write_file(trip + "/a.txt", "a");
  write_file(trip + "/b.txt", "b");
  write_file(h.at("Downloads/c.txt"), "c");
  write_file(h.at("junk.log"), "j");
  // The bind mount shows the same files at the same paths, so the files written before it stay
  // visible. What changes is that Trip is now a mount of its own, and rename refuses to cross
  // between two mounts even when both show the same file system.
  const BindMount bound(trip, trip);
  if (!bound.mounted()) GTEST_SKIP() << "cannot mount here";
  h.scanned({group_of("junk", {trip + "/junk.bin", h.at("junk.log")})});
  // Index 0 leaves the mounted folder, 1 stays within it, 2 enters it, 3 would be set aside out of
  // it, and 4 lies outside it altogether. So 0, 2 and 3 are refused, and the promised byte is that
  // of junk.log at index 4.
  const auto request = plan_request({{trip + "/a.txt", h.at("Sorted/a.txt")},
                                     {trip + "/b.txt", trip + "/Sorted/b.txt"},
                                     {h.at("Downloads/c.txt"), trip + "/c.txt"}},
                                    {trip + "/junk.bin", h.at("junk.log")});
  // The message names the mount by its resolved path, while the items are named as the request
  // spelled them. The two differ when the harness's home is reached through a link, hence the
  // canonical form here.
  const std::string mounted = fs::canonical(trip).string();
  const auto skipped = json::array{
      json::object{{"index", 0},
                   {"problem", "not_possible"},
                   {"detail", trip + "/a.txt: it lies in " + mounted +
                                  ", which is mounted apart from its new place, so it cannot be moved"}},
      json::object{{"index", 2},
                   {"problem", "not_possible"},
                   {"detail", h.at("Downloads/c.txt") + ": its new place lies in " + mounted +
                                  ", which is mounted apart from where it lies, so it cannot be moved"}},
      json::object{{"index", 3},
                   {"problem", "not_possible"},
                   {"detail", trip + "/junk.bin: it lies in " + mounted +
                                  ", which is mounted apart from the holding folder in your home folder, so it "
                                  "cannot be set aside"}}};
  const auto out = skips_what_the_check_found(h, request, skipped, 1);
  EXPECT_EQ(out.at("pending").at("moved"), json::value(1));
  EXPECT_EQ(out.at("pending").at("held"), json::value(1));
  EXPECT_EQ(read_file(trip + "/a.txt"), "a");
  EXPECT_EQ(read_file(trip + "/junk.bin"), "jj");
  EXPECT_EQ(read_file(h.at("Downloads/c.txt")), "c");
  EXPECT_EQ(read_file(trip + "/Sorted/b.txt"), "b");
  const json::value back = h.ok("put_back_session");
  EXPECT_TRUE(all_back(back));
  // Two items come back: b.txt, which was moved within the mounted folder, and junk.log from the
  // holding folder.
  EXPECT_EQ(back.at("back"), json::value(2));
  EXPECT_EQ(read_file(trip + "/b.txt"), "b");
  EXPECT_EQ(read_file(h.at("junk.log")), "j");
}

// The holding folder's parent mounted onto itself: nothing can be set aside
// into it from the home around it.
TEST(CheckPlan, AHoldingFolderMountedApartIsFoundBeforehand) {
  if (::geteuid() != 0) return run_again_where_mounting_works("CheckPlan.AHoldingFolderMountedApartIsFoundBeforehand");
  CleanupHarness h;
  write_file(h.at("junk.log"), "j");
  const std::string parent = h.at("Sweepkin Holding");
  fs::create_directories(parent);
  // The folder gets mode 0700, the same mode that the app gives a holding folder it makes itself.
  // create_directories alone would leave the mode to the umask.
  fs::permissions(parent, fs::perms::owner_all);
  // The item lies on the outer mount and the holding folder on the inner one, so here it is the
  // destination that is cut off. That is why the message names the holding folder and not the item
  // as lying in the mount.
  const BindMount bound(parent, parent);
  if (!bound.mounted()) GTEST_SKIP() << "cannot mount here";
  h.scanned({group_of("junk", {h.at("junk.log")})});
  const auto check = h.ok("check_plan", plan_request({}, {h.at("junk.log")}));
  EXPECT_EQ(to_text(check.at("checks")),
            to_text(json::array{json::object{
                {"index", 0},
                {"problem", "not_possible"},
                {"detail", h.at("junk.log") + ": the holding folder in your home folder lies in " +
                               fs::canonical(parent).string() +
                               ", which is mounted apart from where it lies, so it cannot be set aside"}}}));
}

TEST(TryPlan, ANameThatCannotBeJournalledFailsAloneAndTheRestGoesOn) {
  CleanupHarness h;
  // The byte E9 is a Latin-1 letter and is not valid UTF-8 when followed by a dot. A Linux file
  // name may contain it, but text that has to be UTF-8 may not. The error therefore shows the
  // replacement character U+FFFD, written below as EF BF BD, in its place.
  const std::string bad = h.at("caf\xE9.txt");
  write_file(bad, "latin-1 name");
  write_file(h.at("fine.txt"), "fine");
  h.scanned();
  const auto out =
      h.ok("try_plan", plan_request({{bad, h.at("Sorted/cafe.txt")}, {h.at("fine.txt"), h.at("Sorted/fine.txt")}}));
  EXPECT_EQ(
      to_text(out.at("errors")),
      to_text(json::array{json::string(h.at("caf\xEF\xBF\xBD.txt") + ": path contains invalid UTF-8 characters")}));
  EXPECT_EQ(out.at("pending").at("moved"), json::value(1));
  EXPECT_EQ(read_file(bad), "latin-1 name");
  EXPECT_EQ(read_file(h.at("Sorted/fine.txt")), "fine");
}

// A link moved into place by one operation must not carry a later operation
// through it: each operation is judged again against the disk as the earlier
// ones left it.
TEST(TryPlan, ALinkMovedInByAnEarlierStepLeadsNothingOutOrIntoAProtectedPlace) {
  TempDir outside;
  for (const char* place : {"outside the root", "into .ssh", "into the app's cache"}) {
    SCOPED_TRACE(place);
    CleanupHarness h;
    write_file(h.at(".ssh/known_hosts"), "hosts");
    write_file(h.cache_dir() + "/scans/saved", "saved scan");
    write_file(h.at("Downloads/f.txt"), "f");
    // Picks the link's target from the case's text. Character 5 is a dot just in "into .ssh", and
    // just "outside the root" starts with an o, which leaves the app's cache for the third. A new
    // case has to fit this scheme.
    const std::string target = place[5] == '.' ? h.at(".ssh") : place[0] == 'o' ? outside.path() : h.cache_dir();
    fs::create_directory_symlink(target, h.at("Downloads/shortcut"));
    h.scanned();
    // Sorted does not exist when the plan is checked, so both moves look fine. After the first
    // one, Sorted is a link, and Sorted/f.txt would really mean f.txt in the link's target. This
    // shows up while carrying out, so the second move ends as an error and not as a skipped item.
    const auto out = h.ok("try_plan", plan_request({{h.at("Downloads/shortcut"), h.at("Sorted")},
                                                    {h.at("Downloads/f.txt"), h.at("Sorted/f.txt")}}));
    EXPECT_FALSE(exists(target + "/f.txt"));
    EXPECT_EQ(read_file(h.at("Downloads/f.txt")), "f");
    EXPECT_EQ(out.at("pending").at("moved"), json::value(1));
    ASSERT_EQ(out.at("errors").as_array().size(), 1u);
    EXPECT_TRUE(out.at("errors").as_array()[0].as_string().starts_with(h.at("Downloads/f.txt") + ": "));
    EXPECT_TRUE(all_back(h.ok("put_back_session")));
    // The link itself is moved and put back. Had it been followed, a real folder would stand here
    // instead of a link.
    EXPECT_TRUE(fs::is_symlink(h.at("Downloads/shortcut")));
  }
}

// A removal never takes away a file that this clean-up has just moved, also
// when a link moved in by an earlier step led the file into the removed folder.
TEST(TryPlan, ARemovalNeverTakesAFileThisClean_upMovedThroughALink) {
  CleanupHarness h;
  write_file(h.at("Library/Caches/app/blob"), "cache");
  write_file(h.at("Downloads/f.txt"), "f");
  fs::create_directory_symlink(h.at("Library/Caches/app"), h.at("Downloads/shortcut"));
  h.scanned({group_of("cache", {h.at("Library/Caches/app")})});
  // The shortcut becomes Sorted and points at Library/Caches/app, so f.txt, moved to Sorted/f.txt,
  // really lands inside app. That target is an allowed place, so both moves count. Setting app
  // aside afterwards would take f.txt along, so that step is the one that fails and nothing is
  // held.
  const auto out =
      h.ok("try_plan",
           plan_request({{h.at("Downloads/shortcut"), h.at("Sorted")}, {h.at("Downloads/f.txt"), h.at("Sorted/f.txt")}},
                        {h.at("Library/Caches/app")}));
  EXPECT_EQ(out.at("pending").at("moved"), json::value(2));
  EXPECT_EQ(out.at("pending").at("held"), json::value(0));
  ASSERT_EQ(out.at("errors").as_array().size(), 1u);
  EXPECT_TRUE(out.at("errors").as_array()[0].as_string().starts_with(h.at("Library/Caches/app") + ": "));
  EXPECT_EQ(read_file(h.at("Library/Caches/app/f.txt")), "f");
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  EXPECT_EQ(read_file(h.at("Downloads/f.txt")), "f");
  EXPECT_EQ(read_file(h.at("Library/Caches/app/blob")), "cache");
}

namespace {

// A duplicate item as the analysis makes it: the copy and the kept copy as
// the scan found them.
DeleteGroup duplicates_of(const std::vector<std::pair<std::string, std::string>>& copy_and_kept) {
  DeleteGroup g = group_of("duplicate", {});
  for (const auto& [copy, kept] : copy_and_kept) {
    DeleteItem item{copy, 0, 1, "duplicate", "", {}};
    // The stamps are taken at the moment of this call, and value() fails for a file that has none,
    // so both files must exist beforehand. A test that wants a file to count as changed since the
    // scan has to change it after calling this.
    item.witness = CopyWitness{file_stamp(copy).value(), kept, file_stamp(kept).value()};
    g.items.push_back(item);
  }
  // The group was built from an empty list and filled afterwards, so its count has to be set by
  // hand.
  g.count = g.items.size();
  return g;
}

}  // namespace

TEST(TryPlan, ASortThatMovesTheKeptCopyStillLetsItsDuplicateGo) {
  CleanupHarness h;
  write_file(h.at("Documents/report.pdf"), "the report");
  write_file(h.at("Downloads/report (1).pdf"), "the report");
  write_file(h.at("Documents/Old/notes.pdf"), "notes");
  write_file(h.at("Downloads/notes (1).pdf"), "notes");
  h.scanned({duplicates_of({{h.at("Downloads/report (1).pdf"), h.at("Documents/report.pdf")},
                            {h.at("Downloads/notes (1).pdf"), h.at("Documents/Old/notes.pdf")}})},
            {h.at("Documents"), h.at("Downloads")});
  // The sort moves one kept copy by itself and the other with its folder.
  const auto request = plan_request({{h.at("Documents/report.pdf"), h.at("Documents/PDF/report.pdf")},
                                     {h.at("Documents/Old"), h.at("Documents/PDF/Archive")}},
                                    {h.at("Downloads/report (1).pdf"), h.at("Downloads/notes (1).pdf")});
  const auto check = h.ok("check_plan", request);
  EXPECT_EQ(check.at("removes"), json::value(2));
  const auto out = h.ok("try_plan", request);
  EXPECT_EQ(to_text(out.at("errors")), "[]");
  EXPECT_EQ(out.at("pending").at("held"), json::value(2));
  const std::string hold = holding_dir(out);
  EXPECT_EQ(read_file(hold + "/home/Downloads/report (1).pdf"), "the report");
  EXPECT_EQ(read_file(hold + "/home/Downloads/notes (1).pdf"), "notes");
  EXPECT_EQ(read_file(h.at("Documents/PDF/report.pdf")), "the report");
  EXPECT_EQ(read_file(h.at("Documents/PDF/Archive/notes.pdf")), "notes");
}

TEST(CheckPlan, ADuplicateWhoseKeptCopyWouldNotStayIsFoundBeforehand) {
  CleanupHarness h;
  for (const char* n : {"a", "b", "c"}) {
    write_file(h.at(std::string("Kept/") + n), n);
    write_file(h.at(std::string("Copies/") + n), n);
  }
  DeleteGroup dups = duplicates_of(
      {{h.at("Copies/a"), h.at("Kept/a")}, {h.at("Copies/b"), h.at("Kept/b")}, {h.at("Copies/c"), h.at("Kept/c")}});
  h.scanned({dups, group_of("junk", {h.at("Kept/a")})});
  // These changes come after the stamps were taken, so b's kept copy no longer matches its witness
  // and c's is gone. Kept/a is untouched but is itself in the junk group, at index 3, later in the
  // plan than its duplicate at index 0. The duplicate is refused all the same, so the check looks
  // ahead as well.
  write_file(h.at("Kept/b"), "b, changed");
  fs::remove(h.at("Kept/c"));
  const auto request = plan_request({}, {h.at("Copies/a"), h.at("Copies/b"), h.at("Copies/c"), h.at("Kept/a")});
  const auto want = to_text(json::array{
      json::object{{"index", 0},
                   {"problem", "not_possible"},
                   {"detail", h.at("Copies/a") + ": the copy that stays is set aside by this clean-up too"}},
      json::object{{"index", 1},
                   {"problem", "not_possible"},
                   {"detail", h.at("Copies/b") + ": it or the copy that stays changed since the scan"}},
      json::object{
          {"index", 2}, {"problem", "not_possible"}, {"detail", h.at("Copies/c") + ": the copy that stays is gone"}}});
  EXPECT_EQ(to_text(h.ok("check_plan", request).at("checks")), want);
  const auto out = h.ok("try_plan", request);
  EXPECT_EQ(to_text(out.at("skipped")), want);
  EXPECT_EQ(to_text(out.at("errors")), "[]");
  for (const char* n : {"a", "b", "c"}) EXPECT_EQ(read_file(h.at(std::string("Copies/") + n)), n);
}

TEST(TryPlan, WhatTheCheckForeseesNeverFailsWhileCarryingOut) {
  CleanupHarness h;
  write_file(h.at("a"), "a");
  write_file(h.at("b"), "b");
  write_file(h.at("F/f"), "f");
  write_file(h.at("G/g"), "g");
  write_file(h.at("D/x"), "x");
  fs::create_directory_symlink(h.at("D"), h.at("L"));
  // A file whose path fits the system's limit, while its place in the holding
  // folder would not.
  std::string deep = h.at("deep");
  while (deep.size() < 3800) deep += "/" + std::string(200, 'd');
  // The last name brings the path to exactly 4070 bytes, the 1 being its slash. Linux allows 4096
  // including the closing zero byte. The holding folder's "/Sweepkin Holding/waiting for your OK "
  // alone adds 38 bytes, so the place there is beyond the limit while the source is still usable.
  deep += "/" + std::string(4070 - deep.size() - 1, 'f');
  write_file(deep, "deep");
  h.scanned({group_of("junk", {h.at("D/x"), h.at("L/x"), deep})});
  // The moves cover a name of 256 bytes where 255 is the usual limit, a folder moved into itself,
  // a plain move of G, a file that has left with G by then, and a new name with a line break in
  // it. Of these, index 2 goes through.
  const auto out = h.ok("try_plan", plan_request({{h.at("a"), h.at(std::string(256, 'n'))},
                                                  {h.at("F"), h.at("F/inner/F")},
                                                  {h.at("G"), h.at("G2")},
                                                  {h.at("G/g"), h.at("g2")},
                                                  {h.at("b"), h.at("b\nc")}},
                                                 {h.at("D/x"), h.at("L/x"), deep}));
  EXPECT_EQ(to_text(out.at("errors")), "[]");
  std::vector<std::pair<int64_t, std::string>> skipped;
  for (const auto& c : out.at("skipped").as_array())
    skipped.emplace_back(c.at("index").as_int64(), std::string(c.at("problem").as_string()));
  // Removals start at index 5 with D/x, which is set aside. L/x at 6 is the same file seen through
  // the link L, so it counts as a second mention of one source, and 7 is the long path. Indexes 2
  // and 5 are missing here because they succeed.
  const std::vector<std::pair<int64_t, std::string>> want = {{0, "not_possible"},     {1, "not_possible"},
                                                             {3, "not_possible"},     {4, "not_possible"},
                                                             {6, "duplicate_source"}, {7, "not_possible"}};
  EXPECT_EQ(skipped, want);
  EXPECT_EQ(out.at("pending").at("moved"), json::value(1));
  EXPECT_EQ(out.at("pending").at("held"), json::value(1));
  EXPECT_EQ(read_file(h.at("a")), "a");
  EXPECT_EQ(read_file(h.at("b")), "b");
  EXPECT_EQ(read_file(h.at("F/f")), "f");
  // g moved along with its folder and did not go to g2, its own requested place, because that
  // operation was skipped.
  EXPECT_EQ(read_file(h.at("G2/g")), "g");
  EXPECT_EQ(read_file(deep), "deep");
}

TEST(CheckPlan, ASourceInAFolderThatCannotBeReadIsUnreadableNotMissing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  CleanupHarness h;
  ::chmod(path_parent(h.home()).c_str(), 0755);
  ::chmod(h.home().c_str(), 0755);
  write_file(h.at("open/a"), "a");
  write_file(h.at("closed/b"), "b");
  ::chmod(h.at("open").c_str(), 0777);
  ::chmod(h.at("closed").c_str(), 0700);
  // The home is opened to others so that the single obstacle is `closed`, with mode 0700. For
  // nobody, looking up closed/b fails for lack of permission, which says nothing about whether the
  // file exists, while `gone` lies in a readable folder and is truly absent. The move at index 0
  // has no finding.
  EXPECT_EQ(
      to_text(checks_as_nobody(h, plan_request({{h.at("open/a"), h.at("open/a2")},
                                                {h.at("closed/b"), h.at("open/b")},
                                                {h.at("gone"), h.at("open/gone")}}))),
      to_text(json::array{
          json::object{{"index", 1},
                       {"problem", "not_possible"},
                       {"detail", h.at("closed/b") + ": the folder it lies in cannot be read, so it cannot be moved"}},
          json::object{{"index", 2}, {"problem", "source_missing"}, {"detail", h.at("gone")}}}));
}

// The app's own folders take nothing in: what lands in its cache goes when the
// saved scans are cleared, and the rest is the app's to remove.
TEST(CheckPlan, NoMoveGoesIntoTheAppsOwnFolders) {
  CleanupHarness h;
  write_file(h.at("Documents/thesis.pdf"), "thesis");
  write_file(h.cache_dir() + "/scans/saved", "saved scan");
  h.scanned();
  // The destinations cover the cache with its saved scans, the app's data folder, the parent of
  // the holding folders, and the Trash. The finding's detail names the item to be moved, not the
  // refused destination, so it is the same text in each round.
  for (const std::string& to :
       {h.cache_dir() + "/scans/thesis.pdf", h.cache_dir() + "/thesis.pdf", h.data_dir() + "/thesis.pdf",
        h.at("Sweepkin Holding/thesis.pdf"), h.trash_files() + "/thesis.pdf"}) {
    const auto check = h.ok("check_plan", plan_request({{h.at("Documents/thesis.pdf"), to}}));
    EXPECT_EQ(to_text(check.at("checks")),
              to_text(json::array{
                  json::object{{"index", 0}, {"problem", "protected"}, {"detail", h.at("Documents/thesis.pdf")}}}))
        << to;
  }
  const auto out =
      h.ok("try_plan", plan_request({{h.at("Documents/thesis.pdf"), h.cache_dir() + "/scans/thesis.pdf"}}));
  EXPECT_EQ(out.at("skipped").as_array().size(), 1u);
  EXPECT_EQ(out.at("pending").at("moved"), json::value(0));
  EXPECT_EQ(read_file(h.at("Documents/thesis.pdf")), "thesis");
  EXPECT_FALSE(exists(h.cache_dir() + "/scans/thesis.pdf"));
}

// An item in or toward a folder that cannot be written to is found by the
// check, not by the rename.
TEST(CheckPlan, AFolderThatCannotBeWrittenToIsFoundBeforehand) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  CleanupHarness h;
  ::chmod(path_parent(h.home()).c_str(), 0755);
  ::chmod(h.home().c_str(), 0777);
  write_file(h.at("open/a"), "a");
  write_file(h.at("open/c"), "c");
  write_file(h.at("shut/b"), "b");
  write_file(h.at("open/fixed/f"), "f");
  ::chmod(h.at("open").c_str(), 0777);
  ::chmod(h.at("shut").c_str(), 0555);
  ::chmod(h.at("open/fixed").c_str(), 0555);
  // The same words serve for shut/a and for shut/new/c. As `new` does not exist, the nearest
  // existing folder above it decides whether the move can work, and that is the folder the message
  // names.
  const std::string shut = ": the folder " + h.at("shut") + " cannot be written to, so nothing can be moved into it";
  // Renaming needs write permission on the folder an item leaves and on the one it enters. A
  // folder that gets a new parent must itself be writable too, since its ".." entry changes; this
  // is the case at index 3. At index 4 the move stays within one folder and still fails, because
  // that folder is read-only.
  EXPECT_EQ(
      to_text(checks_as_nobody(h, plan_request({{h.at("open/a"), h.at("shut/a")},
                                                {h.at("shut/b"), h.at("open/b")},
                                                {h.at("open/c"), h.at("shut/new/c")},
                                                {h.at("open/fixed"), h.at("open/moved/fixed")},
                                                {h.at("open/fixed/f"), h.at("open/fixed/g")}}))),
      to_text(json::array{
          json::object{{"index", 0}, {"problem", "not_possible"}, {"detail", h.at("open/a") + shut}},
          json::object{
              {"index", 1},
              {"problem", "not_possible"},
              {"detail", h.at("shut/b") + ": the folder it lies in cannot be written to, so it cannot be moved"}},
          json::object{{"index", 2}, {"problem", "not_possible"}, {"detail", h.at("open/c") + shut}},
          json::object{
              {"index", 3},
              {"problem", "not_possible"},
              {"detail", h.at("open/fixed") +
                             ": it is a folder that cannot be written to, so it cannot be moved to another folder"}},
          json::object{{"index", 4},
                       {"problem", "not_possible"},
                       {"detail", h.at("open/fixed/f") +
                                      ": the folder it lies in cannot be written to, so it cannot be moved"}}}));
}

// What is set aside stays the person's alone: the folders the app makes for it
// and its records are private, and a folder set aside keeps its own mode.
TEST(TryPlan, WhatIsSetAsideAndTheRecordsArePrivate) {
  CleanupHarness h;
  write_file(h.at("Private/old.log"), "log");
  write_file(h.at("Private/stuff/s"), "s");
  ::chmod(h.at("Private/stuff").c_str(), 0750);
  ::chmod(h.at("Private").c_str(), 0700);
  h.scanned({group_of("junk", {h.at("Private/old.log"), h.at("Private/stuff")})});
  const auto out = h.ok("try_plan", plan_request({}, {h.at("Private/old.log"), h.at("Private/stuff")}));
  EXPECT_EQ(out.at("pending").at("held"), json::value(2));
  const std::string hold = holding_dir(out), session = session_dir(out);
  // The mask 07777 keeps the permission bits and drops the file type, which the mode also carries.
  // The levels checked here are folders made by the app, including home/Private, which mirrors the
  // source's parent and is not the original folder.
  for (const std::string& folder : {h.at("Sweepkin Holding"), hold, hold + "/home", hold + "/home/Private", session})
    EXPECT_EQ(mode_of(folder) & 07777, 0700u) << folder;
  // `stuff` is renamed as a whole, so its mode of 0750 travels with it. Tightening it would mean
  // that a put back returned something different from what was taken.
  EXPECT_EQ(mode_of(hold + "/home/Private/stuff") & 07777, 0750u);
  for (const std::string& record : {session + "/journal.jsonl", h.data_dir() + "/pending.json"})
    EXPECT_EQ(mode_of(record) & 07777, 0600u) << record;
  h.ok("keep_session");
  EXPECT_EQ(mode_of(h.data_dir() + "/history.json") & 07777, 0600u);
}

namespace {

// Seeds the state as a finished scan of the folder `root` would.
void scanned_folder(CleanupHarness& h, const std::string& root, std::vector<DeleteGroup> groups = {}) {
  h.state().delete_groups.set(std::move(groups));
  h.state().scan_root.set(root);
  h.state().roots.set({root});
}

// A folder with a photo to sort, a file to set aside and one that stays.
void fill_folder(const std::string& root) {
  write_file(root + "/photo.jpg", "photo");
  write_file(root + "/junk.log", "junk");
  write_file(root + "/keep.txt", "keep");
}

void expect_folder_as_it_was(const std::string& root) {
  EXPECT_EQ(read_file(root + "/photo.jpg"), "photo");
  EXPECT_EQ(read_file(root + "/junk.log"), "junk");
  EXPECT_EQ(read_file(root + "/keep.txt"), "keep");
  // Images exists only through the clean-up's sort, so its absence shows that put back and undo
  // also remove the folders that were made on the way.
  EXPECT_FALSE(exists(root + "/Images"));
}

// A clean-up of `root` (sort the photo, set the junk aside) from the check to
// put back, and again to keep and undo. `set_aside`: whether the junk can be
// set aside (it lies on the home's disk), else the check skips it in words.
void clean_up_folder(CleanupHarness& h, const std::string& root, bool set_aside) {
  fill_folder(root);
  scanned_folder(h, root, {group_of("junk", {root + "/junk.log"})});
  // The move has index 0 and the removal index 1, which is why the finding below carries a 1. The
  // same request is used for both runs.
  const auto request = plan_request({{root + "/photo.jpg", root + "/Images/photo.jpg"}}, {root + "/junk.log"});
  const json::array skipped =
      set_aside ? json::array{}
                : json::array{json::object{
                      {"index", 1},
                      {"problem", "not_possible"},
                      {"detail", root + "/junk.log: it lies on another disk than the holding folder in your home "
                                        "folder, so it cannot be set aside"}}};
  const auto check = h.ok("check_plan", request);
  EXPECT_EQ(to_text(check.at("checks")), to_text(skipped));
  EXPECT_EQ(check.at("moves"), json::value(1));
  EXPECT_EQ(check.at("removes"), json::value(set_aside ? 1 : 0));

  const auto out = h.ok("try_plan", request);
  EXPECT_EQ(to_text(out.at("errors")), "[]");
  EXPECT_EQ(to_text(out.at("skipped")), to_text(skipped));
  EXPECT_EQ(out.at("pending").at("moved"), json::value(1));
  EXPECT_EQ(out.at("pending").at("held"), json::value(set_aside ? 1 : 0));
  EXPECT_EQ(to_text(out.at("pending").at("roots")), to_text(json::array{json::string(root)}));
  EXPECT_EQ(read_file(root + "/Images/photo.jpg"), "photo");
  EXPECT_EQ(exists(root + "/junk.log"), !set_aside);
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  expect_folder_as_it_was(root);

  // After the put back, the same request is carried out again without a new scan, so the stored
  // scan must survive a clean-up that was undone. This time it is kept, to test the other way back
  // through the history.
  const auto again = h.ok("try_plan", request);
  EXPECT_EQ(to_text(again.at("errors")), "[]");
  h.ok("keep_session");
  EXPECT_EQ(read_file(root + "/Images/photo.jpg"), "photo");
  EXPECT_EQ(exists(root + "/junk.log"), !set_aside);
  const auto history = h.ok("history");
  // The first run was put back and leaves no entry, so the history holds the kept run alone. Its
  // `blocked` is null, meaning nothing stands in the way of the undo that follows, which finds the
  // clean-up by its start time.
  ASSERT_EQ(history.as_array().size(), 1u);
  EXPECT_EQ(to_text(history.at(0).at("roots")), to_text(json::array{json::string(root)}));
  EXPECT_EQ(history.at(0).at("blocked"), json::value(nullptr));
  EXPECT_TRUE(all_back(h.ok("undo_clean", json::object{{"started", again.at("pending").at("started")}})));
  expect_folder_as_it_was(root);
}

}  // namespace

// Any folder the person can choose is cleaned up, also outside the home: a
// folder beside the home on its disk (what it sets aside goes to the holding
// folder in the home), and the home's own Downloads reached through a link to
// the home.
TEST(TryPlan, AFolderOutsideTheHomeOrThroughALinkedHomeIsCleanedUp) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "the home's Downloads through a link to the home" : "a folder beside the home");
    CleanupHarness h;
    const std::string beside = fs::path(h.home()).parent_path().string();
    std::string root = beside + "/data";
    if (linked) {
      fs::create_directory_symlink(h.home(), beside + "/linked-home");
      // The folder is the home's own Downloads, but its path does not begin with the home's path
      // as text. Comparing spellings alone would take it for a folder outside the home.
      root = beside + "/linked-home/Downloads";
    }
    clean_up_folder(h, root, true);
  }
}

// A USB stick or a data disk outside the home: its files are sorted within it,
// and what would be set aside is skipped in words, since the holding folder
// lies on the home's disk and items are renamed, never copied.
TEST(TryPlan, AFolderOnAnotherDiskOutsideTheHomeIsSortedAndItsRemovalsSkipped) {
  if (::geteuid() != 0)
    return run_again_where_mounting_works("TryPlan.AFolderOnAnotherDiskOutsideTheHomeIsSortedAndItsRemovalsSkipped");
  CleanupHarness h;
  const std::string stick = fs::path(h.home()).parent_path().string() + "/stick";
  // The stick is mounted next to the home, not inside it, so it is both on another disk and
  // outside the home. The `false` passed below makes the shared steps expect the junk to be
  // skipped while the photo is still sorted, put back, kept and undone.
  const TmpfsMount mount(stick);
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  clean_up_folder(h, stick, false);
}

// The top of the system, the system's own folders and another user's: the
// check already says so for every item, before Do it, and try_plan refuses
// before anything is made.
TEST(TryPlan, ASystemFolderOrAnotherUsersIsRefusedBeforeAnythingIsMade) {
  CleanupHarness h;
  const std::string theirs = fs::path(h.home()).parent_path().string() + "/theirs";
  write_file(theirs + "/a.txt", "a");
  // Giving a folder to another user needs root on Linux. The third case depends on it, so the test
  // stops here if the call fails.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const struct {
    std::string root, file, reason;
  } cases[] = {
      {"/", "/etc/hostname",
       "“/” is the top folder of the whole system, and a clean-up works only in folders below it"},
      {"/etc", "/etc/hostname", "“/etc” is one of the system's own folders, which a clean-up leaves alone"},
      {theirs, theirs + "/a.txt",
       "“" + theirs + "” belongs to another user, and a clean-up works only in your own folders"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    const std::string before = read_file(c.file);
    scanned_folder(h, c.root, {group_of("junk", {c.file})});
    // path_join is used because one of the roots is "/", where adding "/Sorted/x" by hand would
    // give a doubled slash.
    const auto request = plan_request({{c.file, path_join(c.root, "Sorted/x")}}, {c.file});
    const auto check = h.ok("check_plan", request);
    // The same file is both moved and removed. The move at index 0 carries the reason for refusing
    // the root, and the removal at index 1 is reported as a second mention of the same source, so
    // neither is counted as work to do.
    EXPECT_EQ(to_text(check.at("checks")),
              to_text(json::array{
                  json::object{{"index", 0}, {"problem", "not_possible"}, {"detail", c.file + ": " + c.reason}},
                  json::object{{"index", 1}, {"problem", "duplicate_source"}, {"detail", c.file}}}));
    EXPECT_EQ(check.at("moves"), json::value(0));
    EXPECT_EQ(check.at("removes"), json::value(0));
    // check_plan answers with findings per item, while try_plan fails as a whole with the same
    // reason. The checks after it confirm that the refusal came first: the file is unchanged, and
    // there is no new folder, no session and nothing pending.
    EXPECT_EQ(h.err("try_plan", request), c.reason + ", so nothing was done.");
    EXPECT_EQ(read_file(c.file), before);
    EXPECT_FALSE(exists(path_join(c.root, "Sorted")));
    EXPECT_FALSE(exists(h.data_dir() + "/sessions"));
    EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
  }
}
