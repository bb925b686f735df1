// What carrying out and putting back do when the disk or the files change under
// them: a full disk, a linked holding folder, a duplicate that is no longer a
// copy, an item that cannot go back. Real folders throughout.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include "cleanup_fixture.hpp"
#include "core/base/fileio.hpp"
#include "src/cleanup/stored_files.hpp"
#include "src/cleanup/journal.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// A small tmpfs mounted over a folder for the life of the object.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& at) : at_(at) {
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=2m") == 0;
    error_ = mounted_ ? 0 : errno;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string why_not() const { return std::strerror(error_); }

  // Fills the disk with one file until `pages` pages are left.
  void fill_leaving(const std::string& filler, uint64_t pages) const {
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(at_.c_str(), &vfs), 0);
    const uint64_t page = vfs.f_frsize;
    ASSERT_GT(vfs.f_bavail, pages);
    write_file(filler, std::string((vfs.f_bavail - pages) * page, 'x'));
    ASSERT_EQ(::statvfs(at_.c_str(), &vfs), 0);
    ASSERT_EQ(vfs.f_bavail, pages);
  }

 private:
  std::string at_;
  bool mounted_ = false;
  int error_ = 0;
};

std::string holding_of(const json::value& out) {
  return std::string(out.at("pending").at("session").at("holding").as_string());
}

}  // namespace

