// Moving to the Trash and back: the freedesktop.org Trash here, Finder through
// osascript on the Mac (with a stand-in osascript that records what it is given).
#include <gtest/gtest.h>

#include "cleanup_fixture.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/mounts.hpp"
#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "src/platform/platform.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// Another user of the system, who owns folders the person's items must never reach.
constexpr uid_t kOther = 65534;

struct LinuxTrash {
  TempDir tmp;
  ScopedEnv data{"XDG_DATA_HOME", tmp.path() + "/data"};
  std::unique_ptr<Platform> platform = make_linux_platform("app.test");
  std::string files = tmp.path() + "/data/Trash/files";
  std::string info = tmp.path() + "/data/Trash/info";
};

// A stand-in osascript that writes its arguments, NUL-separated, to a log and
// moves its last argument into ~/.Trash as Finder would.
struct MacTrash {
  TempDir tmp;
  std::string home = tmp.path() + "/home";
  std::string log = tmp.path() + "/osascript.log";
  ScopedEnv home_env{"HOME", home};
  ScopedEnv log_env{"STANDIN_LOG", log};
  ScopedEnv path{"PATH", tmp.path() + "/bin:" + std::getenv("PATH")};
  std::unique_ptr<Platform> platform = make_mac_platform("app.test");

  explicit MacTrash(const std::string& behaviour = "") {
    fs::create_directories(home);
    write_file(tmp.path() + "/bin/osascript",
               "#!/bin/sh\n"
               "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$STANDIN_LOG\"; done\n" +
                   behaviour +
                   "eval last=\\${$#}\n"
                   "mkdir -p \"$HOME/.Trash\" && mv -n -- \"$last\" \"$HOME/.Trash/\"\n");
    fs::permissions(tmp.path() + "/bin/osascript", fs::perms::owner_all);
  }
  std::vector<std::string> args() const {
    std::vector<std::string> out;
    const std::string raw = read_file(log);
    for (size_t i = 0, j; (j = raw.find('\0', i)) != std::string::npos; i = j + 1) out.push_back(raw.substr(i, j - i));
    return out;
  }
};

}  // namespace

TEST(LinuxTrash, InfoFileFirstThenTheRename) {
  LinuxTrash t;
  const std::string item = t.tmp / "waiting for your OK 5 100%é";
  write_file(item + "/inner", "x");
  const auto before = inode_of(item);
  t.platform->move_to_trash(item);
  EXPECT_FALSE(exists(item));
  const std::string name = "waiting for your OK 5 100%é";
  EXPECT_EQ(inode_of(t.files + "/" + name), before) << "renamed, never copied";
  const std::string info = read_file(t.info + "/" + name + ".trashinfo");
  EXPECT_EQ(info.substr(0, info.find("DeletionDate=")),
            "[Trash Info]\nPath=" + t.tmp.path() + "/waiting%20for%20your%20OK%205%20100%25%C3%A9\n");
  EXPECT_EQ(info.size() - info.find("DeletionDate="), std::string("DeletionDate=2024-01-01T00:00:00\n").size());
  EXPECT_EQ(t.platform->trashed_item(name), t.files + "/" + name);
  EXPECT_EQ(t.platform->trashed_item("other"), "");
  EXPECT_EQ(t.platform->trash_dir(), t.tmp.path() + "/data/Trash");

  t.platform->restore_from_trash(t.files + "/" + name, item);
  EXPECT_EQ(read_file(item + "/inner"), "x");
  EXPECT_FALSE(exists(t.info + "/" + name + ".trashinfo"));
}

TEST(LinuxTrash, ATakenNameIsRefusedAndAStaleInfoFileReplaced) {
  LinuxTrash t;
  write_file(t.tmp / "a/item", "first");
  t.platform->move_to_trash(t.tmp / "a/item");
  write_file(t.tmp / "b/item", "second");
  EXPECT_EQ(failure_of([&] { t.platform->move_to_trash(t.tmp / "b/item"); }),
            "The Trash already holds an item named item.");
  EXPECT_EQ(read_file(t.tmp / "b/item"), "second");
  EXPECT_EQ(read_file(t.files + "/item"), "first");

  // An info file whose item never arrived is what a stop in between leaves.
  write_file(t.info + "/lonely.trashinfo", "[Trash Info]\n");
  write_file(t.tmp / "lonely", "l");
  t.platform->move_to_trash(t.tmp / "lonely");
  EXPECT_EQ(read_file(t.files + "/lonely"), "l");
  EXPECT_NE(read_file(t.info + "/lonely.trashinfo"), "[Trash Info]\n");

  // Taking back never replaces what stands at the destination.
  write_file(t.tmp / "a/item", "new");
  EXPECT_EQ(failure_of([&] { t.platform->restore_from_trash(t.files + "/item", t.tmp / "a/item"); }),
            "File exists (os error 17)");
  EXPECT_EQ(read_file(t.files + "/item"), "first");
}

