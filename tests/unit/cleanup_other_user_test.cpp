// Another local user who can write somewhere inside the folder a clean-up
// works in, acting while it is carried out and put back: they rename what
// their folder holds and put a folder of their own, or a link, in its place.
// Nothing of the person's may go into a place that user chose, and nothing
// may be lost. The other user's steps run as them (nobody, through setpriv);
// real folders throughout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "cleanup_fixture.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

constexpr uid_t kOther = 65534;

// Runs a program as the other user; answers whether it succeeded.
bool as_other_user(const std::vector<std::string>& args) {
  ProcessSpec job;
  job.program = "setpriv";
  job.args = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  job.args.insert(job.args.end(), args.begin(), args.end());
  return run_process(job).success();
}

// A folder of the person's outside the home holding one of the other user's,
// `theirs`, in which the person keeps a private folder `docs` with a file,
// and a loose file `a.txt` at its top; and a folder of the other user's
// outside it, where they would like the person's files to go.
struct SharedFolder {
  explicit SharedFolder(const CleanupHarness& h)
      : base(fs::path(h.home()).parent_path().string()), root(base + "/srv"), elsewhere(base + "/their own") {
    ::chmod(base.c_str(), 0755);
    fs::create_directories(root + "/theirs");
    fs::create_directories(elsewhere);
    for (const std::string& f : {root + "/theirs", elsewhere}) {
      EXPECT_EQ(::chown(f.c_str(), kOther, kOther), 0);
      ::chmod(f.c_str(), 0755);
    }
    write_file(root + "/theirs/docs/x.txt", "mine");
    ::chmod((root + "/theirs/docs").c_str(), 0700);
    ::chmod((root + "/theirs/docs/x.txt").c_str(), 0600);
    write_file(root + "/a.txt", "a");
  }
  // Whether the other user can reach the folder at all (the test's folders
  // may lie in one closed to them).
  bool reachable() const { return as_other_user({"test", "-w", root + "/theirs"}); }

  std::string base, root, elsewhere;
};

// Plans the loose file's move into a new folder in the other user's folder,
// and the private file set aside.
json::value plan_of(CleanupHarness& h, const SharedFolder& s) {
  h.state().delete_groups.set({group_of("junk", {s.root + "/theirs/docs/x.txt"})});
  h.state().scan_root.set(s.root);
  h.state().roots.set({s.root});
  return plan_request({{s.root + "/a.txt", s.root + "/theirs/Sorted/a.txt"}}, {s.root + "/theirs/docs/x.txt"});
}

// The other user's two ways to put a place of theirs where the person's
// folder `folder` (in their folder) stood: a folder of their own, open to
// them, or a link to a folder of theirs elsewhere.
struct Swap {
  const char* name;
  std::function<bool(const SharedFolder&, const std::string& folder)> act;
};
const Swap kSwaps[] = {
    {"a folder of theirs",
     [](const SharedFolder&, const std::string& folder) {
       return as_other_user({"mv", folder, folder + " (was)"}) && as_other_user({"mkdir", "-m", "777", folder});
     }},
    {"a link to a folder of theirs",
     [](const SharedFolder& s, const std::string& folder) {
       return as_other_user({"mv", folder, folder + " (was)"}) && as_other_user({"ln", "-s", s.elsewhere, folder});
     }},
};

// Where the person's file `name` stands now in a folder the other user
// chose, or empty: once there, the other user could delete it.
std::string in_their_places(const SharedFolder& s, const std::string& folder, const std::string& name) {
  for (const std::string& f : {folder + "/" + name, s.elsewhere + "/" + name})
    if (exists(f)) return f;
  return {};
}

}  // namespace

// While the plan is carried out, between the check of the move and its
// rename, the folder it made for the loose file is swapped: the move is not
// carried out, and the file stays where it was.
TEST(AnotherUser, SwappingTheFolderAMoveGoesIntoTakesNothingOfThePersons) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  for (const Swap& swap : kSwaps) {
    SCOPED_TRACE(swap.name);
    CleanupHarness h;
    const SharedFolder s(h);
    if (!s.reachable()) GTEST_SKIP() << "the test's folders are closed to other users here";
    const std::string sorted = s.root + "/theirs/Sorted";
    const CallResult r = call_paused(h, "before opening an item's folders", "try_plan", plan_of(h, s),
                                     [&] { EXPECT_TRUE(swap.act(s, sorted)); });
    ASSERT_TRUE(r.ok) << r.text;
    const json::value out = json::parse(r.text);
    ASSERT_EQ(out.at("errors").as_array().size(), 1u) << r.text;
    EXPECT_TRUE(std::string(out.at("errors").as_array()[0].as_string()).starts_with(s.root + "/a.txt: not carried out"))
        << r.text;
    EXPECT_EQ(in_their_places(s, sorted, "a.txt"), "");
    EXPECT_EQ(read_file(s.root + "/a.txt"), "a");
    EXPECT_TRUE(all_back(h.ok("put_back_session"))) << "the set-aside file comes back";
    EXPECT_EQ(read_file(s.root + "/theirs/docs/x.txt"), "mine");
  }
}

