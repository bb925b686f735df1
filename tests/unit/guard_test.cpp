// The plan check on real folders: findings, counts and the places no plan reaches.
#include <gtest/gtest.h>

#include "cleanup_fixture.hpp"
#include "core/cleanup/plan_check.hpp"
#include "core/cleanup/protected_places.hpp"
#include "core/cleanup/root_refusal.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// The folder the plan checks run on, made fresh for each test: a root `r` holding ordinary files,
// protected places and links, and a second temporary folder that lies outside that root. The
// members are initialised in the order they are declared, so `tmp` must stay before `r`, and `r`
// before `own`, because each is built from the one before it. File contents are short on purpose:
// the expected byte counts below are the lengths written here, so changing a text changes the
// sums.
struct Tree {
  TempDir tmp;
  TempDir outside;
  std::string r = tmp.path() + "/home";
  // Three of the places no plan may reach. The constructor makes the first and the third but not
  // the second, so the case that moves into it also shows that such a place is refused before it
  // exists.
  OwnPlaces own{r, {r + "/.local/share/app", r + "/Sweepkin Holding", r + "/.local/share/Trash"}, "", "", ""};

  Tree() {
    // 5 bytes, the whole sum expected when this file alone is removed.
    write_file(r + "/a.txt", "hello");
    write_file(r + "/exists.txt", "e");
    // 3 bytes here and 4 in the hidden file below; with the link of length 5 they make the 12 that
    // removing `/dir` is expected to free.
    write_file(r + "/dir/x", "abc");
    write_file(r + "/dir/.hidden/y", "wxyz");
    // The link holds the absolute path, so removing the link itself counts the length of `r +
    // "/dir"`, which varies with the temporary folder and is therefore computed in the cases.
    fs::create_directory_symlink(r + "/dir", r + "/dirlink");
    fs::create_symlink("a.txt", r + "/dir/link");  // a link counts by its own length: 5
    // Differs from the protected `.ssh` only in case, and its key is expected to be removable. The
    // two must be separate folders, so the tests need a file system that tells upper from lower
    // case.
    write_file(r + "/.SSH/key", "k");
    write_file(r + "/Projects/app/.git/config", "c");
    write_file(r + "/Library/Mail/V10/m", "m");
    // A protected place below a folder other than the home, so it is found only if the search
    // looks for the run of names at any depth.
    write_file(r + "/Stuff/Library/Application Support/1Password/vault", "v");
    write_file(r + "/Stuff/deep/down/.netrc", "n");
    write_file(r + "/app/node_modules/pkg/.claude/settings.json", "{}");
    write_file(r + "/.ssh/id", "i");
    write_file(r + "/.local/share/app/pending.json", "{}");
    write_file(r + "/.local/share/Trash/files/t", "t");
    write_file(outside.path() + "/f", "outside");
    // Three links, three questions: `escape` is a parent leading out of the root, `sneaky` a
    // parent leading into a protected place, and `outlink` a link that is itself the item, so
    // where it points must not matter.
    fs::create_directory_symlink(outside.path(), r + "/escape");
    fs::create_directory_symlink(r + "/.ssh", r + "/sneaky");
    fs::create_symlink(outside.path() + "/f", r + "/outlink");
  }
  // The root `r` is the only one allowed. Tests that need no roots build their Plan by hand.
  Plan plan(std::vector<PlanOp> ops) const { return Plan{std::move(ops), {r}}; }
  // The arguments are appended to `r` as plain text, so each must begin with a slash. Nothing is
  // normalised, which lets a case pass a trailing slash or a `..` through to the check. Paths
  // outside `r` go to `PlanOp::make_move` or `PlanOp::make_remove` directly.
  PlanOp mv(const std::string& a, const std::string& b) const { return PlanOp::make_move(r + a, r + b); }
  PlanOp rm(const std::string& a) const { return PlanOp::make_remove(r + a); }
};

// One plan and what `check_ops` should say of it. Rows are filled by position, so the order of the
// fields matters, and the three numbers are easy to swap unnoticed.
struct Case {
  const char* name;
  std::vector<PlanOp> ops;
  // These count only operations that would go ahead. A move that gets `will_rename` still counts,
  // while one stopped by another finding does not. `bytes` comes from removals alone: a plan with
  // only moves expects 0.
  uint64_t moves, removes, bytes;
  // In the order of the operations, each with the index of its operation in `ops`. The detail
  // usually names the source, even when the destination is at fault; `will_rename` names the
  // destination.
  std::vector<Check> checks;
};

}  // namespace

