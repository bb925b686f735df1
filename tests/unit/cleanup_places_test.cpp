// The places a clean-up keeps its items and records in, and who can steer
// them: the holding folder's parent kept private, the holding folder known by
// its identity, records naming only the app's own places, and a holding parent
// the person sent to the Trash found there again. Real folders throughout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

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

// The pending.json files the app set aside in its data folder, by name.
std::vector<std::string> set_aside_records(const CleanupHarness& h) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(h.data_dir()))
    if (e.path().filename().string().rfind("pending unreadable ", 0) == 0) out.push_back(e.path().string());
  return out;
}

// A pending.json edited to name places the app did not make (a session folder
// outside its own `sessions` folder, a link there, another holding folder, a
// root the clean-up did not start with) is no clean-up of the app's: nothing
// waits, nothing it names is read or moved, and the next clean-up sets it
// aside as an unreadable record, so the person can go on. A history record
// naming such places cannot be undone, and says why.
TEST(Records, OneNamingPlacesTheAppDidNotMakeIsSetAside) {
  struct Case {
    const char* name;
    std::function<void(Pending&, const CleanupHarness&, const std::string&)> edit;
    std::function<std::string(const Pending&)> refusal;
  };
  const auto session_refused = [](const Pending& p) {
    return "This clean-up's record names “" + p.session.dir +
           "” as its session folder, which is not one this app made, so nothing was done.";
  };
  const auto root_refused = [](const Pending& p) {
    return "This clean-up's record names “" + p.roots.back() +
           "” as one of its folders, which is not one it was carried out in, so nothing was done.";
  };
  const std::vector<Case> cases = {
      {"a session folder outside the app's own",
       [](Pending& p, const CleanupHarness&, const std::string& elsewhere) { p.session.dir = elsewhere; },
       session_refused},
      {"a link to it in the sessions folder",
       [](Pending& p, const CleanupHarness& h, const std::string& elsewhere) {
         p.session.dir = h.data_dir() + "/sessions/1";
         fs::create_directory_symlink(elsewhere, p.session.dir);
       },
       session_refused},
      {"a way up out of the sessions folder",
       [](Pending& p, const CleanupHarness& h, const std::string&) {
         p.session.dir = h.data_dir() + "/sessions/../sessions/" + fs::path(p.session.dir).filename().string();
       },
       session_refused},
      {"another holding folder",
       [](Pending& p, const CleanupHarness& h, const std::string&) { p.session.holding = h.at("Documents"); },
       [](const Pending& p) {
         return "This clean-up's record names “" + p.session.holding +
                "” as its holding folder, which is not one this app made, so nothing was done.";
       }},
      {"its roots widened",
       [](Pending& p, const CleanupHarness& h, const std::string&) {
         p.roots = {h.at("Downloads"), "/"};
       },
       root_refused},
      {"a root with a way up",
       [](Pending& p, const CleanupHarness& h, const std::string&) { p.roots = {h.at("Downloads/../..")}; },
       root_refused},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    CleanupHarness h;
    TempDir outside;
    write_file(h.at("Documents/important.txt"), "important");
    const Carried c = carry_out(h);
    // A copy of the session elsewhere, journal and all.
    const std::string elsewhere = outside.path() + "/7";
    fs::copy(c.dir, elsewhere);
    const Pending real = *load_pending(h.platform());
    Pending edited = real;
    t.edit(edited, h, elsewhere);
    save_pending(h.platform(), edited);
    const std::string edited_text = read_file(h.data_dir() + "/pending.json");

    EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
    EXPECT_EQ(h.err("put_back_session"), "Nothing is waiting.");
    EXPECT_EQ(h.err("keep_session"), "Nothing is waiting.");
    expect_nothing_moved(h);
    EXPECT_EQ(last_step(c.dir), Step::done);
    EXPECT_EQ(last_step(elsewhere), Step::done);
    EXPECT_FALSE(exists(h.trash_files()));
    EXPECT_EQ(read_file(h.at("Documents/important.txt")), "important");

    // The next clean-up goes on, and keeps the edited record beside its own.
    write_file(h.at("next.txt"), "n");
    h.ok("try_plan", plan_request({{h.at("next.txt"), h.at("Sorted/next.txt")}}));
    const auto aside = set_aside_records(h);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), edited_text);
    EXPECT_TRUE(all_back(h.ok("put_back_session")));
    EXPECT_EQ(read_file(h.at("next.txt")), "n");
    expect_nothing_moved(h);

    // The same edit in the history: undo refuses it in words, the history says why.
    save_pending(h.platform(), real);
    h.ok("keep_session");
    auto history = load_history(h.platform());
    const uint64_t started = history.front().pending.started;
    ASSERT_EQ(started, c.started);
    history.front().pending = edited;
    save_history(h.platform(), history);
    EXPECT_EQ(h.err("undo_clean", undo_args(c.started)), t.refusal(edited));
    EXPECT_EQ(h.ok("history").at(0).at("blocked"), json::value(t.refusal(edited)));
    expect_nothing_moved(h);
    EXPECT_EQ(read_file(h.at("Documents/important.txt")), "important");
    EXPECT_EQ(last_step(c.dir), Step::committed);
    EXPECT_EQ(last_step(elsewhere), Step::done);
  }
}

