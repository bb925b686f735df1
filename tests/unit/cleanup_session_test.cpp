// Keep, put back and undo through the dispatcher, on real folders.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "cleanup_fixture.hpp"
#include "core/base/crash_point.hpp"
#include "core/cleanup/walk_back.hpp"
#include "tests/support/mounts.hpp"
#include "src/cleanup/stored_files.hpp"
#include "src/cleanup/journal.hpp"
#include "sweepkin_config.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

struct Carried {
  json::value out;
  std::string dir, hold, hold_name;
  uint64_t started = 0;
};

// A clean-up that moved Downloads/a.txt into a new folder and set a cache folder aside.
Carried carry_out(CleanupHarness& h) {
  write_file(h.at("Downloads/a.txt"), "a");
  write_file(h.at("Library/Caches/c/blob"), "blob");
  h.scanned({group_of("cache", {h.at("Library/Caches/c")})}, {h.at("Downloads")});
  Carried c;
  c.out =
      h.ok("try_plan", plan_request({{h.at("Downloads/a.txt"), h.at("Docs/new/a.txt")}}, {h.at("Library/Caches/c")}));
  c.dir = std::string(c.out.at("pending").at("session").at("dir").as_string());
  c.hold = std::string(c.out.at("pending").at("session").at("holding").as_string());
  c.hold_name = fs::path(c.hold).filename().string();
  c.started = static_cast<uint64_t>(c.out.at("pending").at("started").as_int64());
  EXPECT_EQ(c.out.at("pending").at("moved"), json::value(1));
  EXPECT_EQ(c.out.at("pending").at("held"), json::value(1));
  return c;
}

void expect_restored(const CleanupHarness& h) {
  EXPECT_EQ(read_file(h.at("Downloads/a.txt")), "a");
  EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob");
  EXPECT_FALSE(exists(h.at("Docs")));
  EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
}

json::value undo_args(uint64_t started) { return json::object{{"started", started}}; }

Step last_step(const std::string& dir) { return read_journal(dir).back().step; }

// The Linux platform, but the journal's syncs fail once `allowed` is used up;
// with `order`, each sync is written down there as it comes: the folder's or
// file's real path, and for the journal the step of the entry it makes durable.
class FlakyJournalSync final : public ForwardingPlatform {
 public:
  explicit FlakyJournalSync(std::atomic<int>& allowed, std::vector<std::string>* order = nullptr)
      : allowed_(allowed), order_(order) {}
  int full_sync(int fd) const override {
    char target[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    const std::string path = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    const bool journal = path.ends_with("/journal.jsonl");
    if (journal && allowed_-- <= 0) return EIO;
    if (order_) {
      const auto entries = journal ? read_journal(fs::path(path).parent_path().string()) : std::vector<Entry>{};
      order_->push_back(entries.empty() ? path : std::string("journal ") + step_tag(entries.back().step));
    }
    return ForwardingPlatform::full_sync(fd);
  }

 private:
  std::atomic<int>& allowed_;
  std::vector<std::string>* order_;
};

}  // namespace

TEST(Keep, SendsTheHoldingFolderToTheTrashAndUndoBringsItAllBack) {
  CleanupHarness h;
  const Carried c = carry_out(h);
  EXPECT_EQ(h.ok("keep_session"), json::value(nullptr));
  EXPECT_FALSE(exists(c.hold));
  EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
  EXPECT_EQ(read_file(h.trash_files() + "/" + c.hold_name + "/home/Library/Caches/c/blob"), "blob");
  const std::string info = read_file(h.home() + "/.local/share/Trash/info/" + c.hold_name + ".trashinfo");
  EXPECT_EQ(info.substr(0, info.find("DeletionDate=")),
            "[Trash Info]\nPath=" + h.at("Sweepkin%20Holding/waiting%20for%20your%20OK%20") +
                std::to_string(c.started) + "\n");
  EXPECT_EQ(last_step(c.dir), Step::committed);
  EXPECT_FALSE(exists(h.data_dir() + "/pending.json"));
  const json::array history = h.ok("history").as_array();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].at("held"), json::value(1));
  EXPECT_EQ(history[0].at("blocked"), json::value(nullptr));
  EXPECT_TRUE(load_history(h.platform()).front().held);
  EXPECT_EQ(h.err("keep_session"), "Nothing is waiting.");
  EXPECT_EQ(h.err("put_back_session"), "Nothing is waiting.");

  EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(c.started))));
  expect_restored(h);
  EXPECT_TRUE(fs::is_empty(h.trash_files()));
  EXPECT_TRUE(fs::is_empty(h.home() + "/.local/share/Trash/info"));
  const auto entries = read_journal(c.dir);
  EXPECT_EQ(entries[entries.size() - 2].step, Step::reopened);
  EXPECT_EQ(entries.back().step, Step::rolled_back);
  EXPECT_EQ(h.ok("history").as_array()[0].at("blocked"), json::value("Already put back"));
  EXPECT_EQ(h.err("undo_clean", undo_args(c.started)), "Already put back");
}

TEST(Keep, NothingSetAsideNeedsNoTrash) {
  CleanupHarness h;
  write_file(h.at("a.txt"), "a");
  h.scanned();
  const auto out = h.ok("try_plan", plan_request({{h.at("a.txt"), h.at("Docs/a.txt")}}));
  h.ok("keep_session");
  EXPECT_FALSE(exists(h.trash_files()));
  EXPECT_FALSE(load_history(h.platform()).front().held);
  EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(out.at("pending").at("started").to_number<uint64_t>()))));
  EXPECT_EQ(read_file(h.at("a.txt")), "a");
  EXPECT_FALSE(exists(h.at("Docs")));
}

TEST(Keep, AFailedTrashMoveChangesNothing) {
  CleanupHarness h;
  const Carried c = carry_out(h);
  write_file(h.home() + "/.local/share/Trash/info", "a file where the Trash wants a folder");
  EXPECT_EQ(h.err("keep_session"), "Not a directory (os error 20)");
  EXPECT_EQ(last_step(c.dir), Step::done);
  EXPECT_NE(h.ok("pending_session"), json::value(nullptr));
  EXPECT_TRUE(exists(c.hold));
  EXPECT_EQ(to_text(h.ok("history")), "[]");
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  expect_restored(h);
}

TEST(Keep, StoppedAfterTheTrashMoveIsPutBackOrKeptAgain) {
  for (const bool put_back : {true, false}) {
    CleanupHarness h;
    const Carried c = carry_out(h);
    h.platform().move_to_trash(c.hold);  // as far as a stopped keep got
    if (put_back) {
      // The holding folder comes back from the Trash before the walk back.
      EXPECT_TRUE(all_back(h.ok("put_back_session")));
      expect_restored(h);
      EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
      EXPECT_EQ(last_step(c.dir), Step::rolled_back);
      EXPECT_TRUE(fs::is_empty(h.trash_files()));
      EXPECT_TRUE(fs::is_empty(h.home() + "/.local/share/Trash/info"));
      continue;
    }
    EXPECT_EQ(h.ok("keep_session"), json::value(nullptr));
    EXPECT_TRUE(load_history(h.platform()).front().held);
    EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(c.started))));
    expect_restored(h);
  }
}

TEST(Keep, AHistoryThatCannotBeWrittenIsCaughtUpLater) {
  CleanupHarness h;
  const Carried c = carry_out(h);
  fs::create_directories(h.data_dir() + "/history.json.tmp");
  EXPECT_EQ(h.err("keep_session"), "Is a directory (os error 21)");
  EXPECT_EQ(last_step(c.dir), Step::committed);
  EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
  EXPECT_EQ(to_text(h.ok("history")), "[]");
  fs::remove(h.data_dir() + "/history.json.tmp");
  const json::array history = h.ok("history").as_array();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].at("started"), json::value(c.started));
  EXPECT_FALSE(exists(h.data_dir() + "/pending.json"));
  EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(c.started))));
  expect_restored(h);
}

TEST(Keep, TheHistoryKeepsTwentyNewestFirst) {
  CleanupHarness h;
  std::vector<Kept> old;
  for (uint64_t i = 0; i < 20; ++i)
    old.push_back(Kept{Pending{{"/s/" + std::to_string(i), "/h"}, 0, 0, {}, i + 1}, 5, false, false});
  save_history(h.platform(), old);
  const Carried c = carry_out(h);
  h.ok("keep_session");
  const auto history = load_history(h.platform());
  ASSERT_EQ(history.size(), 20u);
  EXPECT_EQ(history.front().pending.started, c.started);
  EXPECT_EQ(history.back().pending.started, 19u);
}

TEST(PutBack, ReturnsEverythingAndTidiesUp) {
  CleanupHarness h;
  const Carried c = carry_out(h);
  write_file(h.at("Docs/.DS_Store"), "finder");
  write_file(h.at("Docs/new/.DS_Store"), "finder");
  write_file(h.cache_dir() + "/scans/x.json.gz", "stale");
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  expect_restored(h);
  EXPECT_EQ(last_step(c.dir), Step::rolled_back);
  EXPECT_FALSE(exists(h.data_dir() + "/pending.json"));
  EXPECT_FALSE(exists(h.cache_dir() + "/scans/x.json.gz"));
  EXPECT_EQ(h.err("put_back_session"), "Nothing is waiting.");
}

TEST(PutBack, AFolderThePersonUsedStays) {
  CleanupHarness h;
  carry_out(h);
  write_file(h.at("Docs/mine.txt"), "mine");
  write_file(h.at("Docs/.DS_Store"), "finder");
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  EXPECT_EQ(read_file(h.at("Docs/mine.txt")), "mine");
  EXPECT_FALSE(exists(h.at("Docs/.DS_Store")));
  EXPECT_FALSE(exists(h.at("Docs/new")));
}

TEST(PutBack, ReportsEveryItemItCannotReturn) {
  struct Case {
    const char* name;
    std::function<void(CleanupHarness&, const Carried&)> spoil, repair;
    std::function<std::string(CleanupHarness&, const Carried&)> failure;
  } cases[] = {
      {"its new place is empty",
       [](CleanupHarness& h, const Carried&) { fs::rename(h.at("Docs/new/a.txt"), h.at("elsewhere")); },
       // The person puts it back by hand.
       [](CleanupHarness& h, const Carried&) { fs::rename(h.at("elsewhere"), h.at("Downloads/a.txt")); },
       [](CleanupHarness& h, const Carried&) {
         return h.at("Docs/new/a.txt") + ": No such file or directory (os error 2)";
       }},
  };
  for (const auto& tc : cases) {
    CleanupHarness h;
    const Carried c = carry_out(h);
    tc.spoil(h, c);
    const json::value answer = h.ok("put_back_session");
    EXPECT_EQ(to_text(answer.at("failures")), to_text(json::array{json::string(tc.failure(h, c))})) << tc.name;
    // The cache folder came back, the moved file did not: the clean-up waits.
    EXPECT_EQ(answer.at("back"), json::value(1)) << tc.name;
    EXPECT_EQ(answer.at("not_back"), json::value(1)) << tc.name;
    EXPECT_EQ(answer.at("finished"), json::value(false)) << tc.name;
    EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob") << tc.name;
    EXPECT_EQ(last_step(c.dir), Step::done) << tc.name;
    EXPECT_NE(h.ok("pending_session"), json::value(nullptr)) << tc.name;
    tc.repair(h, c);
    EXPECT_TRUE(all_back(h.ok("put_back_session"))) << tc.name;
    expect_restored(h);
  }
}