// The journal runs out of room part way; the last rewrite of pending.json fails
// too. The answer still tells what was done, and the counts match what is held.
TEST(TryPlanFullDisk, CountsMatchWhatIsHeld) {
  CleanupHarness h;
  const SmallDisk disk(h.home());
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (" << disk.why_not() << "); needs root";
  std::vector<std::string> items;
  for (int i = 0; i < 40; ++i) {
    items.push_back(h.at("Library/Caches/c" + std::to_string(i)));
    fs::create_directories(items.back());
  }
  h.scanned({group_of("cache", items)});
  // One page for the folders the clean-up records as it starts, one for
  // pending.json, one for the journal's first entries.
  disk.fill_leaving(h.at("filler"), 3);

  const json::value out = h.ok("try_plan", plan_request({}, items));
  const std::string holding = holding_of(out);
  size_t held = 0;
  for (const auto& p : items) held += exists(p) ? 0 : 1;
  ASSERT_GT(held, 0u);
  ASSERT_LT(held, items.size());
  std::error_code ec;
  size_t in_holding = 0;
  for (auto it = fs::directory_iterator(holding + "/home/Library/Caches", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++in_holding;
  EXPECT_EQ(in_holding, held);
  EXPECT_EQ(out.at("pending").at("held"), json::value(held));
  const json::array& errors = out.at("errors").as_array();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(std::string(errors.front().as_string()).find("No space left on device (os error 28)"), std::string::npos);
  EXPECT_EQ(std::string(errors.back().as_string()),
            h.data_dir() + "/pending.json: No space left on device (os error 28)");

  const json::value pending = h.ok("pending_session");
  EXPECT_EQ(pending.at("held"), json::value(held));
  EXPECT_EQ(pending.at("moved"), json::value(0));

  fs::remove(h.at("filler"));
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  for (const auto& p : items) EXPECT_TRUE(exists(p)) << p;
}

// A link where the holding folder goes would send held items wherever it points.
TEST(TryPlan, ALinkedHoldingFolderIsRefusedAndNothingMoves) {
  TempDir elsewhere;
  for (bool dangling : {false, true}) {
    CleanupHarness h;
    write_file(h.at("Library/Caches/c/blob"), "blob");
    write_file(h.at("Downloads/a.txt"), "a");
    h.scanned({group_of("cache", {h.at("Library/Caches/c")})});
    fs::create_directory_symlink(dangling ? elsewhere.path() + "/nothing" : elsewhere.path(), h.at("Sweepkin Holding"));
    EXPECT_EQ(
        h.err("try_plan", plan_request({{h.at("Downloads/a.txt"), h.at("Docs/a.txt")}}, {h.at("Library/Caches/c")})),
        "“" + h.at("Sweepkin Holding") +
            "” is a link, not a real folder, so nothing was moved. Remove the link and try again.");
    EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob");
    EXPECT_EQ(read_file(h.at("Downloads/a.txt")), "a");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
  }
}

// A duplicate copy goes only while it and the copy that stays are unchanged;
// the check that comes before anything moves already says why it stays.
TEST(TryPlan, ADuplicateThatChangedSinceTheScanStays) {
  const std::string bytes(70000, 'd');
  struct Case {
    const char* name;
    std::function<void(const std::string& copy, const std::string& kept)> change;
    const char* error;  // empty: the copy is set aside
  } cases[] = {
      {"nothing changed", [](const std::string&, const std::string&) {}, ""},
      {"the copy grew", [](const std::string& copy, const std::string&) { write_file(copy, std::string(70001, 'd')); },
       "it or the copy that stays changed since the scan"},
      {"the kept copy was replaced",
       [&](const std::string&, const std::string& kept) {
         write_file(kept + ".new", bytes);
         fs::rename(kept + ".new", kept);
       },
       "it or the copy that stays changed since the scan"},
      {"the kept copy is gone", [](const std::string&, const std::string& kept) { fs::remove(kept); },
       "the copy that stays is gone"},
  };
  for (const auto& c : cases) {
    CleanupHarness h;
    write_file(h.at("Docs/one.bin"), bytes);
    write_file(h.at("Docs/two.bin"), bytes);
    h.ok("analyze_folder", json::object{{"path", h.at("Docs")}});
    const std::vector<DeleteGroup> groups = h.state().delete_groups.get();
    ASSERT_EQ(groups.size(), 1u) << c.name;
    ASSERT_EQ(groups[0].id, "duplicate") << c.name;
    const DeleteItem item = groups[0].items.at(0);
    ASSERT_TRUE(item.witness) << c.name;
    c.change(item.path, item.witness->kept);
    const json::value out = h.ok("try_plan", plan_request({}, {item.path}));
    if (std::string(c.error).empty()) {
      EXPECT_EQ(out.at("pending").at("held"), json::value(1)) << c.name;
      EXPECT_FALSE(exists(item.path)) << c.name;
      continue;
    }
    EXPECT_EQ(to_text(out.at("errors")), "[]") << c.name;
    EXPECT_EQ(to_text(out.at("skipped")),
              to_text(json::array{
                  json::object{{"index", 0}, {"problem", "not_possible"}, {"detail", item.path + ": " + c.error}}}))
        << c.name;
    EXPECT_EQ(out.at("pending").at("held"), json::value(0)) << c.name;
    EXPECT_TRUE(exists(item.path)) << c.name;
  }
}

// A set-aside .DS_Store made again meanwhile: the newer one stays and the held
// one goes to the Trash, never deleted.
TEST(PutBack, AHeldDsStoreMadeAgainGoesToTheTrash) {
  CleanupHarness h;
  write_file(h.at("Downloads/.DS_Store"), "finder view");
  h.scanned({group_of("junk", {h.at("Downloads/.DS_Store")})});
  const json::value out = h.ok("try_plan", plan_request({}, {h.at("Downloads/.DS_Store")}));
  const std::string hold = holding_of(out);
  ASSERT_EQ(read_file(hold + "/home/Downloads/.DS_Store"), "finder view");
  write_file(h.at("Downloads/.DS_Store"), "made since");

  EXPECT_EQ(to_text(h.ok("put_back_session")),
            R"({"back":1,"not_back":0,"made_again":1,"finished":true,"failures":[],"notes":[]})");
  EXPECT_EQ(read_file(h.at("Downloads/.DS_Store")), "made since");
  EXPECT_EQ(read_file(h.trash_files() + "/" + fs::path(hold).filename().string() + "/home/Downloads/.DS_Store"),
            "finder view");
  EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
  EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
}

// After a partial put back pending.json itself holds the counts still true,
// so a restart shows them.
TEST(PutBack, PartlyDoneRewritesTheCounts) {
  CleanupHarness h;
  for (const char* f : {"a", "sub/b", "c"}) write_file(h.at(std::string("Downloads/") + f), f);
  write_file(h.at("Library/Caches/x/blob"), "x");
  write_file(h.at("Library/Caches/y/blob"), "y");
  h.scanned({group_of("cache", {h.at("Library/Caches/x"), h.at("Library/Caches/y")})});
  const json::value out = h.ok("try_plan", plan_request({{h.at("Downloads/a"), h.at("Sorted/a")},
                                                         {h.at("Downloads/sub/b"), h.at("Sorted/b")},
                                                         {h.at("Downloads/c"), h.at("Sorted/c")}},
                                                        {h.at("Library/Caches/x"), h.at("Library/Caches/y")}));
  ASSERT_EQ(out.at("pending").at("moved"), json::value(3));
  ASSERT_EQ(out.at("pending").at("held"), json::value(2));
  TempDir outside;
  fs::remove(h.at("Downloads/sub"));
  fs::create_directory_symlink(outside.path(), h.at("Downloads/sub"));
  write_file(h.at("Library/Caches/y"), "taken");
  // The cache made again keeps nothing waiting; the moved file whose way back
  // a link took does.
  EXPECT_EQ(h.ok("put_back_session").at("failures").as_array().size(), 1u);

  const std::optional<Pending> file = read_pending_file(h.platform());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->moved, 1u);
  EXPECT_EQ(file->held, 1u);
  const json::value pending = h.ok("pending_session");
  EXPECT_EQ(pending.at("moved"), json::value(1));
  EXPECT_EQ(pending.at("held"), json::value(1));
}

// The walk back looks at an item before it renames it, and the rename looks
// again: what changed in between decides, held open at the rename.
TEST(PutBackRace, AnItemSwappedJustBeforeItGoesBackStaysAndIsNamed) {
  CleanupHarness h;
  write_file(h.at("Downloads/a.txt"), "a");
  h.scanned({}, {h.at("Downloads")});
  h.ok("try_plan", plan_request({{h.at("Downloads/a.txt"), h.at("Docs/a.txt")}}));
  const CallResult r = call_paused(h, "before renaming an item back", "put_back_session", json::object(), [&] {
    write_file(h.at("Docs/a.txt.new"), "another file");
    fs::rename(h.at("Docs/a.txt.new"), h.at("Docs/a.txt"));
  });
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(to_text(json::parse(r.text).at("failures")),
            to_text(json::array{json::string(
                h.at("Docs/a.txt") + ": could not go back, the item here is not the one this clean-up moved")}));
  EXPECT_EQ(read_file(h.at("Docs/a.txt")), "another file");
  EXPECT_FALSE(exists(h.at("Downloads/a.txt")));
  EXPECT_NE(h.ok("pending_session"), json::value(nullptr));
}

TEST(PutBackRace, AnEntryMadeAgainJustBeforeItMergesBackCountsAsMadeAgain) {
  CleanupHarness h;
  write_file(h.at("Library/Caches/c/blob"), "held");
  h.scanned({group_of("cache", {h.at("Library/Caches/c")})});
  const std::string hold = holding_of(h.ok("try_plan", plan_request({}, {h.at("Library/Caches/c")})));
  fs::create_directories(h.at("Library/Caches/c"));  // its program makes the folder again
  const CallResult r = call_paused(h, "before merging an entry back", "put_back_session", json::object(),
                                   [&] { write_file(h.at("Library/Caches/c/blob"), "made again"); });
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, R"({"back":1,"not_back":0,"made_again":1,"finished":true,"failures":[],"notes":[]})");
  EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "made again");
  EXPECT_EQ(read_file(h.trash_files() + "/" + fs::path(hold).filename().string() + "/home/Library/Caches/c/blob"),
            "held");
  EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
}

// What a folder set aside holds is counted once it lies in the holding folder:
// a file its program deleted just before the move is no loss from the Trash.
TEST(TryPlanRace, AFileDeletedFromAFolderJustBeforeItIsSetAsideIsNoLoss) {
  CleanupHarness h;
  write_file(h.at("Library/Caches/c/one"), "1");
  write_file(h.at("Library/Caches/c/two"), "2");
  h.scanned({group_of("cache", {h.at("Library/Caches/c")})});
  const CallResult r =
      call_paused(h, "before opening an item's folders", "try_plan", plan_request({}, {h.at("Library/Caches/c")}),
                  [&] { fs::remove(h.at("Library/Caches/c/two")); });
  ASSERT_TRUE(r.ok) << r.text;
  const uint64_t started = json::parse(r.text).at("pending").at("started").to_number<uint64_t>();
  h.ok("keep_session");
  EXPECT_TRUE(all_back(h.ok("undo_clean", json::object{{"started", started}})));
  EXPECT_EQ(read_file(h.at("Library/Caches/c/one")), "1");
}
