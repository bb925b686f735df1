// The places a clean-up keeps its items and records in, and who can steer
// them: the holding folder's parent kept private, the holding folder known by
// its identity, records naming only the app's own places, and a holding parent
// the person sent to the Trash found there again. Real folders throughout.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cleanup_fixture.hpp"
#include "src/cleanup/journal.hpp"
#include "src/cleanup/stored_files.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// The file-creation mask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The Linux platform, noting the mode of the folder an item comes back into
// from the Trash, as it stands just after.
class RestoreWatch final : public ForwardingPlatform {
 public:
  explicit RestoreWatch(std::vector<mode_t>& modes) : modes_(modes) {}
  void restore_from_trash(const std::string& t, const std::string& d) override {
    ForwardingPlatform::restore_from_trash(t, d);
    modes_.push_back(mode_of(fs::path(d).parent_path().string()));
  }

 private:
  std::vector<mode_t>& modes_;
};

struct Carried {
  std::string dir, hold, parent;
  uint64_t started = 0;
};

// A clean-up that moved Downloads/a.txt into a new folder and set a cache folder aside.
Carried carry_out(CleanupHarness& h, std::vector<std::string> roots = {}) {
  write_file(h.at("Downloads/a.txt"), "a");
  write_file(h.at("Library/Caches/c/blob"), "blob");
  if (roots.empty()) roots = {h.at("Downloads")};
  h.scanned({group_of("cache", {h.at("Library/Caches/c")})}, roots);
  const json::value out =
      h.ok("try_plan", plan_request({{h.at("Downloads/a.txt"), h.at("Docs/new/a.txt")}}, {h.at("Library/Caches/c")}));
  Carried c;
  if (!out.is_object()) return c;
  c.dir = std::string(out.at("pending").at("session").at("dir").as_string());
  c.hold = std::string(out.at("pending").at("session").at("holding").as_string());
  c.parent = h.at("Sweepkin Holding");
  c.started = out.at("pending").at("started").to_number<uint64_t>();
  return c;
}

void expect_restored(const CleanupHarness& h) {
  EXPECT_EQ(read_file(h.at("Downloads/a.txt")), "a");
  EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob");
  EXPECT_FALSE(exists(h.at("Docs")));
}

// Nothing of the clean-up went back: its items stand where it put them.
void expect_nothing_moved(const CleanupHarness& h) {
  EXPECT_EQ(read_file(h.at("Docs/new/a.txt")), "a");
  EXPECT_FALSE(exists(h.at("Downloads/a.txt")));
  EXPECT_FALSE(exists(h.at("Library/Caches/c")));
}

json::value undo_args(uint64_t started) { return json::object{{"started", started}}; }

Step last_step(const std::string& dir) { return read_journal(dir).back().step; }

std::string trash_info(const CleanupHarness& h) { return h.home() + "/.local/share/Trash/info"; }

// Ends the waiting clean-up by a put back, or by a keep (recorded as held and
// undoable) and then an undo, and expects everything back.
void end_all_back(CleanupHarness& h, const Carried& c, bool put_back) {
  if (put_back) {
    EXPECT_TRUE(all_back(h.ok("put_back_session")));
    EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
    return;
  }
  h.ok("keep_session");
  EXPECT_TRUE(load_history(h.platform()).front().held);
  EXPECT_EQ(h.ok("history").as_array()[0].at("blocked"), json::value(nullptr));
  EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(c.started))));
}

// Sends `item` to the home Trash under `name` as a file manager does, with
// the record of where it came from as such a program writes it.
void trash_as_a_file_manager(const CleanupHarness& h, const std::string& item, const std::string& name) {
  std::string path;
  for (const char ch : item) path += ch == ' ' ? std::string("%20") : std::string(1, ch);
  write_file(trash_info(h) + "/" + name + ".trashinfo",
             "[Trash Info]\nPath=" + path + "\nDeletionDate=2024-05-06T07:08:09\n");
  fs::create_directories(h.trash_files());
  fs::rename(item, h.trash_files() + "/" + name);
}

}  // namespace

