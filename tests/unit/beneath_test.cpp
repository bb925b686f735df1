// Renaming and making folders below a trusted folder without being led
// elsewhere by a link, in both ways of opening the levels on the way.
#include "core/base/beneath.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sk;
using namespace sk::testing;
namespace fs = std::filesystem;

namespace {

constexpr LevelWalk kWalks[] = {LevelWalk::any, LevelWalk::per_level};

const char* walk_name(LevelWalk w) { return w == LevelWalk::any ? "any" : "per_level"; }

// A trusted folder `root` holding docs/a.txt, a link `inside` to docs, a link
// `out` to a folder outside it, and a link `to_file` to docs/a.txt.
struct Tree {
  TempDir tmp;
  std::string root = tmp.dir("root");
  std::string outside = tmp.dir("outside");
  Tree() {
    write_file(root + "/docs/a.txt", "a");
    write_file(outside + "/a.txt", "outside");
    fs::create_directory_symlink(root + "/docs", root + "/inside");
    fs::create_directory_symlink(outside, root + "/out");
    fs::create_symlink(root + "/docs/a.txt", root + "/to_file");
  }
};

int make_folder(const std::string& root, const std::string& path, LevelWalk walk) {
  TrustedFolder trusted;
  if (const int err = open_trusted(root, trusted)) return err;
  return make_folder_beneath(trusted, path, walk);
}

int rename_beneath(const std::string& root, const std::string& from, const std::string& to, LevelWalk walk) {
  PlaceAt a, b;
  if (const int err = open_place(root, from, a, walk)) return err;
  if (const int err = open_place(root, to, b, walk)) return err;
  return rename_place(a, b);
}

}  // namespace

TEST(Beneath, TrustedRootIsTheInnermostHoldingThePath) {
  const std::vector<std::string> roots = {"/home/me", "/home/me/Documents", "/data"};
  EXPECT_EQ(trusted_root("/home/me/Documents/x/y", roots), "/home/me/Documents");
  EXPECT_EQ(trusted_root("/home/me/Downloads/x", roots), "/home/me");
  // A root is not inside itself; a path under no root is trusted as far as its folder.
  EXPECT_EQ(trusted_root("/home/me/Documents", roots), "/home/me");
  EXPECT_EQ(trusted_root("/srv/a/b", roots), "/srv/a");
}

TEST(Beneath, RenamesOnlyWhereNoLinkLeadsOutside) {
  struct Case {
    const char* what;
    std::string from, to;  // below the root
    int err;
  };
  const std::vector<Case> cases = {
      {"plain folders", "docs/a.txt", "b.txt", 0},
      {"a link that stays inside", "inside/a.txt", "b.txt", 0},
      {"a link on the way out, from", "out/a.txt", "b.txt", ELOOP},
      {"a link on the way out, to", "docs/a.txt", "out/b.txt", ELOOP},
      {"a link as the item is moved itself", "to_file", "b.txt", 0},
      {"a missing folder", "docs/a.txt", "none/b.txt", ENOENT},
      {"an existing name is never replaced", "docs/a.txt", "to_file", EEXIST},
  };
  for (const LevelWalk walk : kWalks) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(walk_name(walk)) + ": " + c.what);
      Tree t;
      const std::string from = t.root + "/" + c.from, to = t.root + "/" + c.to;
      const bool was_link = fs::is_symlink(from);
      EXPECT_EQ(rename_beneath(t.root, from, to, walk), c.err);
      EXPECT_EQ(read_file(t.outside + "/a.txt"), "outside");
      EXPECT_EQ(fs::exists(fs::symlink_status(from)), c.err != 0);
      if (c.err == 0) {
        EXPECT_EQ(fs::is_symlink(to), was_link);
      }
    }
  }
}

TEST(Beneath, MakesFoldersOnlyBelowTheRoot) {
  for (const LevelWalk walk : kWalks) {
    SCOPED_TRACE(walk_name(walk));
    Tree t;
    EXPECT_EQ(make_folder(t.root, t.root + "/docs/new", walk), 0);
    EXPECT_TRUE(fs::is_directory(t.root + "/docs/new"));
    // A real folder there already is fine; a link or a file is not.
    EXPECT_EQ(make_folder(t.root, t.root + "/docs/new", walk), 0);
    EXPECT_EQ(make_folder(t.root, t.root + "/inside", walk), EEXIST);
    EXPECT_EQ(make_folder(t.root, t.root + "/docs/a.txt", walk), EEXIST);
    EXPECT_EQ(make_folder(t.root, t.root + "/out/new", walk), ELOOP);
    EXPECT_FALSE(fs::exists(t.outside + "/new"));
  }
}