// Something else took a moved item's way back: the item stays in its new
// place, named, and the clean-up ends; a held item whose way a file blocks
// waits, and the file in the way is named.
TEST(PutBack, AnItemWhoseWayBackIsTakenIsNamedWithWhatStandsThere) {
  struct Case {
    const char* name;
    std::function<void(CleanupHarness&)> spoil;
    // The answer's failures and notes, and whether a put back ends.
    std::function<std::pair<std::string, std::string>(CleanupHarness&, const Carried&)> said;
    bool put_back_ends;
  } cases[] = {
      {"a file at its former place", [](CleanupHarness& h) { write_file(h.at("Downloads/a.txt"), "another"); },
       [](CleanupHarness&, const Carried&) {
         return std::pair<std::string, std::string>{
             "[]", R"(["~/Docs/new/a.txt stays there, because something else now stands at ~/Downloads/a.txt"])"};
       },
       true},
      {"a file where its emptied folder was",
       [](CleanupHarness& h) {
         fs::remove(h.at("Downloads"));
         write_file(h.at("Downloads"), "a file now");
       },
       [](CleanupHarness&, const Carried&) {
         return std::pair<std::string, std::string>{
             "[]", R"(["~/Docs/new/a.txt stays there, because something else now stands at ~/Downloads"])"};
       },
       true},
      {"a file where the emptied folder above a held item was",
       [](CleanupHarness& h) {
         fs::remove(h.at("Library/Caches"));
         write_file(h.at("Library/Caches"), "a file now");
       },
       [](CleanupHarness& h, const Carried& c) {
         return std::pair<std::string, std::string>{
             to_text(json::array{json::string(c.hold + "/home/Library/Caches/c: could not go back, something else " +
                                              "now stands at " + h.at("Library/Caches"))}),
             "[]"};
       },
       false},
  };
  for (const auto& tc : cases) {
    for (const bool undo : {false, true}) {
      SCOPED_TRACE(std::string(tc.name) + (undo ? ", undo" : ", put back"));
      CleanupHarness h;
      const Carried c = carry_out(h);
      if (undo) h.ok("keep_session");
      tc.spoil(h);
      const json::value answer = undo ? h.ok("undo_clean", undo_args(c.started)) : h.ok("put_back_session");
      const auto [failures, notes] = tc.said(h, c);
      EXPECT_EQ(to_text(answer.at("failures")), failures);
      EXPECT_EQ(to_text(answer.at("notes")), notes);
      EXPECT_EQ(answer.at("back"), json::value(1));
      EXPECT_EQ(answer.at("not_back"), json::value(1));
      // Either ends when nothing failed; otherwise the clean-up, or the
      // undo's record, stays open with the holding folder in its place.
      const bool ends = tc.put_back_ends;
      EXPECT_EQ(answer.at("finished"), json::value(ends));
      EXPECT_EQ(last_step(c.dir) == Step::rolled_back, ends);
      EXPECT_EQ(h.ok("pending_session") == json::value(nullptr), ends || undo);
      if (undo) {
        EXPECT_EQ(load_history(h.platform()).front().undone, ends);
      }
      if (tc.put_back_ends) {
        EXPECT_EQ(read_file(h.at("Docs/new/a.txt")), "a");
        EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob");
        EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
      } else {
        EXPECT_EQ(read_file(h.at("Downloads/a.txt")), "a");
        EXPECT_EQ(read_file(c.hold + "/home/Library/Caches/c/blob"), "blob");
      }
    }
  }
}

TEST(PutBack, AMovedFileThePersonEditedStaysAndTheCleanUpEnds) {
  // An editor saves by writing a new file and renaming it over the old one:
  // another inode stands at the new place, holding the person's work.
  for (const bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "undo" : "put back");
    CleanupHarness h;
    const Carried c = carry_out(h);
    if (undo) h.ok("keep_session");
    write_file(h.at("Docs/new/.a.txt.swp"), "a, edited");
    fs::rename(h.at("Docs/new/.a.txt.swp"), h.at("Docs/new/a.txt"));
    const json::value answer = undo ? h.ok("undo_clean", undo_args(c.started)) : h.ok("put_back_session");
    EXPECT_EQ(to_text(answer),
              R"({"back":1,"not_back":1,"made_again":0,"finished":true,"failures":[],)"
              R"("notes":["~/Docs/new/a.txt was changed after the clean-up moved it, so it stays there"]})");
    EXPECT_EQ(read_file(h.at("Docs/new/a.txt")), "a, edited");
    EXPECT_FALSE(exists(h.at("Downloads/a.txt")));
    EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob");
    EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
    EXPECT_EQ(last_step(c.dir), Step::rolled_back);
    EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
    if (undo) {
      EXPECT_TRUE(load_history(h.platform()).front().undone);
    }
  }
}

TEST(PutBack, MergesIntoAFolderMadeAgainInItsPlace) {
  // Put back, and undo after keep, both merge; what was made again in the
  // meantime stays, and the held older copies go to the Trash.
  for (const bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "undo" : "put back");
    CleanupHarness h;
    write_file(h.at("Library/Caches/c/sub/deep"), "deep");
    for (int i = 0; i < 10; ++i) write_file(h.at("Library/Caches/c/shaders/" + std::to_string(i)), "old");
    const Carried c = carry_out(h);
    if (undo) h.ok("keep_session");
    // Programs make their caches again meanwhile, ten files under held names.
    write_file(h.at("Library/Caches/c/other/x"), "new");
    write_file(h.at("Library/Caches/c/sub/fresh"), "fresh");
    for (int i = 0; i < 10; ++i) write_file(h.at("Library/Caches/c/shaders/" + std::to_string(i)), "made again");
    const json::value answer = undo ? h.ok("undo_clean", undo_args(c.started)) : h.ok("put_back_session");
    EXPECT_EQ(to_text(answer), R"({"back":2,"not_back":0,"made_again":10,"finished":true,"failures":[],"notes":[]})");
    expect_restored(h);
    EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob");
    EXPECT_EQ(read_file(h.at("Library/Caches/c/other/x")), "new");
    EXPECT_EQ(read_file(h.at("Library/Caches/c/sub/fresh")), "fresh");
    EXPECT_EQ(read_file(h.at("Library/Caches/c/sub/deep")), "deep");
    const std::string trashed = h.trash_files() + "/" + c.hold_name + "/home/Library/Caches/c/shaders";
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(read_file(h.at("Library/Caches/c/shaders/" + std::to_string(i))), "made again");
      EXPECT_EQ(read_file(trashed + "/" + std::to_string(i)), "old");
    }
    EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
    EXPECT_EQ(last_step(c.dir), Step::rolled_back);
    if (undo) {
      EXPECT_TRUE(load_history(h.platform()).front().undone);
      EXPECT_EQ(h.err("undo_clean", undo_args(c.started)), "Already put back");
    } else {
      EXPECT_EQ(h.err("put_back_session"), "Nothing is waiting.");
    }
  }
}

TEST(PutBack, ANameThatIsNotUtf8IsShownAsTheAppShowsIt) {
  // A moved folder goes back into one made again in its place; the entry whose
  // name is taken there, a name in Latin-1, stays in its new place.
  const std::string shown = "caf\xEF\xBF\xBD.txt";
  for (const bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "undo" : "put back");
    CleanupHarness h;
    write_file(h.at("Downloads/Trip/caf\xE9.txt"), "old");
    write_file(h.at("Downloads/Trip/b.txt"), "b");
    h.scanned({}, {h.at("Downloads")});
    const json::value out = h.ok("try_plan", plan_request({{h.at("Downloads/Trip"), h.at("Docs/Trip")}}));
    const uint64_t started = out.at("pending").at("started").to_number<uint64_t>();
    if (undo) h.ok("keep_session");
    write_file(h.at("Downloads/Trip/caf\xE9.txt"), "new");
    const json::value answer = undo ? h.ok("undo_clean", undo_args(started)) : h.ok("put_back_session");
    EXPECT_EQ(
        to_text(answer.at("notes")),
        to_text(json::array{json::string(
            "~/Docs/Trip/" + shown + " stays there, because something else now stands at ~/Downloads/Trip/" + shown)}));
    EXPECT_EQ(to_text(answer.at("failures")), "[]");
    EXPECT_EQ(answer.at("not_back"), json::value(1));
    EXPECT_EQ(answer.at("finished"), json::value(true));
    EXPECT_EQ(read_file(h.at("Downloads/Trip/b.txt")), "b");
    EXPECT_EQ(read_file(h.at("Downloads/Trip/caf\xE9.txt")), "new");
    EXPECT_EQ(read_file(h.at("Docs/Trip/caf\xE9.txt")), "old");
    EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
  }
}

TEST(PutBack, ThePersonsDsStoreInAFolderTheSortMadeGoesToTheTrash) {
  // Only the person writes a .DS_Store here; two of them, as the Trash takes
  // one item of a name, and the folders still go.
  for (const bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "undo" : "put back");
    CleanupHarness h;
    const Carried c = carry_out(h);
    if (undo) h.ok("keep_session");
    write_file(h.at("Docs/.DS_Store"), "view of Docs");
    write_file(h.at("Docs/new/.DS_Store"), "view of new");
    EXPECT_TRUE(all_back(undo ? h.ok("undo_clean", undo_args(c.started)) : h.ok("put_back_session")));
    expect_restored(h);
    ASSERT_TRUE(fs::is_directory(h.trash_files()));
    std::multiset<std::string> trashed;
    for (const auto& e : fs::directory_iterator(h.trash_files())) trashed.insert(read_file(e.path().string()));
    EXPECT_EQ(trashed, (std::multiset<std::string>{"view of Docs", "view of new"}));
  }
}

TEST(PutBack, ThePersonsOwnFilesInTheHoldingFolderAreTakenOutAndNamed) {
  struct Case {
    const char* name;
    bool undo, made_again;
  } cases[] = {
      {"put back", false, false}, {"put back with a held file made again", false, true}, {"undo", true, false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    CleanupHarness h;
    const Carried c = carry_out(h);
    // Into the holding folder while it waits, or into its copy in the Trash once kept.
    if (tc.undo) h.ok("keep_session");
    const std::string hold = tc.undo ? h.trash_files() + "/" + c.hold_name : c.hold;
    write_file(hold + "/my notes.txt", "mine");
    write_file(hold + "/home/Library/mine.txt", "also mine");
    if (tc.made_again) write_file(h.at("Library/Caches/c/blob"), "made again");
    const json::value answer = tc.undo ? h.ok("undo_clean", undo_args(c.started)) : h.ok("put_back_session");
    EXPECT_EQ(to_text(answer.at("notes")),
              R"(["2 items you had put in the holding folder are now in ~/Found in Sweepkin Holding"])");
    EXPECT_EQ(to_text(answer.at("failures")), "[]");
    EXPECT_EQ(answer.at("not_back"), json::value(0));
    EXPECT_EQ(answer.at("made_again"), json::value(tc.made_again ? 1 : 0));
    EXPECT_EQ(answer.at("finished"), json::value(true));
    EXPECT_EQ(read_file(h.at("Found in Sweepkin Holding/my notes.txt")), "mine");
    EXPECT_EQ(read_file(h.at("Found in Sweepkin Holding/home/Library/mine.txt")), "also mine");
    EXPECT_EQ(read_file(h.at("Downloads/a.txt")), "a");
    EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
    EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
    if (tc.made_again) {
      EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "made again");
      EXPECT_EQ(read_file(h.trash_files() + "/" + c.hold_name + "/home/Library/Caches/c/blob"), "blob");
      EXPECT_FALSE(exists(h.trash_files() + "/" + c.hold_name + "/my notes.txt"));
    } else {
      EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob");
    }
  }
}