// Under an open file-creation mask, the holding parent an undo or a put back
// makes again to take the holding folder back from the Trash is private.
TEST(HoldingParent, MadeAgainPrivateUnderAnOpenMask) {
  for (const bool undo : {true, false}) {
    SCOPED_TRACE(undo ? "undo" : "put back after a stopped keep");
    std::vector<mode_t> modes;
    CleanupHarness h(std::make_unique<RestoreWatch>(modes));
    const ScopedUmask open_mask(0);
    const Carried c = carry_out(h);
    if (undo) {
      h.ok("keep_session");
    } else {
      h.platform().move_to_trash(c.hold);  // as far as a stopped keep got
      fs::remove(c.parent);                // and the person tidied the empty folder away
    }
    ASSERT_FALSE(exists(c.parent));
    EXPECT_TRUE(all_back(undo ? h.ok("undo_clean", undo_args(c.started)) : h.ok("put_back_session")));
    expect_restored(h);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0], 0700u);
  }
}

// A holding parent an older version left open to others is made private by
// every command that uses it.
TEST(HoldingParent, AnOpenOneIsMadePrivateByEachCommand) {
  CleanupHarness h;
  const std::string parent = h.at("Sweepkin Holding");
  // The person's own file there keeps the folder after each command.
  write_file(parent + "/mine.txt", "mine");
  const auto open_up = [&] { fs::permissions(parent, static_cast<fs::perms>(0755)); };
  open_up();
  const Carried c = carry_out(h);
  EXPECT_EQ(mode_of(parent), 0700u) << "try_plan";
  open_up();
  h.ok("keep_session");
  EXPECT_EQ(mode_of(parent), 0700u) << "keep_session";
  open_up();
  EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(c.started))));
  EXPECT_EQ(mode_of(parent), 0700u) << "undo_clean";
  expect_restored(h);

  carry_out(h);
  open_up();
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  EXPECT_EQ(mode_of(parent), 0700u) << "put_back_session";
  EXPECT_EQ(read_file(parent + "/mine.txt"), "mine");
}

// A holding parent that is not the person's own is refused in words.
TEST(HoldingParent, AnotherUsersIsRefused) {
  CleanupHarness h;
  const Carried c = carry_out(h);
  ASSERT_EQ(::chown(c.parent.c_str(), 65534, 65534), 0);
  const std::string refusal =
      "“" + c.parent + "” belongs to another user, so nothing was moved. Move it away and try again.";
  EXPECT_EQ(h.err("put_back_session"), refusal);
  EXPECT_EQ(h.err("keep_session"), refusal);
  expect_nothing_moved(h);
  EXPECT_TRUE(exists(c.hold));
  EXPECT_EQ(last_step(c.dir), Step::done);
}