// One Tree serves all the cases, and `a.txt` is a source in many of them, so this works only
// because checking a plan leaves the disk as it was.
TEST(PlanCheck, FindingsAndCounts) {
  Tree t;
  const std::string& r = t.r;
  using P = Problem;
  // Several rows fix which finding wins when two could apply. A missing item outside the root is
  // `outside_allowed_roots`, not `source_missing`, and a second mention of a missing item is a
  // duplicate. Removing `.local` names only the first of the own places it holds. In the duplicate
  // row, `/a.txt` and `//a.txt/` are the same item, so one removal and 5 bytes are counted, and
  // the detail keeps the second spelling as the plan gave it.
  const std::vector<Case> cases = {
      {"empty plan", {}, 0, 0, 0, {}},
      {"duplicate by trailing and doubled separators",
       {t.rm("/a.txt"), PlanOp::make_remove(r + "//a.txt/")},
       0,
       1,
       5,
       {{1, P::duplicate_source, r + "//a.txt/"}}},
      {"a skipped source still makes later ones duplicates",
       {t.rm("/gone"), t.rm("/gone/")},
       0,
       0,
       0,
       {{0, P::source_missing, r + "/gone"}, {1, P::duplicate_source, r + "/gone/"}}},
      {"destination outside the root names the source",
       {PlanOp::make_move(r + "/a.txt", t.outside.path() + "/a.txt")},
       0,
       0,
       0,
       {{0, P::outside_allowed_roots, r + "/a.txt"}}},
      {"the root itself and a .. component",
       {PlanOp::make_remove(r), t.rm("/dir/../a.txt")},
       0,
       0,
       0,
       {{0, P::outside_allowed_roots, r}, {1, P::outside_allowed_roots, r + "/dir/../a.txt"}}},
      {"protected destination names the source; case and whole components count",
       {t.mv("/a.txt", "/.ssh/a.txt"), t.rm("/.SSH/key"), t.rm("/Projects/app/.git/config")},
       0,
       1,
       1,
       {{0, P::protected_, r + "/a.txt"}, {2, P::protected_, r + "/Projects/app/.git/config"}}},
      {"a taken destination is renamed, not skipped",
       {t.mv("/a.txt", "/exists.txt")},
       1,
       0,
       0,
       {{0, P::will_rename, r + "/exists.txt"}}},
      // A destination's folder is asked of the disk once for all the moves into it.
      {"a destination taken through a linked folder is renamed; one in a folder not there is not asked",
       {t.mv("/a.txt", "/dirlink/x"), t.mv("/exists.txt", "/not-there/exists.txt")},
       2,
       0,
       0,
       {{0, P::will_rename, r + "/dirlink/x"}}},
      {"a folder counts its files by length, hidden ones and links included", {t.rm("/dir")}, 0, 1, 12, {}},
      {"a vanished source passes the earlier tests first",
       {t.rm("/nothing-here"), PlanOp::make_remove(t.outside.path() + "/nothing")},
       0,
       0,
       0,
       {{0, P::source_missing, r + "/nothing-here"}, {1, P::outside_allowed_roots, t.outside.path() + "/nothing"}}},
      // Links in the parent folders are followed before the place is judged.
      {"a linked parent leading out of the root",
       {t.rm("/escape/f"), t.mv("/a.txt", "/escape/new.txt")},
       0,
       0,
       0,
       {{0, P::outside_allowed_roots, r + "/escape/f"}, {1, P::outside_allowed_roots, r + "/a.txt"}}},
      {"a linked parent leading into a protected place",
       {t.rm("/sneaky/id"), t.mv("/a.txt", "/sneaky/a.txt")},
       0,
       0,
       0,
       {{0, P::protected_, r + "/sneaky/id"}, {1, P::protected_, r + "/a.txt"}}},
      {"a link is judged as itself, not as what it points to",
       {t.rm("/outlink"), t.rm("/dirlink")},
       0,
       2,
       (t.outside.path() + "/f").size() + (r + "/dir").size(),
       {}},
      {"a folder holding a protected place is protected itself, and names the place",
       {t.rm("/Library"), t.rm("/Stuff/Library/Application Support"), t.rm("/Stuff/deep"),
        t.rm("/Stuff/Library/Caches"), t.rm("/app/node_modules")},
       0,
       0,
       0,
       {{0, P::protected_, r + "/Library: holds the protected place " + r + "/Library/Mail"},
        {1, P::protected_,
         r + "/Stuff/Library/Application Support: holds the protected place " + r +
             "/Stuff/Library/Application Support/1Password"},
        {2, P::protected_, r + "/Stuff/deep: holds the protected place " + r + "/Stuff/deep/down/.netrc"},
        {3, P::source_missing, r + "/Stuff/Library/Caches"},
        {4, P::protected_, r + "/app/node_modules: holds the protected place " + r + "/app/node_modules/pkg/.claude"}}},
      {"the data folder, the holding folder and the Trash, and what holds them",
       {t.rm("/.local/share/app/pending.json"), t.mv("/a.txt", "/Sweepkin Holding/a.txt"),
        t.mv("/exists.txt", "/.local/share/Trash/files/e"), t.rm("/.local")},
       0,
       0,
       0,
       {{0, P::protected_, r + "/.local/share/app/pending.json"},
        {1, P::protected_, r + "/a.txt"},
        {2, P::protected_, r + "/exists.txt"},
        {3, P::protected_, r + "/.local: holds the protected place " + r + "/.local/share/app"}}},
      {"a removal that would take a moved item with it",
       {t.mv("/a.txt", "/dir/sub/a.txt"), t.rm("/dir")},
       1,
       0,
       0,
       {{1, P::protected_, r + "/dir"}}},
  };
  for (const auto& c : cases) {
    // `t.own` has to be passed along, as the places in it are known to the check only through this
    // argument.
    const PlanCheck got = check_ops(t.plan(c.ops), t.own);
    // Counts every operation in the plan, those with findings included, unlike `moves` and
    // `removes`.
    EXPECT_EQ(got.ops, c.ops.size()) << c.name;
    EXPECT_EQ(got.moves, c.moves) << c.name;
    EXPECT_EQ(got.removes, c.removes) << c.name;
    EXPECT_EQ(got.bytes_to_free, c.bytes) << c.name;
    // An ASSERT because the loop below indexes `got.checks` by the expected length and would read
    // past its end if there were fewer. It ends the whole test, so the cases after a wrong count
    // are not run.
    ASSERT_EQ(got.checks.size(), c.checks.size()) << c.name;
    for (size_t i = 0; i < c.checks.size(); ++i) {
      EXPECT_EQ(got.checks[i].index, c.checks[i].index) << c.name;
      // With a std::string on one side the ids are compared as text, and a failure prints their
      // names.
      EXPECT_EQ(problem_id(got.checks[i].problem), std::string(problem_id(c.checks[i].problem))) << c.name;
      EXPECT_EQ(got.checks[i].detail, c.checks[i].detail) << c.name;
    }
  }
}