namespace {

// Every file below a folder whose content is `content`.
std::vector<std::string> files_holding(const std::string& top, const std::string& content) {
  std::vector<std::string> out;
  if (!exists(top)) return out;
  for (const auto& e : fs::recursive_directory_iterator(top))
    if (e.is_regular_file() && read_file(e.path().string()) == content) out.push_back(e.path().string());
  return out;
}

}  // namespace

// What the person put into the holding folder while the clean-up waited is
// theirs: a keep takes it out first, as a put back does, and sends only what
// was set aside to the Trash.
TEST(Keep, ThePersonsOwnFilesInTheHoldingFolderAreTakenOutFirst) {
  CleanupHarness h;
  const Carried c = carry_out(h);
  write_file(c.hold + "/my notes.txt", "mine");
  write_file(c.hold + "/home/Library/mine.txt", "also mine");
  h.ok("keep_session");
  EXPECT_EQ(read_file(h.at("Found in Sweepkin Holding/my notes.txt")), "mine");
  EXPECT_EQ(read_file(h.at("Found in Sweepkin Holding/home/Library/mine.txt")), "also mine");
  EXPECT_EQ(read_file(h.trash_files() + "/" + c.hold_name + "/home/Library/Caches/c/blob"), "blob");
  EXPECT_EQ(files_holding(h.trash_files(), "mine"), std::vector<std::string>{});
  EXPECT_EQ(files_holding(h.trash_files(), "also mine"), std::vector<std::string>{});
  // The undo later finds only what the clean-up set aside.
  EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(c.started))));
  expect_restored(h);
  EXPECT_EQ(read_file(h.at("Found in Sweepkin Holding/my notes.txt")), "mine");
}

// Something of the person's in the way of the folder their files are taken
// out to: a file named like it in the home, or a file where a folder below it
// is needed. The files take the next free name at the level of the clash;
// none goes to the Trash, and every folder made for them is private.
TEST(PutBack, ThePersonsOwnFilesMeetingAFileInTheirWayTakeAFreeNameAtThatLevel) {
  struct Case {
    const char* name;
    const char* in_the_way;
    const char* made;  // the first folder made for them; from it down to theirs
    bool undo;
  } cases[] = {
      {"put back, a file named like the found folder", "Found in Sweepkin Holding", "Found in Sweepkin Holding (2)",
       false},
      {"undo, a file named like the found folder", "Found in Sweepkin Holding", "Found in Sweepkin Holding (2)", true},
      {"put back, a file where a folder below it is needed", "Found in Sweepkin Holding/home",
       "Found in Sweepkin Holding/home (2)", false},
      {"undo, a file where a folder below it is needed", "Found in Sweepkin Holding/home",
       "Found in Sweepkin Holding/home (2)", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    CleanupHarness h;
    const Carried c = carry_out(h);
    write_file(h.at(tc.in_the_way), "in the way");
    if (tc.undo) h.ok("keep_session");
    const std::string hold = tc.undo ? h.trash_files() + "/" + c.hold_name : c.hold;
    write_file(hold + "/home/Library/mine.txt", "mine");
    const json::value answer = tc.undo ? h.ok("undo_clean", undo_args(c.started)) : h.ok("put_back_session");
    const std::string found(path_components(tc.made)[0]);
    EXPECT_EQ(to_text(answer.at("notes")),
              to_text(json::array{json::string("1 item you had put in the holding folder is now in ~/" + found)}));
    EXPECT_EQ(to_text(answer.at("failures")), "[]");
    EXPECT_EQ(answer.at("finished"), json::value(true));
    const std::string lands = h.at(std::string(tc.made) + (tc.made == found ? "/home" : "") + "/Library/mine.txt");
    EXPECT_EQ(read_file(lands), "mine");
    EXPECT_EQ(read_file(h.at(tc.in_the_way)), "in the way");
    EXPECT_EQ(files_holding(h.trash_files(), "mine"), std::vector<std::string>{});
    EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
    EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
    expect_restored(h);
    for (fs::path folder = fs::path(lands).parent_path();; folder = folder.parent_path()) {
      EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
      if (folder == h.at(tc.made)) break;
    }
  }
}

// The entries merged back into a folder are made durable before the journal
// says so: once it does, the emptied held folder goes, and a stop that lost
// the renames would leave them nowhere.
TEST(PutBack, TheFolderMergedIntoIsSyncedBeforeTheMergeIsRecorded) {
  std::atomic<int> allowed{1000};
  std::vector<std::string> order;
  CleanupHarness h(std::make_unique<FlakyJournalSync>(allowed, &order));
  carry_out(h);
  write_file(h.at("Library/Caches/c/other/x"), "new");
  order.clear();
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  expect_restored(h);
  const auto merged = std::find(order.begin(), order.end(), "journal merged");
  ASSERT_NE(merged, order.end()) << "no merge was recorded";
  EXPECT_NE(std::find(order.begin(), merged, fs::canonical(h.at("Library/Caches/c")).string()), merged)
      << "the folder merged into was not synced before the merge was recorded";
}

TEST(PutBack, AMergedFolderStaysBackAfterAStop) {
  // The emptied held folder is gone and the journal says it was merged, so a
  // walk that runs again counts the item as back.
  CleanupHarness h;
  const Carried c = carry_out(h);
  write_file(h.at("Library/Caches/c/other/x"), "new");
  const std::string held = c.hold + "/home/Library/Caches/c";
  fs::rename(held + "/blob", h.at("Library/Caches/c/blob"));
  fs::remove(held);
  {
    Journal j = Journal::open(c.dir, h.platform());
    j.append(Entry::make_merged(h.at("Library/Caches/c"), held));
  }
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  expect_restored(h);
}

TEST(PutBack, AFolderTheSortEmptiedIsMadeAgainIfThePersonRemovedIt) {
  // Put back, and undo after keep: the folder stood there when the clean-up
  // started, so the way back makes it again.
  for (const bool undo : {false, true}) {
    SCOPED_TRACE(undo ? "undo" : "put back");
    CleanupHarness h;
    write_file(h.at("Downloads/Old/deeper/x.pdf"), "pdf");
    write_file(h.at("Library/Caches/c/blob"), "blob");
    h.scanned({group_of("cache", {h.at("Library/Caches/c")})}, {h.at("Downloads")});
    const json::value out = h.ok("try_plan", plan_request({{h.at("Downloads/Old/deeper/x.pdf"), h.at("Docs/x.pdf")}},
                                                          {h.at("Library/Caches/c")}));
    const uint64_t started = out.at("pending").at("started").to_number<uint64_t>();
    if (undo) h.ok("keep_session");
    fs::remove(h.at("Downloads/Old/deeper"));
    fs::remove(h.at("Downloads/Old"));
    // The clean-up's own cache folder goes as well, with the folder above it.
    fs::remove(h.at("Library/Caches"));
    EXPECT_TRUE(all_back(undo ? h.ok("undo_clean", undo_args(started)) : h.ok("put_back_session")));
    EXPECT_EQ(read_file(h.at("Downloads/Old/deeper/x.pdf")), "pdf");
    EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob");
    EXPECT_FALSE(exists(h.at("Docs")));
    EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
    EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
  }
}

TEST(PutBack, NoFolderIsMadeAgainThroughALink) {
  CleanupHarness h;
  TempDir outside;
  write_file(h.at("Downloads/Old/x.pdf"), "pdf");
  h.scanned();
  h.ok("try_plan", plan_request({{h.at("Downloads/Old/x.pdf"), h.at("Docs/x.pdf")}}));
  fs::remove(h.at("Downloads/Old"));
  fs::remove(h.at("Downloads"));
  fs::create_symlink(outside.path(), h.at("Downloads"));
  const json::value answer = h.ok("put_back_session");
  EXPECT_FALSE(all_back(answer)) << to_text(answer);
  EXPECT_EQ(read_file(h.at("Docs/x.pdf")), "pdf");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_NE(h.ok("pending_session"), json::value(nullptr));
}

TEST(PutBack, AJournalNamingPlacesOutsideIsRefused) {
  CleanupHarness h;
  TempDir outside;
  write_file(outside.path() + "/secret", "outside file");
  fs::create_directories(outside.path() + "/empty");
  const Carried c = carry_out(h);
  write_file(h.at("Docs/mine.txt"), "mine");
  const std::vector<Entry> edited = {
      Entry::make_mkdir(outside.path() + "/empty"),
      // A file of the home taken out, an outside file pulled in.
      Entry::make_begin(outside.path() + "/taken", h.at("Docs/mine.txt"), false, inode_of(h.at("Docs/mine.txt"))),
      Entry::make_begin(h.at("pulled"), outside.path() + "/secret", false, inode_of(outside.path() + "/secret")),
      // Out by a way back up, and a removal that was never held.
      Entry::make_begin(h.at("../taken"), h.at("Docs/mine.txt"), false, inode_of(h.at("Docs/mine.txt"))),
      Entry::make_begin(h.at("Desktop/taken"), h.at("Docs/mine.txt"), true, inode_of(h.at("Docs/mine.txt"))),
  };
  {
    Journal j = Journal::open(c.dir, h.platform());
    for (const Entry& e : edited) j.append(e);
  }
  const std::string refused = ": refused, because the clean-up's journal names a place outside its folders";
  EXPECT_EQ(to_text(h.ok("put_back_session").at("failures")),
            to_text(json::array{
                json::string(h.at("Docs/mine.txt") + refused), json::string(h.at("Docs/mine.txt") + refused),
                json::string(outside.path() + "/secret" + refused), json::string(h.at("Docs/mine.txt") + refused),
                json::string(outside.path() + "/empty" + refused)}));
  EXPECT_EQ(read_file(h.at("Docs/mine.txt")), "mine");
  EXPECT_EQ(read_file(outside.path() + "/secret"), "outside file");
  EXPECT_TRUE(fs::is_directory(outside.path() + "/empty"));
  EXPECT_FALSE(exists(outside.path() + "/taken"));
  EXPECT_FALSE(exists(h.at("pulled")));
  EXPECT_FALSE(exists(h.at("Desktop/taken")));
  EXPECT_FALSE(exists(h.home() + "/../taken"));
  // The clean-up's own items came back; what was refused keeps it waiting.
  EXPECT_EQ(read_file(h.at("Downloads/a.txt")), "a");
  EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob");
  EXPECT_NE(h.ok("pending_session"), json::value(nullptr));
}

// A cache folder that holds the app's own cache folder among others.
static void cache_around_own_folder(CleanupHarness& h) {
  write_file(h.at(".cache/fontconfig/f"), "font cache");
  write_file(h.at(".cache/app.test.cleanup/thumbs/t"), "own thumbnail");
  write_file(h.at(".cache/top"), "top");
}

TEST(TryPlan, TheAppsOwnFoldersAreNeverSetAside) {
  CleanupHarness h;
  cache_around_own_folder(h);
  write_file(h.at(".local/share/app.test.cleanup/history.json"), "[]");
  h.scanned({group_of("cache", {h.at(".cache"), h.at(".cache/app.test.cleanup/thumbs")})});
  const json::value out = h.ok("try_plan", plan_request({}, {h.at(".cache"), h.at(".cache/app.test.cleanup/thumbs")}));
  // The check already keeps out the item inside the folder set aside before it;
  // carrying out then leaves the app's own folder where it is.
  EXPECT_EQ(to_text(out.at("errors")), "[]");
  ASSERT_EQ(out.at("skipped").as_array().size(), 1u);
  EXPECT_EQ(out.at("skipped").at(0).at("index"), json::value(1));
  EXPECT_EQ(out.at("skipped").at(0).at("problem"), json::value("not_possible"));
  const std::string hold(out.at("pending").at("session").at("holding").as_string());
  EXPECT_EQ(read_file(h.at(".cache/app.test.cleanup/thumbs/t")), "own thumbnail");
  EXPECT_EQ(read_file(hold + "/home/.cache/fontconfig/f"), "font cache");
  EXPECT_EQ(read_file(hold + "/home/.cache/top"), "top");
  EXPECT_FALSE(exists(hold + "/home/.cache/app.test.cleanup"));
  EXPECT_FALSE(exists(h.at(".cache/fontconfig")));

  // A program makes its cache folder again before the put back. The one item
  // the person chose, set aside as two entries, counts once.
  write_file(h.at(".cache/other/x"), "new");
  EXPECT_EQ(to_text(h.ok("put_back_session")),
            R"({"back":1,"not_back":0,"made_again":0,"finished":true,"failures":[],"notes":[]})");
  EXPECT_EQ(read_file(h.at(".cache/fontconfig/f")), "font cache");
  EXPECT_EQ(read_file(h.at(".cache/top")), "top");
  EXPECT_EQ(read_file(h.at(".cache/other/x")), "new");
  EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
  EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
}

TEST(TryPlan, AnEntryThatCannotBeJournalledFailsAloneAndTheRestIsSetAsideAroundTheAppsOwn) {
  CleanupHarness h;
  cache_around_own_folder(h);
  write_file(h.at(".cache/caf\xE9"), "latin-1 name");
  h.scanned({group_of("cache", {h.at(".cache")})});
  const json::value out = h.ok("try_plan", plan_request({}, {h.at(".cache")}));
  EXPECT_EQ(
      to_text(out.at("errors")),
      to_text(json::array{json::string(h.at(".cache/caf\xEF\xBF\xBD") + ": path contains invalid UTF-8 characters")}));
  const std::string hold(out.at("pending").at("session").at("holding").as_string());
  EXPECT_EQ(read_file(h.at(".cache/caf\xE9")), "latin-1 name");
  EXPECT_EQ(read_file(hold + "/home/.cache/fontconfig/f"), "font cache");
  EXPECT_EQ(read_file(hold + "/home/.cache/top"), "top");
  EXPECT_EQ(out.at("pending").at("held"), json::value(1));
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  EXPECT_EQ(read_file(h.at(".cache/fontconfig/f")), "font cache");
  EXPECT_EQ(read_file(h.at(".cache/top")), "top");
}

// One chosen item is one item on every count, also when carrying it out set it
// aside entry by entry around the app's own folder, and after a restart.
TEST(TryPlan, AChosenItemSetAsideInPartsCountsOnce) {
  CleanupHarness h;
  cache_around_own_folder(h);
  write_file(h.at(".cache/mesa/m"), "shader");
  write_file(h.at("Desktop/notes.txt"), "notes");
  write_file(h.at("Desktop/old.part"), "");
  h.scanned({group_of("cache", {h.at(".cache")}), group_of("junk", {h.at("Desktop/old.part")})});
  const json::value out = h.ok("try_plan", plan_request({{h.at("Desktop/notes.txt"), h.at("Desktop/Notes/notes.txt")}},
                                                        {h.at(".cache"), h.at("Desktop/old.part")}));
  EXPECT_EQ(to_text(out.at("errors")), "[]");
  const auto counts = [](const json::value& p) {
    return std::vector<json::value>{p.at("moved"), p.at("held"), p.at("split")};
  };
  const std::vector<json::value> chosen{json::value(1), json::value(2), json::value(1)};
  EXPECT_EQ(counts(out.at("pending")), chosen);
  // As a restarted app reads it, and as the past clean-up keeps it.
  EXPECT_EQ(counts(h.ok("pending_session")), chosen);
  h.ok("keep_session");
  const json::value past = h.ok("history").at(0);
  EXPECT_EQ(past.at("moved"), json::value(1));
  EXPECT_EQ(past.at("held"), json::value(2));
  EXPECT_EQ(past.at("split"), json::value(1));
}

// An undo stopped after its journal's last mark, before the history took it,
// answers again for the one item chosen, however many parts it went in; also
// from a journal whose mark does not say what the walk did.
TEST(Undo, StoppedAfterItsMarkCountsASplitItemOnce) {
  for (const bool bare_mark : {false, true}) {
    SCOPED_TRACE(bare_mark ? "a journal whose mark says nothing" : "the journal as written");
    CleanupHarness h;
    cache_around_own_folder(h);
    h.scanned({group_of("cache", {h.at(".cache")})});
    const json::value out = h.ok("try_plan", plan_request({}, {h.at(".cache")}));
    ASSERT_EQ(out.at("pending").at("split"), json::value(1));
    const uint64_t started = out.at("pending").at("started").to_number<uint64_t>();
    const std::string dir(out.at("pending").at("session").at("dir").as_string());
    h.ok("keep_session");
    const std::string history = read_file(h.data_dir() + "/history.json");
    const std::string first = to_text(h.ok("undo_clean", undo_args(started)));
    EXPECT_EQ(first, R"({"back":1,"not_back":0,"made_again":0,"finished":true,"failures":[],"notes":[]})");
    // As a stop between the journal's mark and the history's update leaves it.
    write_file(h.data_dir() + "/history.json", history);
    if (bare_mark) {
      std::string journal = read_file(journal_path(dir));
      journal.erase(journal.rfind('\n', journal.size() - 2) + 1);
      write_file(journal_path(dir), journal + R"({"step":"rolled_back"})" + "\n");
    }
    EXPECT_EQ(to_text(h.ok("undo_clean", undo_args(started))), first);
    EXPECT_TRUE(load_history(h.platform()).front().undone);
    EXPECT_EQ(read_file(h.at(".cache/fontconfig/f")), "font cache");
  }
}

// A clean-up is known by the second it started: a second the history holds is
// not taken again, also once that clean-up's session folder is gone.
TEST(TryPlan, ASecondOnlyTheHistoryKnowsIsNotTakenAgain) {
  CleanupHarness h;
  const Carried c = carry_out(h);
  h.ok("keep_session");
  fs::remove_all(c.dir);
  // Whichever second the next one starts in (within half a minute), the
  // history holds a record of it already.
  std::vector<Kept> history = load_history(h.platform());
  std::set<uint64_t> taken{c.started};
  for (uint64_t s = 1; s <= 30; ++s) {
    Kept k = history.front();
    k.pending.started = c.started + s;
    history.push_back(k);
    taken.insert(k.pending.started);
  }
  save_history(h.platform(), history);
  write_file(h.at("Desktop/b.txt"), "b");
  h.scanned();
  const json::value out = h.ok("try_plan", plan_request({{h.at("Desktop/b.txt"), h.at("Sorted/b.txt")}}));
  const uint64_t started = out.at("pending").at("started").to_number<uint64_t>();
  EXPECT_EQ(taken.count(started), 0u) << started;
  h.ok("keep_session");
  EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(started))));
  EXPECT_EQ(read_file(h.at("Desktop/b.txt")), "b");
  EXPECT_FALSE(exists(h.at("Sorted")));
}