// While the clean-up waits, or while the put back holds at the item, the
// person's private folder in the other user's folder is swapped: the set-aside
// file stays in the holding folder, named, and the clean-up still waits.
TEST(AnotherUser, SwappingTheFolderAnItemGoesBackIntoKeepsItHeld) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  for (const bool during : {false, true}) {
    for (const Swap& swap : kSwaps) {
      SCOPED_TRACE(std::string(swap.name) + (during ? ", during the put back" : ", before it"));
      CleanupHarness h;
      const SharedFolder s(h);
      if (!s.reachable()) GTEST_SKIP() << "the test's folders are closed to other users here";
      const json::value out = h.ok("try_plan", plan_of(h, s));
      ASSERT_EQ(to_text(out.at("errors")), "[]");
      const std::string holding(out.at("pending").at("session").at("holding").as_string());
      const std::string held = holding + "/srv/theirs/docs/x.txt";
      ASSERT_EQ(read_file(held), "mine");
      const std::string docs = s.root + "/theirs/docs";
      CallResult r;
      if (during) {
        r = call_paused(h, "before renaming an item back", "put_back_session", json::object(),
                        [&] { EXPECT_TRUE(swap.act(s, docs)); });
      } else {
        EXPECT_TRUE(swap.act(s, docs));
        r = h.call("put_back_session");
      }
      ASSERT_TRUE(r.ok) << r.text;
      const json::value answer = json::parse(r.text);
      EXPECT_EQ(answer.at("finished"), json::value(false)) << r.text;
      ASSERT_EQ(answer.at("failures").as_array().size(), 1u) << r.text;
      EXPECT_TRUE(
          std::string(answer.at("failures").as_array()[0].as_string()).starts_with(held + ": could not go back"))
          << r.text;
      EXPECT_EQ(in_their_places(s, docs, "x.txt"), "");
      EXPECT_EQ(read_file(held), "mine");
      EXPECT_EQ(read_file(s.root + "/a.txt"), "a");
      EXPECT_NE(h.ok("pending_session"), json::value(nullptr));
    }
  }
}

// The person's folder in a shared folder with the sticky bit (as /tmp is),
// where the other user may make folders but not rename the person's: the
// folder is removed while the clean-up waits and the other user makes one of
// that name. The set-aside file stays held, named, and goes nowhere of theirs.
TEST(AnotherUser, APickedFolderMadeAgainByThemInASharedFolderTakesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  CleanupHarness h;
  const std::string base = fs::path(h.home()).parent_path().string();
  ::chmod(base.c_str(), 0755);
  const std::string shared = base + "/shared", mine = shared + "/mine";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  write_file(mine + "/x.txt", "mine");
  if (!as_other_user({"test", "-w", shared})) GTEST_SKIP() << "the test's folders are closed to other users here";
  h.state().delete_groups.set({group_of("junk", {mine + "/x.txt"})});
  h.state().scan_root.set(mine);
  h.state().roots.set({mine});
  const json::value out = h.ok("try_plan", plan_request({}, {mine + "/x.txt"}));
  ASSERT_EQ(to_text(out.at("errors")), "[]");
  const std::string held = std::string(out.at("pending").at("session").at("holding").as_string()) + "/mine/x.txt";
  ASSERT_EQ(read_file(held), "mine");
  fs::remove(mine);
  ASSERT_TRUE(as_other_user({"mkdir", "-m", "777", mine}));

  const json::value answer = h.ok("put_back_session");
  EXPECT_EQ(to_text(answer.at("failures")),
            to_text(json::array{json::string(held + ": could not go back, because the folder it was in may now be "
                                                    "another user's, who can write where it stands")}));
  EXPECT_EQ(answer.at("finished"), json::value(false));
  EXPECT_FALSE(exists(mine + "/x.txt"));
  EXPECT_EQ(read_file(held), "mine");
}

// The person's private folder in the other user's folder set aside whole, and
// a folder of theirs made in its place meanwhile: a put back would merge it
// into theirs entry by entry. Each entry stays held, named.
TEST(AnotherUser, AFolderOfTheirsMadeInPlaceOfOneSetAsideTakesNothingIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
  CleanupHarness h;
  const SharedFolder s(h);
  if (!s.reachable()) GTEST_SKIP() << "the test's folders are closed to other users here";
  const std::string docs = s.root + "/theirs/docs";
  h.state().delete_groups.set({group_of("junk", {docs})});
  h.state().scan_root.set(s.root);
  h.state().roots.set({s.root});
  const json::value out = h.ok("try_plan", plan_request({}, {docs}));
  ASSERT_EQ(to_text(out.at("errors")), "[]");
  const std::string held =
      std::string(out.at("pending").at("session").at("holding").as_string()) + "/srv/theirs/docs/x.txt";
  ASSERT_TRUE(as_other_user({"mkdir", "-m", "777", docs}));

  const json::value answer = h.ok("put_back_session");
  EXPECT_EQ(to_text(answer.at("failures")),
            to_text(json::array{json::string(held + ": could not go back, because the folder it was in may now be "
                                                    "another user's, who can write where it stands")}));
  EXPECT_FALSE(exists(docs + "/x.txt"));
  EXPECT_EQ(read_file(held), "mine");
}