// What carrying out would fail on is found beforehand, in words.
TEST(PlanCheck, ForeseesWhatCarryingOutWouldFailOn) {
  Tree t;
  const std::string& r = t.r;
  // One byte over the limit of 255. The cases use it both as the item's new name and as a folder
  // on the way, since either would fail.
  const std::string long_name(256, 'n');
  // Fits by itself with two bytes to spare, so the finding comes only when the added number takes
  // three bytes or more. A shorter name here would turn the case into an ordinary rename.
  const std::string near_limit(253, 'm');
  // The name must be taken on disk, or no number would be added and the move would simply go.
  write_file(r + "/" + near_limit, "taken");
  std::string deep;
  // 17 folders of 251 bytes each, slash included, make 4267 bytes, over Linux's path limit of
  // 4096. Each name stays at 250, below the limit for one name, so the finding can only be about
  // the whole path.
  for (int i = 0; i < 17; ++i) deep += "/" + std::string(250, 'd');
  using P = Problem;
  // Order inside a plan decides several rows. Removing `/dir/x` and then `/dir` is fine, but an
  // item in `/dir` named after it is not, because the folder is gone by then. Each removal is
  // measured on the disk as it stands, so the sum is 3 for `x` plus the full 12 for `dir`.
  // `/dirlink/inner` is really `/dir/inner`, which makes moving `/dir` there a move into itself.
  // `\x7f` is the delete character, a control character although it lies above the printable ones.
  const std::vector<Case> cases = {
      {"a name over 255 bytes",
       {t.mv("/a.txt", "/" + long_name), t.mv("/exists.txt", "/" + long_name + "/e")},
       0,
       0,
       0,
       {{0, P::not_possible, r + "/a.txt: a name in its new place is longer than 255 bytes"},
        {1, P::not_possible, r + "/exists.txt: a name in its new place is longer than 255 bytes"}}},
      {"a taken name that a number would take past the limit",
       {t.mv("/a.txt", "/" + near_limit)},
       0,
       0,
       0,
       {{0, P::not_possible,
         r + "/a.txt: its new name is taken, and with a number added to keep both it would be longer than 255 bytes"}}},
      {"a path over the system's limit",
       {t.mv("/a.txt", deep + "/a.txt")},
       0,
       0,
       0,
       {{0, P::not_possible, r + "/a.txt: its new path is longer than the system allows"}}},
      {"a folder into itself",
       {t.mv("/dir", "/dir/sub/dir")},
       0,
       0,
       0,
       {{0, P::not_possible, r + "/dir: a folder cannot be moved into itself"}}},
      {"a folder into itself through a link to it",
       {t.mv("/dir", "/dirlink/inner")},
       0,
       0,
       0,
       {{0, P::not_possible, r + "/dir: a folder cannot be moved into itself"}}},
      {"an item in a folder an earlier operation takes, also named through a link",
       {t.mv("/dir", "/moved"), t.mv("/dir/x", "/x2"), t.rm("/dirlink/.hidden")},
       1,
       0,
       0,
       {{1, P::not_possible, r + "/dir/x: it lies in " + r + "/dir, which this clean-up moves before it"},
        {2, P::not_possible, r + "/dirlink/.hidden: it lies in " + r + "/dir, which this clean-up moves before it"}}},
      {"an item in a folder an earlier removal sets aside; the other way round is fine",
       {t.rm("/dir/x"), t.rm("/dir"), t.rm("/dir/.hidden/y")},
       0,
       2,
       3 + 12,
       {{2, P::not_possible,
         r + "/dir/.hidden/y: it lies in " + r + "/dir, which this clean-up sets aside before it"}}},
      {"the same file named twice through a linked parent",
       {t.rm("/dir/x"), t.rm("/dirlink/x")},
       0,
       1,
       3,
       {{1, P::duplicate_source, r + "/dirlink/x"}}},
      {"a line break or another control character in a new name",
       {t.mv("/a.txt", "/new\nname.txt"), t.mv("/exists.txt", "/Fol\tder/e.txt"), t.mv("/dir/x", "/x\x7f")},
       0,
       0,
       0,
       {{0, P::not_possible, r + "/a.txt: its new name holds a line break or another control character"},
        {1, P::not_possible,
         r + "/exists.txt: a folder it would make holds a line break or another control character in its name"},
        {2, P::not_possible, r + "/dir/x: its new name holds a line break or another control character"}}},
  };
  for (const auto& c : cases) {
    const PlanCheck got = check_ops(t.plan(c.ops), t.own);
    EXPECT_EQ(got.moves, c.moves) << c.name;
    EXPECT_EQ(got.removes, c.removes) << c.name;
    EXPECT_EQ(got.bytes_to_free, c.bytes) << c.name;
    // Stops the test before the loop below can index findings that are not there.
    ASSERT_EQ(got.checks.size(), c.checks.size()) << c.name;
    for (size_t i = 0; i < c.checks.size(); ++i) {
      EXPECT_EQ(got.checks[i].index, c.checks[i].index) << c.name;
      EXPECT_EQ(problem_id(got.checks[i].problem), std::string(problem_id(c.checks[i].problem))) << c.name;
      EXPECT_EQ(got.checks[i].detail, c.checks[i].detail) << c.name;
    }
  }
}