// The bytes promised are those set aside: the app's own cache folder inside
// the chosen one stays, so none of its bytes count.
TEST(CheckPlan, PromisesOnlyTheBytesSetAside) {
  CleanupHarness h;
  write_file(h.at(".cache/fontconfig/f"), std::string(3000, 'f'));
  write_file(h.at(".cache/app.test.cleanup/scans/saved"), std::string(500000, 's'));
  h.scanned({group_of("cache", {h.at(".cache")})});
  EXPECT_EQ(h.ok("check_plan", plan_request({}, {h.at(".cache")})).at("bytes_to_free"), json::value(3000));
}

// A home folder on a disk of its own, and its data folder, which holds the
// Trash, on another: no rename takes the holding folder from one to the other.
struct TrashOnAnotherDisk {
  explicit TrashOnAnotherDisk(const CleanupHarness& h)
      : home(h.home()), data(h.at(".local/share")), trash(h.at(".Trash-" + std::to_string(::getuid()))) {}
  bool mounted() const { return home.mounted() && data.mounted(); }
  TmpfsMount home, data;
  // The Trash of the home folder's disk, as the freedesktop.org Trash names it.
  std::string trash;
};

// Kept into the Trash of the home folder's own disk, and undone from there.
TEST(Keep, WithTheTrashOnAnotherDiskTheHomesDiskHasATrashOfItsOwn) {
  if (::geteuid() != 0)
    return run_again_where_mounting_works("Keep.WithTheTrashOnAnotherDiskTheHomesDiskHasATrashOfItsOwn");
  CleanupHarness h;
  const TrashOnAnotherDisk disks(h);
  if (!disks.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const Carried c = carry_out(h);
  h.ok("keep_session");
  const std::string info = disks.trash + "/info/" + c.hold_name + ".trashinfo";
  EXPECT_EQ(read_file(disks.trash + "/files/" + c.hold_name + "/home/Library/Caches/c/blob"), "blob");
  EXPECT_NE(read_file(info).find("\nPath=" + h.home() + "/Sweepkin%20Holding/waiting%20for%20your%20OK%20"),
            std::string::npos);
  EXPECT_EQ(h.ok("history").at(0).at("blocked"), json::value(nullptr));
  EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(c.started))));
  expect_restored(h);
  EXPECT_FALSE(exists(disks.trash + "/files/" + c.hold_name));
  EXPECT_FALSE(exists(info));
}

// What a put back leaves in the holding folder goes to that Trash too.
TEST(PutBack, WithTheTrashOnAnotherDiskWhatIsLeftGoesToTheHomesDisksTrash) {
  if (::geteuid() != 0)
    return run_again_where_mounting_works("PutBack.WithTheTrashOnAnotherDiskWhatIsLeftGoesToTheHomesDisksTrash");
  CleanupHarness h;
  const TrashOnAnotherDisk disks(h);
  if (!disks.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const Carried c = carry_out(h);
  write_file(h.at("Library/Caches/c/blob"), "made again");
  const json::value answer = h.ok("put_back_session");
  EXPECT_EQ(answer.at("finished"), json::value(true)) << to_text(answer);
  EXPECT_EQ(answer.at("made_again"), json::value(1)) << to_text(answer);
  EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "made again");
  EXPECT_EQ(read_file(disks.trash + "/files/" + c.hold_name + "/home/Library/Caches/c/blob"), "blob");
  EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
}