// An item on another disk than the home Trash goes, renamed, to the Trash of
// its own disk's top folder: the sticky .Trash/$uid an administrator (root)
// made, else .Trash-$uid, made when missing; a Trash folder that is a link,
// or someone else's, is never used, nor a shared .Trash another user made
// (they could swap the person's folder in it for one of theirs).
TEST(LinuxTrash, AnItemOnAnotherDiskGoesToTheTrashOfItsDisk) {
  if (::geteuid() != 0) return run_again_where_mounting_works("LinuxTrash.AnItemOnAnotherDiskGoesToTheTrashOfItsDisk");
  const std::string uid = std::to_string(::getuid());
  struct {
    const char* setup;
    std::string trash;  // relative to the disk's top; empty: refused
  } cases[] = {
      {"", ".Trash-" + uid},
      {"shared", ".Trash/" + uid},
      {"shared, not sticky", ".Trash-" + uid},
      {"shared, another user's", ".Trash-" + uid},
      {"own a link", ""},
      {"own another user's", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    LinuxTrash t;
    const std::string disk = t.tmp / "disk";
    const TmpfsMount mount(disk);
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const ScopedEnv home("HOME", disk + "/home");
    const std::string setup = c.setup;
    if (setup.starts_with("shared")) {
      fs::create_directories(disk + "/.Trash");
      ::chmod((disk + "/.Trash").c_str(), setup == "shared, not sticky" ? 0777 : 01777);
      if (setup == "shared, another user's" && ::chown((disk + "/.Trash").c_str(), kOther, kOther) != 0)
        GTEST_SKIP() << "cannot give a folder to another user here";
    }
    const std::string own = disk + "/.Trash-" + uid;
    if (setup == "own a link") {
      fs::create_directories(t.tmp / "elsewhere");
      fs::create_directory_symlink(t.tmp / "elsewhere", own);
    }
    if (setup == "own another user's") {
      fs::create_directories(own + "/files");
      fs::create_directories(own + "/info");
      for (const std::string& f : {own, own + "/files", own + "/info"})
        if (::chown(f.c_str(), kOther, kOther) != 0) GTEST_SKIP() << "cannot give a folder to another user here";
    }
    const std::string name = "waiting for your OK 5";
    const std::string item = disk + "/home/Sweepkin Holding/" + name;
    write_file(item + "/inner", "x");
    const auto before = inode_of(item);
    if (c.trash.empty()) {
      EXPECT_EQ(failure_of([&] { t.platform->move_to_trash(item); }),
                "“" + item + "” is on another disk than your Trash, and the Trash folder on its disk, “" + own +
                    "”, is a link or not yours.");
      EXPECT_EQ(read_file(item + "/inner"), "x");
      if (setup == "own a link") {
        EXPECT_TRUE(fs::is_empty(t.tmp / "elsewhere"));
      }
      if (setup == "own another user's") {
        EXPECT_TRUE(fs::is_empty(own + "/files"));
        EXPECT_TRUE(fs::is_empty(own + "/info"));
      }
      continue;
    }
    t.platform->move_to_trash(item);
    const std::string trash = disk + "/" + c.trash;
    EXPECT_FALSE(exists(item));
    EXPECT_EQ(inode_of(trash + "/files/" + name), before) << "renamed, never copied";
    const std::string info = read_file(trash + "/info/" + name + ".trashinfo");
    EXPECT_EQ(info.substr(0, info.find("DeletionDate=")),
              "[Trash Info]\nPath=" + disk + "/home/Sweepkin%20Holding/waiting%20for%20your%20OK%205\n");
    EXPECT_EQ(fs::status(trash).permissions(), fs::perms::owner_all);
    if (setup == "shared, another user's") {
      EXPECT_TRUE(fs::is_empty(disk + "/.Trash"));
    }
    // Found there by its name for the home folder on that disk, and taken back.
    EXPECT_EQ(t.platform->trashed_item(name), trash + "/files/" + name);
    t.platform->restore_from_trash(trash + "/files/" + name, item);
    EXPECT_EQ(read_file(item + "/inner"), "x");
    EXPECT_FALSE(exists(trash + "/info/" + name + ".trashinfo"));
    EXPECT_FALSE(exists(t.files));
  }
}

// The owner of a disk's top folder may rename the person's .Trash-$uid there
// at any moment. Swapped, after its check, for a link to a folder of theirs
// or for a folder of theirs open to all, it takes nothing of the person's:
// the item and its record go into the person's own folder, wherever that
// now stands.
TEST(LinuxTrash, ATrashFolderSwappedAfterItsCheckTakesInNothingOfThePersons) {
  if (::geteuid() != 0)
    return run_again_where_mounting_works("LinuxTrash.ATrashFolderSwappedAfterItsCheckTakesInNothingOfThePersons");
  const std::string uid = std::to_string(::getuid());
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "swapped for a link" : "swapped for their folder");
    LinuxTrash t;
    const std::string disk = t.tmp / "disk";
    const TmpfsMount mount(disk);
    if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const ScopedEnv home("HOME", disk + "/home");
    const std::string own = disk + "/.Trash-" + uid, theirs = disk + "/theirs", swap = disk + "/swap";
    fs::create_directories(own + "/files");
    fs::create_directories(own + "/info");
    ::chmod(own.c_str(), 0700);
    for (const std::string& f : {theirs, theirs + "/files", theirs + "/info"}) {
      fs::create_directories(f);
      ::chmod(f.c_str(), 0777);
      if (::chown(f.c_str(), kOther, kOther) != 0) GTEST_SKIP() << "cannot give a folder to another user here";
    }
    if (link)
      fs::create_directory_symlink(theirs, swap);
    else
      fs::rename(theirs, swap);
    if (::chown(disk.c_str(), kOther, kOther) != 0) GTEST_SKIP() << "cannot give a folder to another user here";
    const std::string name = "waiting for your OK 5";
    const std::string item = disk + "/home/Sweepkin Holding/" + name;
    write_file(item + "/inner", "x");
    const auto before = inode_of(item);

    PauseAt pause("after checking the Trash folder");
    auto moved = std::async(std::launch::async, [&] {
      std::string failure = failure_of([&] { t.platform->move_to_trash(item); });
      pause.ended();
      return failure;
    });
    ASSERT_TRUE(pause.reached()) << "the move never checked a Trash folder";
    ASSERT_EQ(exchange_at(AT_FDCWD, own.c_str(), AT_FDCWD, swap.c_str()), 0);
    pause.release();
    EXPECT_EQ(moved.get(), "no failure");

    const std::string other = link ? theirs : own;  // the other user's folder, as it stands now
    EXPECT_TRUE(fs::is_empty(other + "/files"));
    EXPECT_TRUE(fs::is_empty(other + "/info"));
    EXPECT_EQ(inode_of(swap + "/files/" + name), before) << "in the person's own folder, moved by its owner";
    EXPECT_TRUE(exists(swap + "/info/" + name + ".trashinfo"));
  }
}