// A plan of many operations is looked at in pieces at once, then judged in its
// order: each finding keeps its operation's index, what an earlier operation
// takes counts for a later one far away, and a second name for one item is
// the duplicate wherever the first stands.
TEST(PlanCheck, ALongPlanKeepsEachFindingWithItsOperation) {
  Tree t;
  const std::string& r = t.r;
  constexpr size_t kFiles = 1200;
  // One file for each index, so that before the rows are put in, operation i moves file i and none
  // is a duplicate of another.
  for (size_t i = 0; i < kFiles; ++i) write_file(r + "/many/f" + std::to_string(i), "x");
  write_file(r + "/many/sub/inner", "y");
  // Makes the destination of operation 7 taken, the one rename in the plan.
  write_file(r + "/Sorted/f7", "taken");
  std::vector<PlanOp> ops;
  for (size_t i = 0; i < kFiles; ++i)
    ops.push_back(t.mv("/many/f" + std::to_string(i), "/Sorted/f" + std::to_string(i)));
  using P = Problem;
  // Each row puts one operation at an index and says what it is found to be.
  struct Row {
    // Where the operation goes in the plan; the finding, if there is one, must carry the same
    // number.
    size_t index;
    PlanOp op;
    // Empty when the operation goes ahead without a finding, as the move of `/many/sub` at 255
    // does; that row is there for what it causes at 256.
    std::optional<Check> finding;
  };
  // Keep the rows in ascending order of index, since the expected findings are collected in this
  // order and compared as a list. Row 700 is a duplicate because operation 3, left as the loop
  // made it, already takes `f3`. Row 7 repeats the operation already at its place and is listed
  // only for its finding.
  const std::vector<Row> rows = {
      {0, t.mv("/many/gone", "/Sorted/gone"), Check{0, P::source_missing, r + "/many/gone"}},
      {7, t.mv("/many/f7", "/Sorted/f7"), Check{7, P::will_rename, r + "/Sorted/f7"}},
      {255, t.mv("/many/sub", "/Sorted/sub"), std::nullopt},
      {256, t.mv("/many/sub/inner", "/Sorted/inner"),
       Check{256, P::not_possible,
             r + "/many/sub/inner: it lies in " + r + "/many/sub, which this clean-up moves before it"}},
      {700, t.mv("/many/f3", "/Sorted/again"), Check{700, P::duplicate_source, r + "/many/f3"}},
      {1023, t.mv("/many/f1023", "/.ssh/f1023"), Check{1023, P::protected_, r + "/many/f1023"}},
      {kFiles - 1, PlanOp::make_move(r + "/many/f" + std::to_string(kFiles - 1), t.outside.path() + "/f"),
       Check{kFiles - 1, P::outside_allowed_roots, r + "/many/f" + std::to_string(kFiles - 1)}},
  };
  std::vector<Check> expected;
  for (const auto& row : rows) {
    // Replaces the operation at that index instead of inserting one, so the others keep their
    // indices and the plan its length.
    ops[row.index] = row.op;
    if (row.finding) expected.push_back(*row.finding);
  }
  const PlanCheck got = check_ops(t.plan(ops), t.own);
  EXPECT_EQ(got.ops, kFiles);
  // Every move but the five that stop at a finding (the renamed one goes).
  EXPECT_EQ(got.moves, kFiles - 5);
  // Compares index, problem and detail at once, and the order too, so findings gathered out of
  // turn would fail here.
  EXPECT_EQ(got.checks, expected);
}