// A disk mounted in the holding folder after the plan was carried out, a
// folder of the home mounted there a second time, or the holding folder
// mounted onto itself: the Trash would take the mount with the folder, and
// emptying it would delete the disk's files. The keep refuses in words and
// moves nothing, the clean-up still waits, and once the mount is gone the
// keep goes.
TEST(Keep, ADiskMountedInTheHoldingFolderStaysOutOfTheTrash) {
  if (::geteuid() != 0) return run_again_where_mounting_works("Keep.ADiskMountedInTheHoldingFolderStaysOutOfTheTrash");
  for (const char* how : {"a disk", "a folder of the home", "the holding folder onto itself"}) {
    SCOPED_TRACE(how);
    CleanupHarness h;
    const Carried c = carry_out(h);
    write_file(h.at("Photos/summer.jpg"), "summer");
    const std::string how_text = how;
    std::optional<TmpfsMount> disk;
    std::optional<BindMount> bound;
    std::string point;
    if (how_text == "a disk") {
      point = c.hold + "/home/Library/Caches/c/usb";
      disk.emplace(point);
      if (disk->mounted()) write_file(point + "/photos.tar", "on the disk");
    } else if (how_text == "a folder of the home") {
      point = c.hold + "/home/Library/Caches/c/photos";
      bound.emplace(h.at("Photos"), point);
    } else {
      point = c.hold;
      bound.emplace(c.hold, c.hold);
    }
    if (!(disk ? disk->mounted() : bound->mounted())) GTEST_SKIP() << "cannot mount here";
    EXPECT_EQ(h.err("keep_session"), "Another disk is mounted inside the holding folder, at “" +
                                         fs::canonical(point).string() +
                                         "”, and would go to the Trash with it, so the clean-up still waits. "
                                         "Unmount it, then keep again.");
    // A keep that took the mount into the Trash leaves none behind in this test's run.
    if (point != c.hold)
      ::umount2((h.trash_files() + "/" + c.hold_name + point.substr(c.hold.size())).c_str(), MNT_DETACH);
    EXPECT_FALSE(exists(h.trash_files() + "/" + c.hold_name));
    EXPECT_EQ(read_file(c.hold + "/home/Library/Caches/c/blob"), "blob");
    EXPECT_NE(h.ok("pending_session"), json::value(nullptr));
    if (disk) {
      EXPECT_EQ(read_file(point + "/photos.tar"), "on the disk");
    }
    disk.reset();
    if (bound) bound->unmount();
    h.ok("keep_session");
    EXPECT_EQ(read_file(h.at("Photos/summer.jpg")), "summer");
    EXPECT_EQ(read_file(h.trash_files() + "/" + c.hold_name + "/home/Library/Caches/c/blob"), "blob");
    EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
  }
}

// The person sent "Sweepkin Holding" to the Trash while a clean-up waited;
// with the home Trash on another disk, it went to the Trash of the home
// folder's own disk. Put back, and keep followed by undo, find the holding
// folder there and bring everything back.
TEST(HoldingParent, SentToTheTrashOfTheHomesDisk) {
  if (::geteuid() != 0) return run_again_where_mounting_works("HoldingParent.SentToTheTrashOfTheHomesDisk");
  for (const bool put_back : {true, false}) {
    SCOPED_TRACE(put_back ? "put back" : "keep, then undo");
    CleanupHarness h;
    const TrashOnAnotherDisk disks(h);
    if (!disks.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const Carried c = carry_out(h);
    h.platform().move_to_trash(h.at("Sweepkin Holding"));
    ASSERT_TRUE(exists(disks.trash + "/files/Sweepkin Holding/" + c.hold_name));
    if (put_back) {
      EXPECT_TRUE(all_back(h.ok("put_back_session")));
    } else {
      h.ok("keep_session");
      EXPECT_EQ(h.ok("history").at(0).at("blocked"), json::value(nullptr));
      EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(c.started))));
    }
    expect_restored(h);
    EXPECT_TRUE(fs::is_empty(disks.trash + "/files"));
    EXPECT_TRUE(fs::is_empty(disks.trash + "/info"));
  }
}

// Where the home folder's disk has no Trash folder that could take the
// holding folder either, nothing is set aside: a keep that could never be
// done would leave the clean-up waiting for ever. Moves still go.
TEST(CheckPlan, ARemovalNoTrashCouldTakeIsFoundBeforehand) {
  if (::geteuid() != 0) return run_again_where_mounting_works("CheckPlan.ARemovalNoTrashCouldTakeIsFoundBeforehand");
  CleanupHarness h;
  const TrashOnAnotherDisk disks(h);
  if (!disks.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), disks.trash);
  write_file(h.at("junk.log"), "j");
  write_file(h.at("a.txt"), "a");
  h.scanned({group_of("junk", {h.at("junk.log")})});
  const auto request = plan_request({{h.at("a.txt"), h.at("Docs/a.txt")}}, {h.at("junk.log")});
  const auto skipped =
      json::array{json::object{{"index", 1},
                               {"problem", "not_possible"},
                               {"detail", h.at("junk.log") + ": your Trash is on another disk than " +
                                              h.at("Sweepkin Holding") + ", and the Trash folder on its disk, “" +
                                              disks.trash + "”, is a link or not yours, so it cannot be set aside"}}};
  const auto check = h.ok("check_plan", request);
  EXPECT_EQ(to_text(check.at("checks")), to_text(skipped));
  EXPECT_EQ(check.at("bytes_to_free"), json::value(0));
  const auto out = h.ok("try_plan", request);
  EXPECT_EQ(to_text(out.at("skipped")), to_text(skipped));
  EXPECT_EQ(out.at("pending").at("moved"), json::value(1));
  h.ok("keep_session");
  EXPECT_EQ(read_file(h.at("junk.log")), "j");
  EXPECT_EQ(read_file(h.at("Docs/a.txt")), "a");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// pending.json as an earlier version wrote it, without the split count, still reads.
TEST(PendingFile, AFileWithoutTheSplitCountReads) {
  const auto p =
      read_pending_text(R"({"session":{"dir":"/d/s","holding":"/h/x"},"moved":3,"held":2,"roots":["/h"],"started":7})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->held, 2u);
  EXPECT_EQ(p->split, 0u);
  EXPECT_EQ(p->parts, 0u);
}

// A page that starts again while the plan is carried out learns that it still
// runs and how much it planned (the item the check skips not counted), and,
// once it has ended, the counts with nothing still under way.
TEST(PendingSession, SaysWhileCarryingOutRunsAndOnceItEnded) {
  CleanupHarness h;
  for (const char* f : {"a", "b", "c"}) write_file(h.at(std::string("Downloads/") + f), f);
  h.scanned({}, {h.at("Downloads")});
  const json::value plan = plan_request({{h.at("Downloads/a"), h.at("Docs/a")},
                                         {h.at("Downloads/b"), h.at("Docs/b")},
                                         {h.at("Downloads/gone"), h.at("Docs/gone")},
                                         {h.at("Downloads/c"), h.at("Docs/c")}});
  EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
  PauseAt pause("before opening an item's folders");
  auto answer = std::async(std::launch::async, [&] {
    CallResult r = h.call("try_plan", plan);
    pause.ended();
    return r;
  });
  ASSERT_TRUE(pause.reached()) << "the plan never came to its first item";
  const json::value running = h.ok("pending_session");
  EXPECT_EQ(running.at("carrying_out"), json::value("running"));
  EXPECT_EQ(running.at("planned"), json::value(3));
  EXPECT_EQ(running.at("moved"), json::value(0));
  EXPECT_EQ(running.as_object().count("under_way"), 0u);
  pause.release();
  const CallResult r = answer.get();
  ASSERT_TRUE(r.ok) << r.text;
  const json::value ended = h.ok("pending_session");
  EXPECT_EQ(ended.as_object().count("carrying_out"), 0u) << to_text(ended);
  EXPECT_EQ(ended.as_object().count("planned"), 0u) << to_text(ended);
  EXPECT_EQ(ended.at("moved"), json::value(3));
  EXPECT_EQ(read_file(h.at("Docs/c")), "c");
}

// While a put back runs, a page that starts again learns that the clean-up is
// still being worked on, and no count planned (no plan is being carried out),
// also when carrying the plan out had been cut short; once it ends, nothing waits.
TEST(PendingSession, SaysWhileAPutBackRuns) {
  for (const bool cut_short : {false, true}) {
    SCOPED_TRACE(cut_short ? "cut short" : "carried out");
    CleanupHarness h;
    for (const char* f : {"a", "b"}) write_file(h.at(std::string("Downloads/") + f), f);
    h.scanned({}, {h.at("Downloads")});
    h.ok("try_plan", plan_request({{h.at("Downloads/a"), h.at("Docs/a")}, {h.at("Downloads/b"), h.at("Docs/b")}}));
    if (cut_short) {
      // As the record reads when the app stopped while carrying the plan out.
      const std::string file = h.data_dir() + "/pending.json";
      std::string text = read_file(file);
      text.insert(text.rfind('}'), R"(,"under_way":true,"planned":3)");
      write_file(file, text);
      ASSERT_EQ(h.ok("pending_session").at("carrying_out"), json::value("stopped"));
    }
    PauseAt pause("before renaming an item back");
    auto answer = std::async(std::launch::async, [&] {
      CallResult r = h.call("put_back_session");
      pause.ended();
      return r;
    });
    ASSERT_TRUE(pause.reached()) << "the put back never came to its first item";
    const json::value running = h.ok("pending_session");
    pause.release();
    const json::value* said = running.is_object() ? running.as_object().if_contains("carrying_out") : nullptr;
    EXPECT_TRUE(said != nullptr && *said == json::value("running")) << to_text(running);
    EXPECT_EQ(running.is_object() ? running.as_object().count("planned") : 1u, 0u) << to_text(running);
    const CallResult r = answer.get();
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
    EXPECT_EQ(read_file(h.at("Downloads/b")), "b");
  }
}

// While an undo of a kept clean-up runs, which no pending.json stands for, a
// page that starts again learns of it: the kept clean-up, still being worked
// on and marked as undone; once the undo ends, nothing waits.
TEST(PendingSession, SaysWhileAnUndoRuns) {
  CleanupHarness h;
  for (const char* f : {"a", "b"}) write_file(h.at(std::string("Downloads/") + f), f);
  h.scanned({}, {h.at("Downloads")});
  const json::value pending =
      h.ok("try_plan", plan_request({{h.at("Downloads/a"), h.at("Docs/a")}, {h.at("Downloads/b"), h.at("Docs/b")}}))
          .at("pending");
  h.ok("keep_session");
  ASSERT_EQ(h.ok("pending_session"), json::value(nullptr));
  const json::value started = pending.at("started");
  PauseAt pause("before renaming an item back");
  auto answer = std::async(std::launch::async, [&] {
    CallResult r = h.call("undo_clean", json::object{{"started", started}});
    pause.ended();
    return r;
  });
  ASSERT_TRUE(pause.reached()) << "the undo never came to its first item";
  const json::value running = h.ok("pending_session");
  pause.release();
  const CallResult r = answer.get();
  ASSERT_TRUE(r.ok) << r.text;
  ASSERT_TRUE(running.is_object()) << to_text(running);
  EXPECT_EQ(running.at("started"), started);
  EXPECT_EQ(running.at("session"), pending.at("session"));
  EXPECT_EQ(running.at("carrying_out"), json::value("running"));
  EXPECT_EQ(running.at("undoing"), json::value(true));
  EXPECT_EQ(running.as_object().count("planned"), 0u) << to_text(running);
  EXPECT_EQ(h.ok("pending_session"), json::value(nullptr));
  EXPECT_EQ(read_file(h.at("Downloads/b")), "b");
}

// A file still under way reads only whole: the mark with the number planned.
TEST(PendingFile, UnderWayReadsWithItsPlannedCount) {
  const std::string head =
      R"({"session":{"dir":"/d/s","holding":"/h/x"},"moved":1,"held":0,"roots":["/h"],"started":7)";
  const auto p = read_pending_text(head + R"(,"under_way":true,"planned":5})");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->under_way);
  EXPECT_EQ(p->planned, 5u);
  for (const char* bad : {R"(,"under_way":true})", R"(,"planned":5})", R"(,"under_way":false,"planned":5})",
                          R"(,"under_way":1,"planned":5})"})
    EXPECT_FALSE(read_pending_text(head + bad + "}")) << bad;
}