// Another user renamed the waiting holding folder away and put one of their
// own, or an empty one of the person's, in its place: keep, put back and
// undo refuse it in words and move nothing.
TEST(HoldingFolder, ASwappedOneIsRefusedInWords) {
  for (const bool others : {true, false}) {
    SCOPED_TRACE(others ? "another user's folder" : "another folder of the person's");
    CleanupHarness h;
    const Carried c = carry_out(h);
    const std::string renamed = h.at("renamed");
    fs::rename(c.hold, renamed);
    fs::create_directory(c.hold);
    if (others) {
      ASSERT_EQ(::chown(c.hold.c_str(), 65534, 65534), 0);
    }
    const std::string refusal = "“" + c.hold +
                                "” is not the holding folder this clean-up made: another was put in its place, so "
                                "nothing was moved.";
    EXPECT_EQ(h.err("keep_session"), refusal);
    EXPECT_EQ(h.err("put_back_session"), refusal);
    expect_nothing_moved(h);
    EXPECT_EQ(read_file(renamed + "/home/Library/Caches/c/blob"), "blob");
    EXPECT_TRUE(fs::is_empty(c.hold));
    EXPECT_FALSE(exists(h.trash_files()));
    EXPECT_EQ(last_step(c.dir), Step::done);

    // Kept, then swapped in the Trash: undo refuses the same way.
    fs::remove(c.hold);
    fs::rename(renamed, c.hold);
    h.ok("keep_session");
    const std::string in_trash = h.trash_files() + "/" + fs::path(c.hold).filename().string();
    fs::rename(in_trash, renamed);
    fs::create_directory(in_trash);
    if (others) {
      ASSERT_EQ(::chown(in_trash.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(h.err("undo_clean", undo_args(c.started)),
              "“" + in_trash +
                  "” is not the holding folder this clean-up made: another was put in its place, so nothing was "
                  "moved.");
    expect_nothing_moved(h);
    EXPECT_TRUE(fs::is_empty(in_trash));
    EXPECT_EQ(last_step(c.dir), Step::committed);
  }
}

// A record edited to name a session folder outside the app's own `sessions`
// folder (a journal kept elsewhere) is refused, and nothing moves.
TEST(Records, ASessionFolderOutsideTheAppsOwnIsRefused) {
  CleanupHarness h;
  TempDir outside;
  const Carried c = carry_out(h);
  const std::string elsewhere = outside.path() + "/7";
  fs::create_directories(elsewhere);
  fs::copy_file(journal_path(c.dir), journal_path(elsewhere));
  const std::string refusal = "This clean-up's record names “" + elsewhere +
                              "” as its session folder, which is not one this app made, so nothing was done.";
  Pending edited = *load_pending(h.platform());
  const Pending real = edited;
  edited.session.dir = elsewhere;
  save_pending(h.platform(), edited);
  EXPECT_EQ(h.err("put_back_session"), refusal);
  EXPECT_EQ(h.err("keep_session"), refusal);
  expect_nothing_moved(h);
  EXPECT_EQ(last_step(elsewhere), Step::done);

  // The same in the history: undo refuses.
  save_pending(h.platform(), real);
  h.ok("keep_session");
  fs::copy_file(journal_path(c.dir), journal_path(elsewhere), fs::copy_options::overwrite_existing);
  auto history = load_history(h.platform());
  history.front().pending.session.dir = elsewhere;
  save_history(h.platform(), history);
  EXPECT_EQ(h.err("undo_clean", undo_args(c.started)), refusal);
  expect_nothing_moved(h);
  EXPECT_EQ(last_step(elsewhere), Step::committed);
}

// A record edited to name a root outside the home folder is refused, and a
// plan is carried out only with roots inside it.
TEST(Records, ARootOutsideTheHomeIsRefused) {
  CleanupHarness h;
  TempDir outside;
  const Carried c = carry_out(h);
  Pending edited = *load_pending(h.platform());
  edited.roots = {h.at("Downloads"), "/"};
  save_pending(h.platform(), edited);
  EXPECT_EQ(h.err("put_back_session"),
            "This clean-up's record names “/” as one of its folders, which lies outside your home folder, so "
            "nothing was done.");
  expect_nothing_moved(h);
  EXPECT_EQ(last_step(c.dir), Step::done);

  edited.roots = {h.at("Downloads/../..")};
  save_pending(h.platform(), edited);
  EXPECT_EQ(h.err("put_back_session"), "This clean-up's record names “" + h.at("Downloads/../..") +
                                           "” as one of its folders, which lies outside your home folder, so "
                                           "nothing was done.");
  expect_nothing_moved(h);

  edited.roots = {h.at("Downloads")};
  save_pending(h.platform(), edited);
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  expect_restored(h);

  // Nothing is carried out in a folder outside the home.
  write_file(outside.path() + "/x.txt", "x");
  h.scanned({}, {outside.path()});
  EXPECT_EQ(h.err("try_plan", plan_request({{outside.path() + "/x.txt", outside.path() + "/sorted/x.txt"}})),
            "A clean-up works only in folders of your home folder, and “" + outside.path() +
                "” lies outside it, so nothing was done.");
  EXPECT_EQ(read_file(outside.path() + "/x.txt"), "x");
  EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
}

// With the whole home as its root, an edited journal cannot walk an item into
// or out of a protected place: no login item is made, ~/.ssh stays.
TEST(Records, AWalkIntoOrOutOfAProtectedPlaceIsRefused) {
  CleanupHarness h;
  const Carried c = carry_out(h, {h.home()});
  write_file(h.at("Downloads/evil.desktop"), "[Desktop Entry]\nExec=evil\n");
  write_file(h.at(".ssh/id_ed25519"), "key");
  fs::create_directories(h.at(".config"));
  const std::vector<Entry> edited = {
      // ~/.ssh taken into Downloads, a login item made from a downloaded file.
      Entry::make_begin(h.at("Downloads/ssh"), h.at(".ssh"), false, inode_of(h.at(".ssh"))),
      Entry::make_begin(h.at(".config/autostart/evil.desktop"), h.at("Downloads/evil.desktop"), false,
                        inode_of(h.at("Downloads/evil.desktop"))),
      Entry::make_mkdir(h.at(".ssh")),
  };
  {
    Journal j = Journal::open(c.dir, h.platform());
    for (const Entry& e : edited) j.append(e);
  }
  const std::string refused = ": refused, because the clean-up's journal names a protected place";
  const json::value answer = h.ok("put_back_session");
  EXPECT_EQ(to_text(answer.at("failures")), to_text(json::array{json::string(h.at(".ssh") + refused),
                                                                json::string(h.at("Downloads/evil.desktop") + refused),
                                                                json::string(h.at(".ssh") + refused)}));
  EXPECT_EQ(read_file(h.at(".ssh/id_ed25519")), "key");
  EXPECT_FALSE(exists(h.at("Downloads/ssh")));
  EXPECT_FALSE(exists(h.at(".config/autostart")));
  EXPECT_EQ(read_file(h.at("Downloads/evil.desktop")), "[Desktop Entry]\nExec=evil\n");
  // The clean-up's own items came back; what was refused keeps it waiting.
  expect_restored(h);
  EXPECT_NE(h.ok("pending_session"), json::value(nullptr));
}

// The person sent "Sweepkin Holding" itself to the Trash while a clean-up
// waited. Put back, and keep followed by undo, find the holding folder there
// by the Trash's record of where it came from and bring everything back,
// whether or not a new "Sweepkin Holding" stands in its place meanwhile.
TEST(HoldingParent, SentToTheTrashWhileWaiting) {
  for (const bool put_back : {true, false}) {
    for (const bool made_again : {false, true}) {
      SCOPED_TRACE(std::string(put_back ? "put back" : "keep, then undo") +
                   (made_again ? ", the parent made again" : ""));
      CleanupHarness h;
      const Carried c = carry_out(h);
      h.platform().move_to_trash(c.parent);
      ASSERT_FALSE(exists(c.parent));
      if (made_again) write_file(c.parent + "/mine.txt", "mine");
      end_all_back(h, c, put_back);
      expect_restored(h);
      EXPECT_FALSE(exists(c.hold));
      if (made_again) {
        EXPECT_EQ(read_file(c.parent + "/mine.txt"), "mine");
        EXPECT_EQ(mode_of(c.parent), 0700u);
      } else {
        // The parent came back whole from the Trash, and went once empty.
        EXPECT_FALSE(exists(c.parent));
        EXPECT_TRUE(fs::is_empty(trash_info(h)));
      }
    }
  }
}

// The person sent the waiting holding folder itself to the Trash while the
// Trash held another folder of its name, so the Trash gave it a numbered name,
// as file managers do. Put back, and keep followed by undo, find it by the
// Trash's record and its identity; the other folder is not taken for it and
// stays in the Trash as it was.
TEST(HoldingFolder, SentToTheTrashUnderAnotherName) {
  for (const bool put_back : {true, false}) {
    SCOPED_TRACE(put_back ? "put back" : "keep, then undo");
    CleanupHarness h;
    const Carried c = carry_out(h);
    const std::string name = fs::path(c.hold).filename().string();
    write_file(h.at("Elsewhere/" + name + "/theirs.txt"), "theirs");
    trash_as_a_file_manager(h, h.at("Elsewhere/" + name), name);
    const std::string their_record = read_file(trash_info(h) + "/" + name + ".trashinfo");
    trash_as_a_file_manager(h, c.hold, name + ".2");
    end_all_back(h, c, put_back);
    expect_restored(h);
    EXPECT_FALSE(exists(c.hold));
    EXPECT_EQ(read_file(h.trash_files() + "/" + name + "/theirs.txt"), "theirs");
    EXPECT_EQ(read_file(trash_info(h) + "/" + name + ".trashinfo"), their_record);
    EXPECT_FALSE(exists(h.trash_files() + "/" + name + ".2"));
    EXPECT_FALSE(exists(trash_info(h) + "/" + name + ".2.trashinfo"));
  }
}

// The person sent the waiting holding folder to the Trash and emptied it.
// Put back brings back what it can and ends, saying what was deleted there;
// keep records it as held, and undo then says the items are gone.
TEST(HoldingFolder, SentToTheTrashAndDeletedThere) {
  for (const bool put_back : {true, false}) {
    SCOPED_TRACE(put_back ? "put back" : "keep, then undo");
    CleanupHarness h;
    const Carried c = carry_out(h);
    h.platform().move_to_trash(c.hold);
    fs::remove_all(h.trash_files());
    fs::remove_all(trash_info(h));
    if (put_back) {
      EXPECT_EQ(to_text(h.ok("put_back_session")),
                R"({"back":1,"not_back":1,"made_again":0,"finished":true,"failures":[],)"
                R"("notes":["~/Library/Caches/c was deleted from the Trash"]})");
      EXPECT_EQ(read_file(h.at("Downloads/a.txt")), "a");
      EXPECT_FALSE(exists(h.at("Docs")));
      EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
      EXPECT_EQ(last_step(c.dir), Step::rolled_back);
    } else {
      h.ok("keep_session");
      EXPECT_TRUE(load_history(h.platform()).front().held);
      const std::string gone = "The Trash was emptied, so the deleted items are gone";
      EXPECT_EQ(h.ok("history").as_array()[0].at("blocked"), json::value(gone));
      EXPECT_EQ(h.err("undo_clean", undo_args(c.started)), gone);
      EXPECT_EQ(read_file(h.at("Docs/new/a.txt")), "a");
      EXPECT_EQ(last_step(c.dir), Step::committed);
    }
  }
}

// Every folder the app makes for itself is private, whatever the
// file-creation mask: its data and cache folders (with the folders above
// them it had to make), the records and sessions, the saved scans and the
// thumbnails.
TEST(AppFolders, PrivateUnderAnOpenMask) {
  CleanupHarness h;
  write_file(h.at("Downloads/a.png"), "not really a picture");
  const ScopedUmask open_mask(0);
  h.ok("analyze_folder", json::object{{"path", h.at("Downloads")}});
  h.call("thumbnail", json::object{{"path", h.at("Downloads/a.png")}});
  std::vector<std::string> open;
  const auto look = [&] {
    for (const std::string& base : {h.at(".local/share"), h.at(".cache")}) {
      if (!exists(base)) continue;
      if (mode_of(base) != 0700) open.push_back(base);
      for (const auto& e : fs::recursive_directory_iterator(base))
        if (e.is_directory() && !e.is_symlink() && mode_of(e.path().string()) != 0700)
          open.push_back(e.path().string());
    }
  };
  // Before the clean-up clears the saved scans.
  EXPECT_TRUE(exists(h.cache_dir() + "/scans"));
  look();
  const Carried c = carry_out(h);
  EXPECT_TRUE(exists(c.dir));
  EXPECT_TRUE(exists(h.cache_dir() + "/thumbs"));
  look();
  EXPECT_EQ(open, std::vector<std::string>{});
}