// A removal may not take a moved item with it: its destination, or a folder
// above it, also when a link names either; a removal beside a destination, a
// link itself, or a name that only begins like a destination folder goes.
TEST(PlanCheck, RemovalsInsideAndBesideMoveDestinations) {
  Tree t;
  const std::string& r = t.r;
  // The lengths differ so that a sum tells which items went: 2 for `old`, 3 for `bc/f` and 4 for
  // `b2`. In the first case 7 is `bc` and `b2` without `b`.
  write_file(r + "/d/b/old", "12");
  write_file(r + "/d/bc/f", "123");
  write_file(r + "/d/b2", "1234");
  write_file(r + "/m/f", "5");
  using P = Problem;
  // A destination guards itself and the folders above it, compared by whole names: a move into
  // `/d/new/deeper` stops the removal of `/d/new` as protected though it does not exist yet, while
  // `/d/ne` is merely missing. Links in the parents are followed first, so a move to
  // `/dirlink/a.txt` guards `/dir`. Removing `/dirlink` itself takes only the link and leaves the
  // real folder with the moved file, so it goes and counts the length of its target.
  const std::vector<Case> cases = {
      {"a folder above a destination, and one whose name only begins like it",
       {t.mv("/a.txt", "/d/b/a.txt"), t.rm("/d/bc"), t.rm("/d/b2"), t.rm("/d/b")},
       1,
       2,
       7,
       {{3, P::protected_, r + "/d/b"}}},
      {"beside a destination in its folder, and the destination itself",
       {t.mv("/a.txt", "/d/b/old"), t.rm("/d/b/old"), t.rm("/d/bc/f")},
       1,
       1,
       3,
       {{0, P::will_rename, r + "/d/b/old"}, {1, P::protected_, r + "/d/b/old"}}},
      {"a folder not made yet above a destination counts before it is missing",
       {t.mv("/a.txt", "/d/new/deeper/a.txt"), t.rm("/d/new"), t.rm("/d/new/deeper/a.txt"), t.rm("/d/ne")},
       1,
       0,
       0,
       {{1, P::protected_, r + "/d/new"},
        {2, P::protected_, r + "/d/new/deeper/a.txt"},
        {3, P::source_missing, r + "/d/ne"}}},
      {"a destination through a linked parent guards the real folder",
       {t.mv("/a.txt", "/dirlink/a.txt"), t.rm("/dir"), t.rm("/dir/x")},
       1,
       1,
       3,
       {{1, P::protected_, r + "/dir"}}},
      {"a removal through a linked parent of a real destination folder",
       {t.mv("/a.txt", "/dir/a.txt"), t.rm("/dirlink/x"), t.rm("/dirlink")},
       1,
       2,
       3 + (r + "/dir").size(),
       {}},
      {"a removal inside a moved folder, and inside its destination",
       {t.mv("/m", "/d/mm"), t.rm("/m/f"), t.rm("/d/mm/f"), t.rm("/d/m")},
       1,
       0,
       0,
       {{1, P::not_possible, r + "/m/f: it lies in " + r + "/m, which this clean-up moves before it"},
        {2, P::source_missing, r + "/d/mm/f"},
        {3, P::source_missing, r + "/d/m"}}},
      {"a removal beside a moved folder whose name begins like it",
       {t.mv("/d/b", "/d/moved-b"), t.rm("/d/bc/f")},
       1,
       1,
       3,
       {}},
      {"a removal through a linked parent of a moved folder",
       {t.mv("/dir", "/d/moved"), t.rm("/dirlink/x")},
       1,
       0,
       0,
       {{1, P::not_possible, r + "/dirlink/x: it lies in " + r + "/dir, which this clean-up moves before it"}}},
  };
  for (const auto& c : cases) {
    const PlanCheck got = check_ops(t.plan(c.ops), t.own);
    EXPECT_EQ(got.moves, c.moves) << c.name;
    EXPECT_EQ(got.removes, c.removes) << c.name;
    EXPECT_EQ(got.bytes_to_free, c.bytes) << c.name;
    // The index loop below relies on equal lengths, so a wrong number of findings ends the test
    // here.
    ASSERT_EQ(got.checks.size(), c.checks.size()) << c.name;
    for (size_t i = 0; i < c.checks.size(); ++i) {
      EXPECT_EQ(got.checks[i].index, c.checks[i].index) << c.name;
      EXPECT_EQ(problem_id(got.checks[i].problem), std::string(problem_id(c.checks[i].problem))) << c.name;
      EXPECT_EQ(got.checks[i].detail, c.checks[i].detail) << c.name;
    }
  }
}