TEST(TryPlan, AnItemInsideTheAppsOwnFolderIsRefused) {
  CleanupHarness h;
  write_file(h.at(".cache/app.test.cleanup/thumbs/t"), "own thumbnail");
  h.scanned({group_of("cache", {h.at(".cache/app.test.cleanup/thumbs")})});
  const json::value out = h.ok("try_plan", plan_request({}, {h.at(".cache/app.test.cleanup/thumbs")}));
  EXPECT_EQ(to_text(out.at("errors")),
            to_text(json::array{json::string(h.at(".cache/app.test.cleanup/thumbs") +
                                             ": not carried out, because the app keeps its own files there")}));
  EXPECT_EQ(read_file(h.at(".cache/app.test.cleanup/thumbs/t")), "own thumbnail");
}

TEST(Analysis, TheAppsOwnFoldersCountInNoFigure) {
  CleanupHarness h;
  write_file(h.at(".cache/fontconfig/f"), std::string(5000, 'f'));
  write_file(h.at(".cache/app.test.cleanup/big"), std::string(200000, 'o'));
  write_file(h.at(".local/share/app.test.cleanup/sessions/1/journal.jsonl"), std::string(200000, 'j'));
  const json::value a = h.ok("analyze_folder", json::object{{"path", h.home()}});
  EXPECT_LT(a.at("scanned_bytes").to_number<uint64_t>(), 100000u);
  bool found = false;
  for (const auto& g : a.at("delete").as_array())
    for (const auto& item : g.at("items").as_array()) {
      const std::string path(item.at("path").as_string());
      EXPECT_EQ(path.find("app.test.cleanup"), std::string::npos) << path;
      if (path == h.at(".cache")) {
        found = true;
        EXPECT_EQ(item.at("files"), json::value(1));
        EXPECT_LT(item.at("size").to_number<uint64_t>(), 100000u);
      }
    }
  EXPECT_TRUE(found) << to_text(a.at("delete"));
}

TEST(Undo, Refusals) {
  CleanupHarness h;
  const Carried c = carry_out(h);
  EXPECT_EQ(h.err("undo_clean", undo_args(c.started)), "Finish the clean-up that is waiting for your OK first.");
  h.ok("keep_session");
  EXPECT_EQ(h.err("undo_clean", undo_args(c.started + 1)), "Not found in history.");
  EXPECT_EQ(h.err("undo_clean", json::object{{"started", -1}}),
            "invalid args `started` for command `undo_clean`: invalid value: integer `-1`, expected u64");

  // Something already at the holding folder's place: nothing moves.
  fs::create_directories(c.hold);
  const auto journal_before = read_file(journal_path(c.dir));
  EXPECT_EQ(h.err("undo_clean", undo_args(c.started)), "the holding folder already exists");
  EXPECT_EQ(read_file(journal_path(c.dir)), journal_before);
  EXPECT_TRUE(exists(h.trash_files() + "/" + c.hold_name));
  fs::remove(c.hold);
  fs::remove(h.at("Sweepkin Holding"));

  // A journal that cannot be read.
  fs::rename(journal_path(c.dir), c.dir + "/elsewhere");
  EXPECT_EQ(h.err("undo_clean", undo_args(c.started)), "No such file or directory (os error 2)");
  fs::rename(c.dir + "/elsewhere", journal_path(c.dir));

  // The Trash was emptied.
  fs::rename(h.trash_files() + "/" + c.hold_name, h.at("rescued"));
  EXPECT_EQ(h.err("undo_clean", undo_args(c.started)), "The Trash was emptied, so the deleted items are gone");
  fs::rename(h.at("rescued"), h.trash_files() + "/" + c.hold_name);

  // A record whose journal does not say it was kept.
  auto history = load_history(h.platform());
  Kept fake = history.front();
  fake.pending.started = 1;
  fake.held = false;
  {
    Journal j = Journal::open(c.dir, h.platform());
    j.append(Entry::make_mkdir("/nowhere"));
  }
  history.push_back(fake);
  save_history(h.platform(), history);
  EXPECT_EQ(h.err("undo_clean", undo_args(1)), "this clean-up was not kept, nothing to undo");
}

TEST(Undo, WithFailuresLeavesTheHoldingFolderInPlaceForALaterUndo) {
  // A file stands where the folder above the set-aside one was: it cannot go
  // back. The holding folder stays where it is with what it holds, the record
  // stays open, and once the person clears the way a later undo brings the
  // rest back. The moved item the person took away from its new place is
  // named each time, and keeps nothing open.
  CleanupHarness h;
  const Carried c = carry_out(h);
  h.ok("keep_session");
  fs::rename(h.at("Docs/new/a.txt"), h.at("elsewhere"));
  fs::remove(h.at("Library/Caches"));
  write_file(h.at("Library/Caches"), "a file in the way");
  const json::value answer = h.ok("undo_clean", undo_args(c.started));
  const std::string held = c.hold + "/home/Library/Caches/c";
  const std::string gone = R"(["~/Docs/new/a.txt is gone, so it could not go back to ~/Downloads/a.txt"])";
  EXPECT_EQ(to_text(answer.at("failures")),
            to_text(json::array{
                json::string(held + ": could not go back, something else now stands at " + h.at("Library/Caches"))}));
  EXPECT_EQ(to_text(answer.at("notes")), gone);
  EXPECT_EQ(answer.at("back"), json::value(0));
  EXPECT_EQ(answer.at("not_back"), json::value(2));
  EXPECT_EQ(answer.at("finished"), json::value(false));
  EXPECT_EQ(read_file(held + "/blob"), "blob");
  EXPECT_FALSE(exists(h.trash_files() + "/" + c.hold_name));
  EXPECT_NE(last_step(c.dir), Step::rolled_back);
  EXPECT_FALSE(load_history(h.platform()).front().undone);
  const json::value item = h.ok("history").as_array()[0];
  EXPECT_EQ(item.at("undone"), json::value(false));
  EXPECT_EQ(item.at("blocked"), json::value(nullptr));
  // The item that is gone is left nowhere the clean-up put it.
  EXPECT_EQ(item.at("left"), json::value(1));

  fs::remove(h.at("Library/Caches"));
  const json::value again = h.ok("undo_clean", undo_args(c.started));
  EXPECT_EQ(to_text(again.at("failures")), "[]");
  EXPECT_EQ(to_text(again.at("notes")), gone);
  EXPECT_EQ(again.at("back"), json::value(1));
  EXPECT_EQ(again.at("finished"), json::value(true));
  EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob");
  EXPECT_EQ(read_file(h.at("elsewhere")), "a");
  EXPECT_FALSE(exists(h.at("Docs")));
  EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
  EXPECT_EQ(last_step(c.dir), Step::rolled_back);
  const json::value done = h.ok("history").as_array()[0];
  EXPECT_EQ(done.at("undone"), json::value(true));
  EXPECT_EQ(done.as_object().count("left"), 0u);
  EXPECT_EQ(h.err("undo_clean", undo_args(c.started)), "Already put back");
}

// A moved item the person deleted, or took away with the folder the clean-up
// put it in, can never come back: the undo brings back what it can, names the
// one that is gone, and ends; the record is put back and never offered again.
TEST(Undo, AnItemThePersonRemovedFromItsNewPlaceEndsTheUndo) {
  for (const char* removed : {"Docs/new/a.txt", "Docs"}) {
    SCOPED_TRACE(removed);
    CleanupHarness h;
    const Carried c = carry_out(h);
    h.ok("keep_session");
    fs::remove_all(h.at(removed));
    EXPECT_EQ(to_text(h.ok("undo_clean", undo_args(c.started))),
              R"({"back":1,"not_back":1,"made_again":0,"finished":true,"failures":[],)"
              R"("notes":["~/Docs/new/a.txt is gone, so it could not go back to ~/Downloads/a.txt"]})");
    EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob");
    EXPECT_FALSE(exists(h.at("Docs")));
    EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
    EXPECT_EQ(last_step(c.dir), Step::rolled_back);
    const json::value item = h.ok("history").as_array()[0];
    EXPECT_EQ(item.at("undone"), json::value(true));
    EXPECT_EQ(item.at("blocked"), json::value("Already put back"));
    EXPECT_EQ(item.as_object().count("left"), 0u) << "shown as put back";
    EXPECT_EQ(h.err("undo_clean", undo_args(c.started)), "Already put back");
    // A stop before the history took the undo: the journal's mark tells it the same.
    auto history = load_history(h.platform());
    history.front().undone = false;
    save_history(h.platform(), history);
    const json::value told = h.ok("history").as_array()[0];
    EXPECT_EQ(told.at("undone"), json::value(true));
    EXPECT_EQ(told.as_object().count("left"), 0u) << to_text(told);
  }
}

// An item out of reach for now is not gone: on a disk that is not mounted,
// the undo names it and waits; once the disk is back, the next undo ends.
TEST(Undo, AnItemOnADiskNotMountedNowIsNotTakenForGone) {
  if (::geteuid() != 0) return run_again_where_mounting_works("Undo.AnItemOnADiskNotMountedNowIsNotTakenForGone");
  CleanupHarness h;
  const std::string store = fs::path(h.home()).parent_path() / "store";
  const TmpfsMount disk(store);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(store + "/photos/a.jpg", "a");
  std::optional<BindMount> usb(std::in_place, store + "/photos", h.at("usb"));
  if (!usb->mounted()) GTEST_SKIP() << "cannot mount here";
  h.scanned({}, {h.at("usb")});
  const json::value out = h.ok("try_plan", plan_request({{h.at("usb/a.jpg"), h.at("usb/Pictures/a.jpg")}}));
  ASSERT_EQ(out.at("pending").at("moved"), json::value(1)) << to_text(out);
  const uint64_t started = out.at("pending").at("started").to_number<uint64_t>();
  h.ok("keep_session");
  usb->unmount();

  const json::value answer = h.ok("undo_clean", undo_args(started));
  EXPECT_EQ(
      to_text(answer.at("failures")),
      to_text(json::array{json::string(h.at("usb/Pictures/a.jpg") + ": No such file or directory (os error 2)")}));
  EXPECT_EQ(answer.at("finished"), json::value(false));
  EXPECT_TRUE(answer.at("notes").as_array().empty()) << to_text(answer);
  const json::value item = h.ok("history").as_array()[0];
  EXPECT_EQ(item.at("undone"), json::value(false));
  EXPECT_EQ(item.at("blocked"), json::value(nullptr));

  usb.emplace(store + "/photos", h.at("usb"));
  EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(started))));
  EXPECT_EQ(read_file(h.at("usb/a.jpg")), "a");
  EXPECT_FALSE(exists(h.at("usb/Pictures")));
  usb->unmount();
}