// Where each item came from is read from every Trash folder's records, also
// as other programs write them: reserved characters left as they are and
// escapes in lower case. A record of another place, however near, is not it.
TEST(LinuxTrash, TrashedFromReadsWhatOtherProgramsWrote) {
  LinuxTrash t;
  const std::string place = t.tmp / "Sweepkin Holding/a&b=c+d,e;f:g@h$i ü";
  const auto trashed = [&](const std::string& name, const std::string& path_line) {
    fs::create_directories(t.files + "/" + name);
    write_file(t.info + "/" + name + ".trashinfo",
               "[Trash Info]\r\nPath=" + path_line + "\r\nDeletionDate=2024-05-06T07:08:09\r\n");
  };
  trashed("theirs.2", t.tmp / "Sweepkin%20Holding/a&b=c+d,e;f:g@h$i%20%c3%bc");
  trashed("near", t.tmp / "Sweepkin%20Holding/a&b=c+d,e;f:g@h$i%20%c3%bd");
  trashed("ours", t.tmp / "Sweepkin%20Holding/a%26b%3Dc%2Bd%2Ce%3Bf%3Ag%40h%24i%20%C3%BC");
  trashed("short", t.tmp / "Sweepkin%20Holding/a&b=c+d,e;f:g@h$i%20%c3");
  EXPECT_EQ(t.platform->trashed_from(place), (std::vector<std::string>{t.files + "/ours", t.files + "/theirs.2"}));
  EXPECT_EQ(t.platform->trashed_from(t.tmp / "Sweepkin Holding"), std::vector<std::string>{});
}