TEST(PlanCheck, NoRootsMakesEverythingOutside) {
  Tree t;
  // The file exists and could be removed under the root `r`, so the empty list of roots alone
  // causes the finding. No roots means nothing is allowed, not everything.
  const PlanCheck got = check_ops(Plan{{t.rm("/a.txt")}, {}});
  ASSERT_EQ(got.checks.size(), 1u);
  EXPECT_EQ(got.checks[0].problem, Problem::outside_allowed_roots);
}

TEST(PlanCheck, InvalidUtf8BecomesReplacementInDetails) {
  Tree t;
  // In UTF-8 the byte E9 opens a sequence of three bytes, and here nothing follows it, so the name
  // is not valid text. File names on Linux may hold such bytes.
  const std::string bad = t.r + "/caf\xE9";
  const PlanCheck got = check_ops(t.plan({PlanOp::make_remove(bad)}));
  ASSERT_EQ(got.checks.size(), 1u);
  // EF BF BD is U+FFFD, the replacement character, in UTF-8. One bad byte becomes one such
  // character and the rest of the path is kept.
  EXPECT_EQ(got.checks[0].detail, t.r + "/caf\xEF\xBF\xBD");
}

// These paths are judged as text and none is created. A place itself counts as well as what lies
// below it, names must match whole and in case, and a folder above a place does not count:
// `Google` is false though `Google/Chrome/Default` is true. That a folder holds a protected place
// is found by the plan check instead, which looks at the disk.
TEST(ProtectedPlaces, RunsOfWholeComponentsAnywhere) {
  struct {
    const char* path;
    bool protected_place;
  } cases[] = {
      {"/Users/me/Library/Mail/V10", true},
      {"/Volumes/Backup/Users/me/Library/Mail", true},
      {"/Users/me/MyLibrary/Mail", false},
      {"/Users/me/.SSH/key", false},
      {"/Users/me/Projects/app/.git/config", true},
      {"/Users/me/Library/Application Support", false},
      {"/Users/me/Library/Application Support/Google/Chrome/Default", true},
      {"/Users/me/Library/Application Support/Google", false},
      {"/Users/me/Pictures/Photos Library.photoslibrary", true},
      {"/x/.netrc", true},
      {"/x/.netrc2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_protected(c.path), c.protected_place) << c.path;
  // Every listed place is found, anywhere and at any depth below it.
  for (std::string_view entry : protected_locations) {
    const std::string place = "/Volumes/x/Users/me/" + std::string(entry);
    // The answer must be this very entry, so an entry added to the list that lies below another
    // one can fail here if the outer one is found first.
    EXPECT_EQ(protected_location_of(place + "/inner"), entry) << entry;
    // The entry without its last character, as `.netr` is to `.netrc`, must not match, which shows
    // that the last name is compared whole. An entry that is another one cut short by a character
    // would fail here.
    EXPECT_FALSE(is_protected("/Volumes/x/Users/me/" + std::string(entry.substr(0, entry.size() - 1)))) << entry;
  }
}

TEST(PlanCheck, InsideRoots) {
  // Also judged as text. Doubled slashes, `.` and a trailing slash are seen through, but any `..`
  // is refused, even in `/a/b/c/../d`, which would come out inside the root. The root itself is
  // not inside, so a plan can never take the whole of it.
  const std::vector<std::string> roots = {"/a/b"};
  EXPECT_TRUE(inside_roots("/a/b/c", roots));
  EXPECT_TRUE(inside_roots("/a//b/./c/", roots));
  EXPECT_FALSE(inside_roots("/a/bc", roots));
  EXPECT_FALSE(inside_roots("/a/b", roots));
  EXPECT_FALSE(inside_roots("/a/b/c/../d", roots));
  EXPECT_FALSE(inside_roots("/a/b/c", {}));
}

// The folders a clean-up may work in, judged by their real paths: any the
// person can choose, but not the top of the system, the system's own folders
// or another user's. The home (wherever a system keeps it) is the person's.
TEST(RootRefusal, TheSystemsOwnAndOtherUsersFoldersAreRefused) {
  TempDir tmp;
  const std::string mine = tmp.dir("mine"), theirs = tmp.dir("theirs"), home = tmp.dir("home");
  // Giving a folder to another user takes privileges on Linux, so this test has to run as root;
  // otherwise it ends here.
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  // Made in the temporary folder, which is itself acceptable, so a refusal can come only from
  // where the link leads.
  const std::string to_etc = tmp.link("/etc", "to-etc");
  const std::string to_home = tmp.link(home, "to-home");
  // Begins with a space because it follows the quoted path in the expected sentences; the refusals
  // are compared word for word.
  const std::string system = " is one of the system's own folders, which a clean-up leaves alone";
  // Built from the id the test runs under, so the rows hold for whoever runs it. The fixed
  // `/run/user/1000` row holds as well if that is the tester's own id, because the runtime folder
  // itself is refused and only what lies below it is allowed.
  const std::string own_runtime = "/run/user/" + std::to_string(::geteuid());
  const std::string other_runtime = "/run/user/" + std::to_string(::geteuid() + 1);
  const std::string top = " is the top folder of the whole system, and a clean-up works only in folders below it";
  struct Case {
    std::string root, home;
    // The rules of a system are passed in as data, so the Mac's rows are checked on Linux too.
    const SystemFacts* facts;
    // Empty when a clean-up may work in the root, otherwise the full sentence.
    std::optional<std::string> refusal;
  };
  // The home is compared by its real path, so a link may stand on either side: `to_home` as part
  // of the root or as the home. `Downloads` is never made, so a root need not exist to be judged.
  // System folders are matched from the top of the disk, unlike protected places:
  // `/Library/Caches` is refused on the Mac, but the same names below `/Users/me` are not.
  const Case cases[] = {
      {"/", home, &kLinuxFacts, "“/”" + top},
      {"//", "", &kLinuxFacts, "“//”" + top},
      {"/usr/share", home, &kLinuxFacts, "“/usr/share”" + system},
      {"/etc", home, &kLinuxFacts, "“/etc”" + system},
      {"/var/lib/apt", home, &kLinuxFacts, "“/var/lib/apt”" + system},
      {"/boot", home, &kLinuxFacts, "“/boot”" + system},
      {to_etc, home, &kLinuxFacts, "“" + to_etc + "”, which leads to “/etc”," + system},
      {to_etc + "/..", home, &kLinuxFacts,
       "“" + to_etc + "/..”" +
           " is not written as a full folder path, which "
           "a clean-up needs"},
      {theirs, home, &kLinuxFacts,
       "“" + theirs + "” belongs to another user, and a clean-up works only in your own folders"},
      {mine, home, &kLinuxFacts, std::nullopt},
      {home + "/Downloads", home, &kLinuxFacts, std::nullopt},
      {to_home + "/Downloads", home, &kLinuxFacts, std::nullopt},
      {home + "/Downloads", to_home, &kLinuxFacts, std::nullopt},
      // Where removable disks are mounted, and what some systems keep in /var.
      {"/run/media/me/STICK", home, &kLinuxFacts, std::nullopt},
      {"/var/home/me/Photos", home, &kLinuxFacts, std::nullopt},
      {"/var/tmp/unpacked", home, &kLinuxFacts, std::nullopt},
      // What the desktop mounts for the person (network shares, phones) lies in
      // their own runtime folder, which the file picker offers; the runtime
      // folder itself, another user's and a name only starting like it stay refused.
      {own_runtime + "/gvfs/smb-share:server=nas,share=photos", home, &kLinuxFacts, std::nullopt},
      {own_runtime, home, &kLinuxFacts, "“" + own_runtime + "”" + system},
      {own_runtime + "0/gvfs/x", home, &kLinuxFacts, "“" + own_runtime + "0/gvfs/x”" + system},
      {other_runtime + "/gvfs/x", home, &kLinuxFacts, "“" + other_runtime + "/gvfs/x”" + system},
      {"/run/user/1000", home, &kLinuxFacts, "“/run/user/1000”" + system},
      {"/run/users/" + std::to_string(::geteuid()) + "/x", home, &kLinuxFacts,
       "“/run/users/" + std::to_string(::geteuid()) + "/x”" + system},
      // A home kept in a system folder is the person's, and only it.
      {"/var/lib/svc-home/data", "/var/lib/svc-home", &kLinuxFacts, std::nullopt},
      {"/var/lib/other", "/var/lib/svc-home", &kLinuxFacts, "“/var/lib/other”" + system},
      // A home at the top makes nothing the person's.
      {"/usr/local", "/", &kLinuxFacts, "“/usr/local”" + system},
      // The Mac's own.
      {"/System/Library", home, &kMacFacts, "“/System/Library”" + system},
      {"/Library/Caches", home, &kMacFacts, "“/Library/Caches”" + system},
      {"/Users/me/Library/Caches", "/Users/me", &kMacFacts, std::nullopt},
      {"/private/tmp/x", home, &kMacFacts, std::nullopt},
      {"/Volumes/Stick", home, &kMacFacts, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(root_refusal(c.root, c.home, *c.facts), c.refusal) << c.root;
}