// Nor is an item behind a folder the person cannot search now: as a user
// without the right to search the folder the item was put in, it is out of
// reach; with the right, the same missing item is gone.
TEST(Undo, AnItemBehindAFolderThatCannotBeSearchedIsNotTakenForGone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to ask as another user";
  const TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  const std::string root = tmp.dir("root");
  fs::create_directories(root + "/Sorted");
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  const uint64_t dev = st.st_dev;
  const std::string item = root + "/Sorted/a.jpg";
  // Asked in a child that is another user, the answer its exit status.
  const auto gone_as_nobody = [&] {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(65534, 65534, 65534) != 0)
        ::_exit(3);
      ::_exit(gone_from(item, root, dev) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
  };
  EXPECT_EQ(gone_as_nobody(), 1) << "searchable: the item is gone";
  ::chmod((root + "/Sorted").c_str(), 0700);
  EXPECT_EQ(gone_as_nobody(), 0) << "not searchable: out of reach";
  EXPECT_TRUE(gone_from(item, root, dev)) << "as its owner, gone";
}

// A file of the person's in the holding folder that cannot be taken out (a
// file mounted over it cannot be renamed): the undo names it, and the holding
// folder stays in its place with it, outside the Trash, the record open; once
// it can be taken out, the next undo ends.
TEST(Undo, AFileOfThePersonsThatCannotBeTakenOutKeepsTheHoldingFolderInPlace) {
  if (::geteuid() != 0)
    return run_again_where_mounting_works("Undo.AFileOfThePersonsThatCannotBeTakenOutKeepsTheHoldingFolderInPlace");
  CleanupHarness h;
  const Carried c = carry_out(h);
  h.ok("keep_session");
  // Put there by the person while the holding folder lay in the Trash.
  const std::string trashed = h.trash_files() + "/" + c.hold_name + "/home/mine.txt";
  write_file(trashed, "mine");
  if (::mount(trashed.c_str(), trashed.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
  const std::string mine = c.hold + "/home/mine.txt";
  // Wherever the mount is when the test ends, none is left behind.
  struct Unmount {
    std::vector<std::string> places;
    ~Unmount() {
      for (const auto& p : places) ::umount2(p.c_str(), MNT_DETACH);
    }
  } unmount{{trashed, mine}};
  const json::value answer = h.ok("undo_clean", undo_args(c.started));
  EXPECT_EQ(to_text(answer.at("failures")),
            to_text(json::array{json::string(
                mine + ": could not be taken out of the holding folder, Device or resource busy (os error 16)")}));
  EXPECT_EQ(answer.at("finished"), json::value(false));
  EXPECT_EQ(answer.at("back"), json::value(2)) << to_text(answer);
  EXPECT_EQ(read_file(mine), "mine");
  EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob");
  EXPECT_FALSE(exists(h.trash_files() + "/" + c.hold_name));
  EXPECT_NE(last_step(c.dir), Step::rolled_back);
  const json::value item = h.ok("history").as_array()[0];
  EXPECT_EQ(item.at("undone"), json::value(false));
  EXPECT_EQ(item.at("blocked"), json::value(nullptr));

  ::umount2(mine.c_str(), MNT_DETACH);
  const json::value again = h.ok("undo_clean", undo_args(c.started));
  EXPECT_EQ(again.at("finished"), json::value(true)) << to_text(again);
  EXPECT_TRUE(again.at("failures").as_array().empty()) << to_text(again);
  EXPECT_EQ(read_file(h.at("Found in Sweepkin Holding/home/mine.txt")), "mine");
  expect_restored(h);
}

TEST(Undo, AFilePutInPlaceJustBeforeTheSwapStaysAndIsNamed) {
  // The held copy is the newer, so it is to change places with the older one
  // standing at its old place; right before the exchange a program writes a
  // fresh file there. The fresh file stays, and the words say so.
  CleanupHarness h;
  const auto now = fs::file_time_type::clock::now();
  write_file(h.at("notes.bak"), "set aside");
  fs::last_write_time(h.at("notes.bak"), now - std::chrono::seconds(100));
  h.scanned({group_of("junk", {h.at("notes.bak")})});
  const json::value out = h.ok("try_plan", plan_request({}, {h.at("notes.bak")}));
  h.ok("keep_session");
  write_file(h.at("notes.bak"), "an older copy");
  fs::last_write_time(h.at("notes.bak"), now - std::chrono::seconds(1000));
  const uint64_t started = out.at("pending").at("started").to_number<uint64_t>();
  const std::string hold_name =
      fs::path(std::string(out.at("pending").at("session").at("holding").as_string())).filename().string();

  const CallResult r = call_paused(h, "before swapping an item back", "undo_clean", undo_args(started), [&] {
    write_file(h.at("fresh"), "fresh");
    fs::rename(h.at("fresh"), h.at("notes.bak"));
  });
  ASSERT_TRUE(r.ok) << r.text;
  const json::value a = json::parse(r.text);
  EXPECT_EQ(read_file(h.at("notes.bak")), "fresh");
  EXPECT_EQ(read_file(h.trash_files() + "/" + hold_name + "/home/notes.bak"), "set aside");
  EXPECT_EQ(a.at("made_again"), json::value(0)) << r.text;
  ASSERT_EQ(a.at("notes").as_array().size(), 1u) << r.text;
  EXPECT_TRUE(std::string(a.at("notes").as_array()[0].as_string()).starts_with("~/notes.bak stays as it is;"))
      << r.text;
  EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
}

TEST(Undo, StoppedAfterAMergeIsTakenUpAgain) {
  // As far as an undo got before a stop: the holding folder back from the
  // Trash, the journal reopened, a held folder merged into the one a program
  // made again, the `merged` entry written.
  CleanupHarness h;
  const Carried c = carry_out(h);
  h.ok("keep_session");
  fs::create_directories(h.at("Sweepkin Holding"));
  fs::rename(h.trash_files() + "/" + c.hold_name, c.hold);
  fs::remove(h.home() + "/.local/share/Trash/info/" + c.hold_name + ".trashinfo");
  write_file(h.at("Library/Caches/c/other/x"), "new");
  const std::string held = c.hold + "/home/Library/Caches/c";
  fs::rename(held + "/blob", h.at("Library/Caches/c/blob"));
  fs::remove(held);
  {
    Journal j = Journal::open(c.dir, h.platform());
    j.append(Entry::make(Step::reopened));
    j.append(Entry::make_merged(h.at("Library/Caches/c"), held));
  }
  EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(c.started))));
  expect_restored(h);
  EXPECT_EQ(read_file(h.at("Library/Caches/c/other/x")), "new");
  EXPECT_EQ(last_step(c.dir), Step::rolled_back);
  EXPECT_TRUE(load_history(h.platform()).front().undone);
}

TEST(Undo, ItemsDeletedFromTheTrashAreNamedAndTheRestComesBack) {
  CleanupHarness h;
  write_file(h.at("Downloads/a.txt"), "a");
  write_file(h.at("Downloads/old.dmg"), "old");
  write_file(h.at("Library/Caches/c/blob"), "blob");
  write_file(h.at("Library/Caches/e/kept"), "kept");
  h.scanned({group_of("cache", {h.at("Library/Caches/c"), h.at("Library/Caches/e"), h.at("Downloads/old.dmg")})},
            {h.at("Downloads")});
  const json::value out =
      h.ok("try_plan", plan_request({{h.at("Downloads/a.txt"), h.at("Docs/a.txt")}},
                                    {h.at("Library/Caches/c"), h.at("Library/Caches/e"), h.at("Downloads/old.dmg")}));
  const uint64_t started = out.at("pending").at("started").to_number<uint64_t>();
  const std::string hold_name =
      fs::path(std::string(out.at("pending").at("session").at("holding").as_string())).filename().string();
  h.ok("keep_session");
  // A Trash client deletes one held folder and one held file.
  const std::string trashed = h.trash_files() + "/" + hold_name + "/home";
  fs::remove_all(trashed + "/Library/Caches/c");
  fs::remove(trashed + "/Downloads/old.dmg");

  EXPECT_EQ(
      to_text(h.ok("undo_clean", undo_args(started))),
      R"({"back":2,"not_back":2,"made_again":0,"finished":true,"failures":[],)"
      R"("notes":["~/Downloads/old.dmg was deleted from the Trash","~/Library/Caches/c was deleted from the Trash"]})");
  EXPECT_EQ(read_file(h.at("Downloads/a.txt")), "a");
  EXPECT_EQ(read_file(h.at("Library/Caches/e/kept")), "kept");
  EXPECT_FALSE(exists(h.at("Docs")));
  EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
  EXPECT_TRUE(fs::is_empty(h.trash_files()));
  // The record is finished: never offered again for the same failure.
  EXPECT_TRUE(load_history(h.platform()).front().undone);
  EXPECT_EQ(h.ok("history").as_array()[0].at("blocked"), json::value("Already put back"));
  EXPECT_EQ(h.err("undo_clean", undo_args(started)), "Already put back");
}

TEST(Undo, AHeldFolderThinnedInTheTrashIsNamed) {
  CleanupHarness h;
  write_file(h.at("appcache/sub/inner"), "inner");
  write_file(h.at("appcache/top"), "top");
  write_file(h.at("Library/Caches/c/blob"), "blob");
  h.scanned({group_of("cache", {h.at("appcache"), h.at("Library/Caches/c")})});
  const json::value out = h.ok("try_plan", plan_request({}, {h.at("appcache"), h.at("Library/Caches/c")}));
  const uint64_t started = out.at("pending").at("started").to_number<uint64_t>();
  const std::string hold_name =
      fs::path(std::string(out.at("pending").at("session").at("holding").as_string())).filename().string();
  h.ok("keep_session");
  // A Trash client deletes a sub-folder inside one held folder.
  fs::remove_all(h.trash_files() + "/" + hold_name + "/home/appcache/sub");

  EXPECT_EQ(to_text(h.ok("undo_clean", undo_args(started))),
            R"({"back":2,"not_back":0,"made_again":0,"finished":true,"failures":[],)"
            R"("notes":["some files inside ~/appcache had been deleted from the Trash"]})");
  EXPECT_EQ(read_file(h.at("appcache/top")), "top");
  EXPECT_EQ(read_file(h.at("Library/Caches/c/blob")), "blob");
  EXPECT_TRUE(load_history(h.platform()).front().undone);
}