// A root opened before the work starts is the folder it was then: a link that
// later takes its path leads nothing outside.
TEST(Beneath, ALinkInPlaceOfAnOpenedRootLeadsNothingOutside) {
  Tree t;
  TrustedFolder root;
  ASSERT_EQ(open_trusted(t.root, root), 0);
  fs::rename(t.root, t.root + ".away");
  fs::create_directory_symlink(t.outside, t.root);
  PlaceAt at;
  EXPECT_EQ(open_place(root, t.root + "/a.txt", at), ELOOP);
  EXPECT_EQ(make_folder_beneath(root, t.root + "/new"), ELOOP);
  EXPECT_FALSE(fs::exists(t.outside + "/new"));
}

// A caller that found the item's folder itself passes it on; a folder swapped
// for a link after it was found, or found outside the root, opens nothing.
TEST(Beneath, AFolderFoundBeforehandIsStillOpenedWithoutFollowingALink) {
  for (const LevelWalk walk : kWalks) {
    SCOPED_TRACE(walk_name(walk));
    Tree t;
    TrustedFolder root;
    ASSERT_EQ(open_trusted(t.root, root), 0);
    const std::string docs = root.real + "/docs";
    PlaceAt at;
    ASSERT_EQ(open_place_in(root, docs, "a.txt", at, walk), 0);
    struct stat st {};
    EXPECT_EQ(stat_place(at, st), 0);
    EXPECT_EQ(open_place_in(root, t.outside, "a.txt", at, walk), ELOOP);
    EXPECT_EQ(open_place_in(root, docs, "", at, walk), EINVAL);
    fs::rename(t.root + "/docs", t.root + "/docs.away");
    // Whether the link leads outside or to another folder inside the root (as
    // a relative link, which a walk kept beneath the root would follow).
    for (const std::string& to : {t.outside, std::string("docs.away")}) {
      SCOPED_TRACE(to);
      fs::create_directory_symlink(to, t.root + "/docs");
      EXPECT_EQ(open_place_in(root, docs, "a.txt", at, walk), ELOOP);
      fs::remove(t.root + "/docs");
    }
  }
}

TEST(Beneath, RemovesOnlyBelowTheRoot) {
  Tree t;
  fs::create_directory(t.outside + "/empty");
  EXPECT_EQ(remove_file_beneath(t.root, t.root + "/out/a.txt"), ELOOP);
  EXPECT_EQ(remove_folder_beneath(t.root, t.root + "/out/empty"), ELOOP);
  EXPECT_TRUE(fs::exists(t.outside + "/a.txt"));
  EXPECT_TRUE(fs::exists(t.outside + "/empty"));
  fs::create_directory(t.root + "/docs/empty");
  EXPECT_EQ(remove_folder_beneath(t.root, t.root + "/docs/empty"), 0);
  EXPECT_EQ(remove_file_beneath(t.root, t.root + "/docs/a.txt"), 0);
  EXPECT_FALSE(fs::exists(t.root + "/docs/a.txt"));
}

// The folder is found by name first and opened level by level after: a thread
// that keeps swapping it for a link to a folder outside must never get a
// rename led there, whichever step it interrupts.
TEST(Beneath, AFolderSwappedForALinkNeverLeadsARenameOutside) {
  constexpr int kRounds = 3000;
  for (const LevelWalk walk : kWalks) {
    SCOPED_TRACE(walk_name(walk));
    Tree t;
    const std::string docs = t.root + "/docs", away = t.root + "/docs.away", dest = t.root + "/dest";
    fs::create_directory(dest);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop.load()) {
        if (::rename(docs.c_str(), away.c_str()) != 0) return;
        if (::symlink(t.outside.c_str(), docs.c_str()) == 0) {
          std::this_thread::yield();
          ::unlink(docs.c_str());
        }
        if (::rename(away.c_str(), docs.c_str()) != 0) return;
      }
    });
    for (int i = 0; i < kRounds; ++i) {
      // Out to dest and back again, each time through whatever stands at docs.
      rename_beneath(t.root, docs + "/a.txt", dest + "/a.txt", walk);
      rename_beneath(t.root, dest + "/a.txt", docs + "/a.txt", walk);
    }
    stop = true;
    swapper.join();
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(docs)));
    EXPECT_EQ(std::distance(fs::directory_iterator(t.outside), fs::directory_iterator()), 1);
    EXPECT_EQ(read_file(t.outside + "/a.txt"), "outside");
    EXPECT_EQ(read_file((fs::exists(dest + "/a.txt") ? dest : docs) + "/a.txt"), "a");
  }
}