// A session of an older version recorded no roots: its record's roots must lie
// in the home folder, as that version carried out plans only there.
TEST(Records, AnOlderSessionWithoutRecordedRootsWorksInTheHomeOnly) {
  for (const bool inside : {true, false}) {
    SCOPED_TRACE(inside ? "roots in the home" : "a root outside the home");
    CleanupHarness h;
    const Carried c = carry_out(h);
    fs::remove(c.dir + "/roots.json");
    if (!inside) {
      Pending edited = *load_pending(h.platform());
      edited.roots.push_back(fs::path(h.home()).parent_path().string());
      save_pending(h.platform(), edited);
      EXPECT_EQ(h.err("put_back_session"), "Nothing is waiting.");
      expect_nothing_moved(h);
      continue;
    }
    EXPECT_TRUE(all_back(h.ok("put_back_session")));
    expect_restored(h);
  }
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
      if (put_back) {
        EXPECT_TRUE(all_back(h.ok("put_back_session")));
        EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
      } else {
        h.ok("keep_session");
        EXPECT_TRUE(load_history(h.platform()).front().held);
        EXPECT_EQ(h.ok("history").as_array()[0].at("blocked"), json::value(nullptr));
        EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(c.started))));
      }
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

namespace {

// Calls a command on a thread of its own and answers what it answered. One
// that has not answered after a generous bound (a guard against a hang, not a
// measure of time) fails the test; the FIFO it would wait on is then opened
// for writing until the call lets go, so that the test ends either way.
CallResult answer_of(CleanupHarness& h, const std::string& name, const std::string& fifo,
                     const json::value& args = json::object()) {
  std::promise<CallResult> promise;
  std::future<CallResult> answer = promise.get_future();
  std::thread call([&] { promise.set_value(h.call(name, args)); });
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not answer: it waits on " << fifo;
    while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  call.join();
  return answer.get();
}

// Puts a FIFO in the place of a file, the file kept beside it.
void fifo_in_place_of(const std::string& file) {
  fs::rename(file, file + ".kept");
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
}

void file_back_in_place_of_fifo(const std::string& file) {
  fs::remove(file);
  fs::rename(file + ".kept", file);
}

}  // namespace

// A record whose session's journal is a FIFO (or a pending.json or
// history.json that is one) holds no command: each answers, reading nothing
// that would wait for a writer, and the next clean-up can go on.
TEST(Records, AFifoInPlaceOfAJournalOrARecordHoldsNoCommand) {
  CleanupHarness h;
  const Carried c = carry_out(h);
  const std::string journal = journal_path(c.dir);
  const std::string not_a_journal =
      "“" + journal + "” is not a regular file, so it is not taken as this clean-up's journal.";

  // Named by pending.json: nothing waits, so nothing can be kept or put back.
  fifo_in_place_of(journal);
  EXPECT_EQ(answer_of(h, "pending_session", journal).text, "null");
  EXPECT_EQ(answer_of(h, "history", journal).text, "[]");
  EXPECT_EQ(answer_of(h, "put_back_session", journal).text, "Nothing is waiting.");
  EXPECT_EQ(answer_of(h, "keep_session", journal).text, "Nothing is waiting.");
  expect_nothing_moved(h);

  // Named by a history record: the history answers, and undo says why it cannot.
  file_back_in_place_of_fifo(journal);
  h.ok("keep_session");
  fifo_in_place_of(journal);
  const CallResult history = answer_of(h, "history", journal);
  ASSERT_TRUE(history.ok) << history.text;
  EXPECT_EQ(json::parse(history.text).at(0).at("started"), json::value(c.started));
  const CallResult undo = answer_of(h, "undo_clean", journal, undo_args(c.started));
  EXPECT_FALSE(undo.ok);
  EXPECT_EQ(undo.text, not_a_journal);
  EXPECT_EQ(answer_of(h, "pending_session", journal).text, "null");
  expect_nothing_moved(h);

  // A session outside the app's own folder with such a journal is never read.
  TempDir outside;
  const std::string elsewhere = outside.path() + "/7";
  fs::create_directories(elsewhere);
  ASSERT_EQ(::mkfifo(journal_path(elsewhere).c_str(), 0600), 0);
  Pending edited = load_history(h.platform()).front().pending;
  edited.session.dir = elsewhere;
  save_pending(h.platform(), edited);
  EXPECT_EQ(answer_of(h, "pending_session", journal_path(elsewhere)).text, "null");
  EXPECT_EQ(answer_of(h, "put_back_session", journal_path(elsewhere)).text, "Nothing is waiting.");

  // pending.json and history.json themselves FIFOs: read as no record, and
  // set aside when the next is written.
  const std::string pending = h.data_dir() + "/pending.json", kept = h.data_dir() + "/history.json";
  fs::remove(pending);
  ASSERT_EQ(::mkfifo(pending.c_str(), 0600), 0);
  fifo_in_place_of(kept);
  EXPECT_EQ(answer_of(h, "pending_session", pending).text, "null");
  EXPECT_EQ(answer_of(h, "history", kept).text, "[]");
  write_file(h.at("next.txt"), "n");
  const CallResult next =
      answer_of(h, "try_plan", pending, plan_request({{h.at("next.txt"), h.at("Sorted/next.txt")}}));
  EXPECT_TRUE(next.ok) << next.text;
  EXPECT_EQ(answer_of(h, "keep_session", pending).text, "null");
  EXPECT_EQ(read_file(h.at("Sorted/next.txt")), "n");
  const CallResult after = answer_of(h, "history", kept);
  ASSERT_TRUE(after.ok) << after.text;
  EXPECT_EQ(json::parse(after.text).as_array().size(), 1u);
}