// An undo that ended tells what it did every time it is asked: when the
// history could not take it (as on a full disk), and after a stop between the
// journal's mark and the history's update.
TEST(Undo, AskedAgainAfterItsMarkAnswersWhatTheWalkDid) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped before the history" : "the history cannot be written");
    CleanupHarness h;
    write_file(h.at("Downloads/a.txt"), "a");
    write_file(h.at("Library/Caches/x.bin"), "old x");
    write_file(h.at("Library/Caches/y.bin"), "old y");
    h.scanned({group_of("cache", {h.at("Library/Caches/x.bin"), h.at("Library/Caches/y.bin")})}, {h.at("Downloads")});
    const json::value out =
        h.ok("try_plan", plan_request({{h.at("Downloads/a.txt"), h.at("Docs/a.txt")}},
                                      {h.at("Library/Caches/x.bin"), h.at("Library/Caches/y.bin")}));
    const uint64_t started = out.at("pending").at("started").to_number<uint64_t>();
    h.ok("keep_session");
    write_file(h.at("Downloads/a.txt"), "in the way");
    write_file(h.at("Library/Caches/x.bin"), "new x");
    write_file(h.at("Library/Caches/y.bin"), "new y");
    const std::string history = read_file(h.data_dir() + "/history.json");
    if (!stopped) fs::create_directories(h.data_dir() + "/history.json.tmp");
    const std::string told =
        R"({"back":2,"not_back":1,"made_again":2,"finished":true,"failures":[],)"
        R"("notes":["~/Docs/a.txt stays there, because something else now stands at ~/Downloads/a.txt"]})";
    EXPECT_EQ(to_text(h.ok("undo_clean", undo_args(started))), told);
    if (stopped) write_file(h.data_dir() + "/history.json", history);
    EXPECT_FALSE(load_history(h.platform()).front().undone);
    // The history shows the undo ended, and what it left.
    const json::value item = h.ok("history").at(0);
    EXPECT_EQ(item.at("undone"), json::value(true));
    EXPECT_EQ(item.at("left"), json::value(1));
    EXPECT_EQ(item.at("blocked"), json::value("Already put back"));
    EXPECT_EQ(to_text(h.ok("undo_clean", undo_args(started))), told);
    if (!stopped) {
      // Until the history can take it, as often as asked.
      fs::remove(h.data_dir() + "/history.json.tmp");
      EXPECT_EQ(to_text(h.ok("undo_clean", undo_args(started))), told);
    }
    EXPECT_TRUE(load_history(h.platform()).front().undone);
    EXPECT_EQ(load_history(h.platform()).front().left, 1u);
    EXPECT_EQ(h.err("undo_clean", undo_args(started)), "Already put back");
    EXPECT_EQ(read_file(h.at("Docs/a.txt")), "a");
    EXPECT_EQ(read_file(h.at("Library/Caches/x.bin")), "new x");
  }
}

// What the Trash thinned is counted when the undo reopens the clean-up; an
// undo that stopped after that and is taken up again still tells it.
TEST(Undo, TakenUpAgainStillNamesAFolderThinnedInTheTrash) {
  CleanupHarness h;
  write_file(h.at("appcache/sub/inner"), "inner");
  write_file(h.at("appcache/top"), "top");
  write_file(h.at("Library/Caches/x.bin"), "old x");
  h.scanned({group_of("cache", {h.at("appcache"), h.at("Library/Caches/x.bin")})});
  const json::value out = h.ok("try_plan", plan_request({}, {h.at("appcache"), h.at("Library/Caches/x.bin")}));
  const uint64_t started = out.at("pending").at("started").to_number<uint64_t>();
  const std::string dir(out.at("pending").at("session").at("dir").as_string());
  const std::string hold_name =
      fs::path(std::string(out.at("pending").at("session").at("holding").as_string())).filename().string();
  h.ok("keep_session");
  fs::remove_all(h.trash_files() + "/" + hold_name + "/home/appcache/sub");
  write_file(h.at("Library/Caches/x.bin"), "new x");
  // The undo walks its whole way, but the older copy cannot go to the Trash:
  // the answer tells what the walk did and that it did not finish.
  const std::string info = h.home() + "/.local/share/Trash/info";
  const CallResult first = call_paused(h, "before renaming an item back", "undo_clean", undo_args(started), [&] {
    fs::remove_all(info);
    write_file(info, "a file where the Trash wants a folder");
  });
  ASSERT_TRUE(first.ok) << first.text;
  const json::value unfinished = json::parse(first.text);
  EXPECT_EQ(unfinished.at("back"), json::value(2)) << first.text;
  EXPECT_EQ(unfinished.at("finished"), json::value(false)) << first.text;
  ASSERT_EQ(unfinished.at("failures").as_array().size(), 1u) << first.text;
  EXPECT_TRUE(std::string(unfinished.at("failures").as_array()[0].as_string())
                  .starts_with(h.at("Sweepkin Holding/" + hold_name) + ": could not go to the Trash, "))
      << first.text;
  EXPECT_FALSE(load_history(h.platform()).front().undone);
  EXPECT_EQ(last_step(dir), Step::reopened);
  fs::remove(info);
  EXPECT_EQ(to_text(h.ok("undo_clean", undo_args(started))),
            R"({"back":2,"not_back":0,"made_again":1,"finished":true,"failures":[],)"
            R"("notes":["some files inside ~/appcache had been deleted from the Trash"]})");
  EXPECT_EQ(read_file(h.at("appcache/top")), "top");
  EXPECT_EQ(read_file(h.at("Library/Caches/x.bin")), "new x");
  EXPECT_TRUE(load_history(h.platform()).front().undone);
}

// Two clean-ups removed two versions of one file; undone oldest first, the
// second undo finds the older version in place. The newer of the two is the
// one that stays in place, and the words say what went to the Trash.
TEST(Undo, TheNewerOfTwoCopiesStaysInPlace) {
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    const char* name;
    std::chrono::seconds first_age;  // how much older version 1 is than version 2
    const char* in_place;
    const char* in_trash;
    const char* answer;
  } cases[] = {
      // As when the person makes it again with an older date (cp -p, unzip,
      // tar): the file that stood there goes, named.
      {"the older came back first", std::chrono::seconds(100), "version 2", "version 1",
       R"({"back":1,"not_back":0,"made_again":1,"finished":true,"failures":[],"notes":["the copy of ~/notes.bak )"
       R"(this clean-up set aside is back, as it is newer; the one made there since is kept in “waiting for your OK )"},
      {"the one in place is the newer", std::chrono::seconds(-100), "version 1", "version 2",
       R"({"back":1,"not_back":0,"made_again":1,"finished":true,"failures":[],"notes":[]})"},
      {"as old as each other", std::chrono::seconds(0), "version 1", "version 2",
       R"({"back":0,"not_back":1,"made_again":0,"finished":true,"failures":[],"notes":["~/notes.bak stays as it is; )"
       R"(the copy this clean-up set aside may be newer, and is kept in “waiting for your OK )"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CleanupHarness h;
    const auto removed = [&](const char* text, fs::file_time_type when) {
      write_file(h.at("notes.bak"), text);
      fs::last_write_time(h.at("notes.bak"), when);
      h.scanned({group_of("junk", {h.at("notes.bak")})});
      const json::value out = h.ok("try_plan", plan_request({}, {h.at("notes.bak")}));
      h.ok("keep_session");
      return out.at("pending");
    };
    const json::value first = removed("version 1", now - std::chrono::seconds(1000) - c.first_age);
    const json::value second = removed("version 2", now - std::chrono::seconds(1000));
    EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(first.at("started").to_number<uint64_t>()))));
    const std::string answer = to_text(h.ok("undo_clean", undo_args(second.at("started").to_number<uint64_t>())));
    EXPECT_EQ(answer.substr(0, std::string(c.answer).size()), c.answer);
    EXPECT_EQ(read_file(h.at("notes.bak")), c.in_place);
    const std::string hold_name =
        fs::path(std::string(second.at("session").at("holding").as_string())).filename().string();
    EXPECT_EQ(read_file(h.trash_files() + "/" + hold_name + "/home/notes.bak"), c.in_trash);
    EXPECT_FALSE(exists(h.at("Sweepkin Holding")));
  }
}

TEST(Undo, ATornJournalLineThenKeepThenUndo) {
  CleanupHarness h;
  const Carried c = carry_out(h);
  {
    std::ofstream torn(journal_path(c.dir), std::ios::app | std::ios::binary);
    torn << R"({"step":"begin","from":")";
  }
  h.ok("keep_session");
  EXPECT_EQ(last_step(c.dir), Step::committed);
  EXPECT_TRUE(all_back(h.ok("undo_clean", undo_args(c.started))));
  expect_restored(h);
}

TEST(TryPlan, AFailedJournalWriteStopsTheRest) {
  std::atomic<int> allowed{3};  // mkdir, begin and done of the first move
  CleanupHarness h(std::make_unique<FlakyJournalSync>(allowed));
  for (const char* f : {"a", "b", "c"}) write_file(h.at(f), f);
  h.scanned();
  const auto out =
      h.ok("try_plan", plan_request({{h.at("a"), h.at("A/a")}, {h.at("b"), h.at("b2")}, {h.at("c"), h.at("c2")}}));
  EXPECT_EQ(
      to_text(out.at("errors")),
      to_text(json::array{json::string(h.at("b") + ": Input/output error (os error 5)"),
                          json::string(h.at("c") + ": not carried out, because the journal could not be written")}));
  EXPECT_EQ(out.at("pending").at("moved"), json::value(1));
  EXPECT_TRUE(exists(h.at("b")));
  EXPECT_TRUE(exists(h.at("c")));
  allowed = 1000;
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  EXPECT_EQ(read_file(h.at("a")), "a");
  EXPECT_FALSE(exists(h.at("A")));
}

TEST(ConcurrentCleanup, OneCommandAtATimeInAProcess) {
  CleanupHarness h;
  for (const char* f : {"a", "b"}) write_file(h.at(f), f);
  h.scanned();
  std::vector<CallResult> answers(2);
  std::thread t1([&] { answers[0] = h.call("try_plan", plan_request({{h.at("a"), h.at("A/a")}})); });
  std::thread t2([&] { answers[1] = h.call("try_plan", plan_request({{h.at("b"), h.at("B/b")}})); });
  t1.join();
  t2.join();
  EXPECT_NE(answers[0].ok, answers[1].ok);
  EXPECT_EQ((answers[0].ok ? answers[1] : answers[0]).text, "Finish the last clean-up first (keep it or put it back).");
  EXPECT_EQ(std::distance(fs::directory_iterator(h.data_dir() + "/sessions"), fs::directory_iterator()), 1);
}

TEST(ConcurrentCleanup, TheLockFileKeepsAnotherProcessOut) {
  CleanupHarness h;
  write_file(h.at("a"), "a");
  const std::string state = h.at("../state.json");
  write_file(state, to_text(json::object{{"scan_root", h.home()}}));
  // The driver's own data folder, named by the application's identifier.
  const std::string data = h.home() + "/.local/share/" + config::identifier;
  fs::create_directories(data);
  const int fd = ::open((data + "/cleanup.lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  ProcessResult child;
  std::atomic<bool> finished = false;
  std::thread other([&] {
    ProcessSpec job;
    job.program = SWEEPKIN_INVOKE_PATH;
    job.input =
        to_text(json::object{{"id", 1}, {"cmd", "try_plan"}, {"args", plan_request({{h.at("a"), h.at("A/a")}})}}) +
        "\n";
    std::vector<std::string> env = {"HOME=" + h.home(), "XDG_DATA_HOME=" + h.home() + "/.local/share",
                                    "XDG_CACHE_HOME=" + h.home() + "/.cache", "SWEEPKIN_INVOKE_STATE=" + state,
                                    std::string("PATH=") + std::getenv("PATH")};
    job.env = env;
    child = run_process(job);
    finished = true;
  });
  // The kernel lists a process waiting for a lock with an arrow; until the
  // other one waits on this file, it has not had its chance to go ahead.
  const std::string waiting = ":" + std::to_string(st.st_ino) + " ";
  const auto waits = [&] {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
      if (line.find("-> FLOCK") != std::string::npos && line.find(waiting) != std::string::npos) return true;
    return false;
  };
  while (!waits() && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(finished) << "the other process never waited for the lock";
  EXPECT_TRUE(exists(h.at("a"))) << "the other process went ahead while the lock was held";
  ::flock(fd, LOCK_UN);
  ::close(fd);
  other.join();
  EXPECT_TRUE(child.success()) << child.err;
  EXPECT_NE(child.out.find("\"ok\""), std::string::npos) << child.out;
  EXPECT_EQ(read_file(h.at("A/a")), "a");
}