TEST(MacTrash, FinderIsAskedWithThePathAsAnArgument) {
  MacTrash t;
  const std::string item = t.home + "/Sweepkin Holding/it's a \"name\"\nwith a line";
  write_file(item + "/x", "x");
  t.platform->move_to_trash(item);
  EXPECT_EQ(t.args(),
            (std::vector<std::string>{"-e", "on run argv", "-e", "set target to (POSIX file (item 1 of argv)) as alias",
                                      "-e", "tell application \"Finder\" to delete target", "-e", "end run", item}));
  const std::string name = "it's a \"name\"\nwith a line";
  EXPECT_EQ(t.platform->trashed_item(name), t.home + "/.Trash/" + name);
  EXPECT_EQ(t.platform->trash_dir(), t.home + "/.Trash");
  t.platform->restore_from_trash(t.home + "/.Trash/" + name, item);
  EXPECT_EQ(read_file(item + "/x"), "x");
  ScopedEnv no_home("HOME", std::nullopt);
  write_file(t.home + "/.Trash/present", "");
  EXPECT_EQ(t.platform->trashed_item("present"), "") << "undo looks in .Trash of HOME only";
}

TEST(MacTrash, FailuresCarryTheReason) {
  {
    MacTrash t("echo 'Finder got an error: Access not allowed.' >&2; exit 1\n");
    write_file(t.home + "/h/x", "x");
    EXPECT_EQ(failure_of([&] { t.platform->move_to_trash(t.home + "/h"); }),
              "Could not move it to the Trash: Finder got an error: Access not allowed.");
    EXPECT_TRUE(exists(t.home + "/h/x"));
  }
  {
    MacTrash t("exit 3\n");
    EXPECT_EQ(failure_of([&] { t.platform->move_to_trash(t.home + "/h"); }),
              "Could not move it to the Trash: Finder answered with status 3");
  }
  MacTrash t;
  ScopedEnv path("PATH", t.tmp.path() + "/nothing-here");
  EXPECT_EQ(failure_of([&] { t.platform->move_to_trash(t.home + "/h"); }),
            "Could not move it to the Trash: No such file or directory (os error 2)");
}

TEST(MacTrash, KeepAndUndoThroughFinder) {
  MacTrash t;
  CleanupHarness h(make_mac_platform("app.test.cleanup"));
  // The harness's own HOME wins; the stand-in follows it.
  write_file(h.at("Downloads/a.txt"), "a");
  write_file(h.at("Library/Caches/c/blob"), "blob");
  h.scanned({group_of("cache", {h.at("Library/Caches/c")})});
  const auto out = h.ok("try_plan", plan_request({}, {h.at("Library/Caches/c")}));
  const std::string hold(out.at("pending").at("session").at("holding").as_string());
  EXPECT_EQ(out.at("pending").at("session").at("dir").as_string().find(
                h.at("Library/Application Support/app.test.cleanup/sessions/")),
            0u);
  h.ok("keep_session");
  EXPECT_EQ(t.args().back(), hold);
  EXPECT_EQ(read_file(h.at(".Trash/" + fs::path(hold).filename().string() + "/home/Library/Caches/c/blob")), "blob");
  const auto history = h.ok("history").as_array();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].at("blocked"), json::value(nullptr));
  EXPECT_TRUE(all_back(h.ok("undo_clean", json::object{{"started", out.at("pending").at("started")}})));
  EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob");
  EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
}
