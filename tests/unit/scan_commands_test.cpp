// The two scan commands through the router and the headless driver, on real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/base/crash_point.hpp"
#include "core/base/process.hpp"
#include "tests/support/call.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"
#include "src/backend.hpp"
#include "src/scan/scan_cache.hpp"
#include "src/scan/scan_task.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// A home folder and a cache folder of their own for each test.
class ScanEnv {
 public:
  // The members are built before this body runs, so the folders exist when the variables name
  // them. The variables hold for the whole process, which is why each test makes a ScanEnv before
  // its Harness. Desktop and Downloads are the home folders a system scan will find.
  ScanEnv() {
    make_dirs(home / "Desktop");
    make_dirs(home / "Downloads");
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
  }
  // Two separate folders, so that a walk of the home folder does not count the cache files that
  // the scans themselves write.
  TempDir home, cache;
};

struct Harness {
  Harness() = default;
  // Lets a test choose the platform, so the macOS rules can be tried on Linux.
  explicit Harness(std::unique_ptr<Platform> platform) : backend(events, std::move(platform)) {}
  // Must stay above `backend`, which is built with a reference to it.
  NoEvents events;
  Backend backend{events};

  // Returns while the command may still be running, so a test can act in the meantime; call() is
  // the same with a wait for the answer.
  std::future<CallResult> start(const std::string& name, const json::value& args) {
    return start_call(backend.dispatcher(), name, args);
  }
  CallResult call(const std::string& name, const json::value& args) { return start(name, args).get(); }
  // A failed command is recorded as a test failure and gives a null value, so the text of the
  // error is shown before any use of the result goes wrong.
  json::value ok(const std::string& name, const json::value& args) {
    const CallResult a = call(name, args);
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? json::parse(a.text) : json::value();
  }
  AppState& state() { return backend.state(); }
};

uint64_t num(const json::value& v, const char* key) { return v.at(key).to_number<uint64_t>(); }

}  // namespace

TEST(ScanCommands, FolderThatIsAFileFailsAndChangesNothing) {
  ScanEnv env;
  Harness h;
  const std::string file = env.home / "note.txt";
  write_file(file, "x");
  // Beginning a scan puts a new progress object into the state. Finding the same object afterwards
  // shows that neither refused path got as far as that.
  const auto before = h.state().progress.get();
  for (const std::string& path : {file, env.home / "missing"}) {
    const CallResult a = h.call("analyze_folder", json::object{{"path", path}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, path + " is not a folder");
  }
  EXPECT_EQ(h.state().progress.get(), before);
  EXPECT_EQ(h.state().scan_root.get(), "");

  const CallResult missing = h.call("analyze_folder", json::object{});
  EXPECT_EQ(missing.text,
            "invalid args `path` for command `analyze_folder`: command analyze_folder missing required key path");
  // A string is not turned into a boolean; the arguments are refused before any scan begins.
  const CallResult bad = h.call("analyze_system", json::object{{"cached", "yes"}});
  EXPECT_EQ(bad.text,
            "invalid args `cached` for command `analyze_system`: invalid type: string \"yes\", expected a "
            "boolean");
}

TEST(ScanCommands, CachedTrueAnswersFromTheSavedScan) {
  ScanEnv env;
  Harness h;
  const std::string root = env.home / "work";
  write_file(root + "/a.txt", "a");
  const std::string cache_file = *scan_cache_path(h.backend.platform(), root);

  // Without `cached` the folder is walked and saved.
  const json::value first = h.ok("analyze_folder", json::object{{"path", root}});
  EXPECT_EQ(num(first, "scanned_files"), 1u);
  // The saved text is read only to show that the walk did write a file.
  const std::string saved = read_file(cache_file);
  ASSERT_FALSE(saved.empty()) << cache_file;
  struct stat before {};
  ASSERT_EQ(::stat(cache_file.c_str(), &before), 0);

  // Now the folder holds two files and the saved scan knows of one, so the count tells which of
  // them answered.
  write_file(root + "/b.txt", "b");
  const json::value cached = h.ok("analyze_folder", json::object{{"path", root}, {"cached", true}});
  EXPECT_EQ(num(cached, "scanned_files"), 1u);  // the saved walk, not the folder now
  EXPECT_EQ(num(cached, "millis"), num(first, "millis"));
  EXPECT_EQ(num(cached, "scanned_at"), num(first, "scanned_at"));
  EXPECT_EQ(first.at("saved_scan"), false);
  EXPECT_EQ(cached.at("saved_scan"), true);
  // No file was walked, so the counter stays at 0, yet the phase must reach done for a page that
  // watches it.
  EXPECT_EQ(h.state().progress.get()->files.load(), 0u);
  EXPECT_EQ(h.state().progress.get()->phase.load(), ScanPhase::done);
  struct stat after {};
  ASSERT_EQ(::stat(cache_file.c_str(), &after), 0);
  // Same time and same inode: the file was neither rewritten in place nor replaced by a new one
  // under the same name.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // Both false and null mean the same as leaving `cached` out: the folder is walked and b.txt is
  // found.
  for (const json::value& flag : {json::value(false), json::value(nullptr)}) {
    const json::value walked = h.ok("analyze_folder", json::object{{"path", root}, {"cached", flag}});
    EXPECT_EQ(num(walked, "scanned_files"), 2u);
    EXPECT_EQ(walked.at("saved_scan"), false);
  }

  // A damaged saved scan is walked over and written afresh.
  write_file(cache_file, "not gzip");
  write_file(root + "/c.txt", "c");
  const json::value rewalked = h.ok("analyze_folder", json::object{{"path", root}, {"cached", true}});
  EXPECT_EQ(num(rewalked, "scanned_files"), 3u);
  EXPECT_EQ(rewalked.at("saved_scan"), false);
  // The file loads again, so the walk that stepped in for the damaged scan also repaired the
  // cache.
  EXPECT_TRUE(load_cached_scan(cache_file, root).has_value());
}

TEST(ScanCommands, ReplyListsAtMost200ItemsWhileTheStateKeepsAll) {
  ScanEnv env;
  Harness h;
  // One below, at and above the limit. With 201 files the reply lists 200 items but still says
  // count 201 and bytes 823296, which is 201 times the 4096 bytes that a one-byte file takes on
  // disk.
  for (size_t n : {199u, 200u, 201u}) {
    const std::string root = env.home / ("junk" + std::to_string(n));
    for (size_t i = 0; i < n; ++i) write_file(root + "/f" + std::to_string(i) + ".tmp", "x");
    const json::value a = h.ok("analyze_folder", json::object{{"path", root}});
    const auto& group = a.at("delete").at(0);
    EXPECT_EQ(group.at("id").as_string(), "junk");
    EXPECT_EQ(group.at("items").as_array().size(), std::min<size_t>(n, 200));
    EXPECT_EQ(num(group, "count"), n);
    EXPECT_EQ(num(group, "bytes"), 4096u * n);
    // The state holds the whole group, so items beyond the listed 200 are not lost to later
    // commands. Each scan replaces the groups of the one before, hence a single group each time.
    const auto groups = h.state().delete_groups.get();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].items.size(), n);
  }
}

TEST(ScanCommands, ResultsAreStoredInTheState) {
  ScanEnv env;
  Harness h;
  const std::string root = env.home / "Desktop";
  // The same bytes go into both pictures, which makes them duplicates; the times set below make
  // the copy in Trips the later one.
  const std::string pic = random_bytes(70000, 1);
  write_file(root + "/IMG_1.jpg", pic);
  write_file(root + "/Trips/IMG_2.jpg", pic);
  write_file(root + "/.DS_Store", "x");
  write_file(root + "/notes.txt", "x");
  set_mtime(root + "/IMG_1.jpg", 1500000000);
  set_mtime(root + "/Trips/IMG_2.jpg", 1600000000);
  ASSERT_EQ(::symlink(root.c_str(), (env.home / "desk-link").c_str()), 0);
  const std::string link = env.home / "desk-link";

  // A link to a folder is accepted and becomes the root and the organize root.
  const json::value a = h.ok("analyze_folder", json::object{{"path", link}});
  // The root is kept as the link's own text and not resolved to Desktop, and the paths checked
  // below begin with it too.
  EXPECT_EQ(a.at("root").as_string(), link);
  EXPECT_EQ(a.at("organize_roots"), (json::array{json::value(link)}));
  EXPECT_EQ(h.state().scan_root.get(), link);
  EXPECT_EQ(h.state().roots.get(), (std::vector<std::string>{link}));
  const auto existing = h.state().existing_folders.get();
  ASSERT_EQ(existing.size(), 1u);
  EXPECT_EQ(existing[0].name, "Trips");
  std::vector<std::string> loose;
  for (const auto& f : h.state().loose_files.get()) {
    loose.push_back(f.path);
    // Each loose file whole, as the walk recorded it.
    if (f.path == link + "/IMG_1.jpg") {
      EXPECT_EQ(f.modified, 1500000000u);
      // Only a lower bound, because the space that 70000 bytes take depends on the file system.
      EXPECT_GE(f.size, 65536u);
    }
  }
  std::sort(loose.begin(), loose.end());  // walk order is listing order
  // The picture in Trips is not loose, as it already lies in a folder, and .DS_Store is not listed
  // either.
  EXPECT_EQ(loose, (std::vector<std::string>{link + "/IMG_1.jpg", link + "/notes.txt"}));
  const auto groups = h.state().delete_groups.get();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].id, "duplicate");
  EXPECT_EQ(groups[0].items.at(0).path, link + "/Trips/IMG_2.jpg");
  const auto progress = h.state().progress.get();
  EXPECT_EQ(progress->phase.load(), ScanPhase::done);
  // Only the two pictures were candidates for a comparison of content, and both were finished.
  EXPECT_EQ(progress->dup_total.load(), 2u);
  EXPECT_EQ(progress->dup_done.load(), 2u);
  EXPECT_EQ(progress->expected_bytes, 0u);
}

TEST(ScanCommands, SystemScanTakesTheHomeFoldersThatExist) {
  ScanEnv env;
  Harness h;
  write_file(env.home / "Downloads/setup.dmg", "x");
  const json::value a = h.ok("analyze_system", json::object{});
  EXPECT_EQ(a.at("root").as_string(), env.home.path());
  const std::vector<std::string> roots{env.home / "Desktop", env.home / "Downloads"};
  // Only Desktop and Downloads were created, so other usual home folders are left out instead of
  // failing the scan.
  EXPECT_EQ(h.state().roots.get(), roots);
  EXPECT_EQ(a.at("organize_roots").as_array().size(), 2u);
  EXPECT_EQ(a.at("questions").at(0).at("id").as_string(), "installers");
  EXPECT_EQ(a.at("partial"), false);
}

// On macOS the home folder has the data volume nearly to itself: a whole-home
// walk expects its used space. On Linux the home folder shares the volume with
// the system, so only the last saved scan of the home folder says what to expect.
TEST(ScanCommands, WholeHomeScanExpectsTheVolumeOnMacAndTheLastSavedScanOnLinux) {
  ScanEnv env;
  write_file(env.home / "Downloads/setup.dmg", std::string(10000, 'x'));
  // The progress object stays in the state after the scan has ended, so the estimate can be read
  // once the command has answered.
  const auto expected = [](Harness& h) { return h.state().progress.get()->expected_bytes; };

  // The volume's used space changes under a shared machine: only its presence,
  // with nothing saved yet, is certain.
  Harness on_mac(make_mac_platform("test.sweepkin"));
  on_mac.ok("analyze_system", json::object{});
  EXPECT_GT(expected(on_mac), 0u);

  Harness on_linux(make_linux_platform("test.sweepkin"));
  const std::string cache_file = *scan_cache_path(on_linux.backend.platform(), env.home.path());
  // No saved scan yet, or only one of another folder: nothing to expect.
  on_linux.ok("analyze_folder", json::object{{"path", env.home / "Downloads"}});
  EXPECT_EQ(expected(on_linux), 0u);
  on_linux.ok("analyze_system", json::object{});
  // Still 0, since the estimate is made before the walk; this walk is the first to save a scan of
  // the home folder, for the next one to use.
  EXPECT_EQ(expected(on_linux), 0u);
  const uint64_t first_total = load_cached_scan(cache_file, env.home.path())->total_bytes;
  ASSERT_GT(first_total, 0u);

  // The next walk expects what the last one saved, also when the folder grew since.
  write_file(env.home / "Desktop/more.bin", std::string(50000, 'y'));
  const json::value walked = on_linux.ok("analyze_system", json::object{});
  // The estimate is the old total although 50000 bytes were added, so it comes from the saved file
  // and not from a look at the folder.
  EXPECT_EQ(expected(on_linux), first_total);
  EXPECT_GT(num(walked, "scanned_bytes"), first_total);
  const json::value reopened = on_linux.ok("analyze_system", json::object{{"cached", true}});
  // The second walk saved its own, larger total, and that is what the reopened scan expects.
  EXPECT_EQ(expected(on_linux), num(walked, "scanned_bytes"));
  EXPECT_EQ(reopened.at("saved_scan"), true);

  // A saved scan that cannot be read gives no estimate.
  write_file(cache_file, "not gzip");
  on_linux.ok("analyze_system", json::object{});
  EXPECT_EQ(expected(on_linux), 0u);
}

TEST(ScanTask, CancelledWalkIsStoredButNotSaved) {
  ScanEnv env;
  Harness h;
  const std::string root = env.home / "work";
  write_file(root + "/a.txt", "a");
  const std::string cache_file = *scan_cache_path(h.backend.platform(), root);
  // Saves a complete scan first, so there is something that a cancelled walk could spoil.
  h.ok("analyze_folder", json::object{{"path", root}});
  const std::string saved = read_file(cache_file);
  // If the cancelled walk were saved, the file could not stay as it was, since the folder has
  // changed.
  write_file(root + "/b.txt", "b");

  const ScanRequest request{root, {root}, 0, false};
  const auto progress = begin_scan(h.state(), 0);
  // Set before the task starts, so the walk finds the request at its first look and the result
  // does not depend on timing.
  progress->cancel = true;
  ScanOutcome outcome = scan_task(request, cache_file, *progress, h.backend.platform(), env.home.path());
  // A cancelled scan ends in the done phase like a finished one; only `partial` tells them apart.
  EXPECT_EQ(progress->phase.load(), ScanPhase::done);
  EXPECT_EQ(read_file(cache_file), saved);
  EXPECT_TRUE(outcome.analysis.partial);
  EXPECT_FALSE(outcome.analysis.saved_scan);
  // Stored all the same, because this progress is still the current one in the state.
  EXPECT_TRUE(store_scan(h.state(), progress, outcome));
  EXPECT_EQ(h.state().scan_root.get(), root);
}

TEST(ScanTask, ReplacedScanStoresNothing) {
  ScanEnv env;
  Harness h;
  const std::string root = env.home / "Desktop";
  write_file(root + "/x.tmp", "x");
  const ScanRequest request{root, {root}, 0, false};
  const auto older = begin_scan(h.state(), 0);
  // Without a cache path nothing is saved. The scan runs to its end here, so what is refused below
  // is a complete result.
  ScanOutcome outcome = scan_task(request, std::nullopt, *older, h.backend.platform(), env.home.path());
  // Beginning a scan cancels the one before it and takes its place in the state.
  const auto newer = begin_scan(h.state(), 0);
  EXPECT_TRUE(older->cancel.load());
  EXPECT_FALSE(newer->cancel.load());
  EXPECT_FALSE(store_scan(h.state(), older, outcome));
  EXPECT_TRUE(h.state().delete_groups.get().empty());
  EXPECT_EQ(h.state().scan_root.get(), "");
  // The very same outcome is accepted with the newer progress: what counts is whether the progress
  // is the current one, not what was found.
  EXPECT_TRUE(store_scan(h.state(), newer, outcome));
  EXPECT_EQ(h.state().scan_root.get(), root);
}

TEST(ScanCommands, ConcurrentScansLeaveTheNewerResults) {
  ScanEnv env;
  Harness h;
  const std::string big = env.home / "big", small = env.home / "small";
  // 4000 files give the older scan enough work that it will likely still be running when the newer
  // one begins.
  for (int d = 0; d < 40; ++d)
    for (int f = 0; f < 100; ++f) write_file(big + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".tmp", "x");
  write_file(small + "/only.tmp", "x");
  // The loop below waits until this object has been replaced, which means the older scan has
  // begun. Without the wait the small scan could begin first and the roles would be swapped.
  const auto initial = h.state().progress.get();

  auto older = h.start("analyze_folder", json::object{{"path", big}});
  while (h.state().progress.get() == initial) std::this_thread::yield();
  // Must be taken before the next call, which puts its own progress into the state.
  const auto older_progress = h.state().progress.get();
  const CallResult newer = h.call("analyze_folder", json::object{{"path", small}});
  const CallResult first = older.get();

  ASSERT_TRUE(newer.ok) << newer.text;
  EXPECT_TRUE(older_progress->cancel.load());
  // Either end is allowed: the older scan may have finished before it was replaced, and then its
  // answer is good. If it failed, the reason must be the replacement.
  if (!first.ok) {
    EXPECT_EQ(first.text, kScanReplacedText);
  }
  EXPECT_EQ(h.state().scan_root.get(), small);
  const auto groups = h.state().delete_groups.get();
  ASSERT_EQ(groups.size(), 1u);
  // The big folder would give 4000 items, so a count of 1 shows that nothing of the older scan
  // remained or was mixed in.
  EXPECT_EQ(groups[0].count, 1u);
  EXPECT_EQ(h.state().roots.get(), (std::vector<std::string>{small}));
}

TEST(ScanCommands, AnsweredThroughTheHeadlessDriver) {
  ScanEnv env;
  const std::string root = env.home / "Desktop";
  write_file(root + "/report.pdf", "x");
  ProcessSpec job;
  job.program = SWEEPKIN_INVOKE_PATH;
  // A request is one line of JSON ended by a line break, and its answer carries the same id. The
  // child process inherits HOME and the cache folder that ScanEnv set.
  job.input = R"({"id":1,"cmd":"analyze_folder","args":{"path":")" + root + R"("}})" + "\n";
  const auto r = run_process(job);
  ASSERT_TRUE(r.success()) << r.err;
  const json::value line = json::parse(r.out);
  EXPECT_EQ(line.at("id"), 1);
  EXPECT_EQ(line.at("ok").at("root").as_string(), root);
  EXPECT_EQ(num(line.at("ok"), "organize_files"), 1u);
  EXPECT_EQ(line.at("ok").at("styles").as_array().size(), 4u);
}

// A page that started again while a scan runs learns what it scans and is
// given the scan's own answer once it ends, also when the scan ends between
// the two calls; before and after, nothing runs, and an answer is taken once.
TEST(ScanCommands, APageThatStartedAgainAttachesToTheRunningScan) {
  struct Case {
    const char* name;
    bool whole_home, cached, ends_first;
  };
  for (const Case c : {Case{"the whole home, attached while it runs", true, false, false},
                       Case{"a folder from its saved scan, ended before the attach", false, true, true}}) {
    SCOPED_TRACE(c.name);
    ScanEnv env;
    Harness h;
    const std::string root = env.home / "work";
    write_file(root + "/a.tmp", "a");
    EXPECT_EQ(h.ok("running_scan", json::object{}), json::value(nullptr));
    const json::value args =
        c.whole_home ? json::object{{"cached", c.cached}} : json::object{{"path", root}, {"cached", c.cached}};
    const char* command = c.whole_home ? "analyze_system" : "analyze_folder";
    // The name must match a point in the scan code. The scan stops there until release(), which
    // gives the test a moment when it is certainly running.
    PauseAt pause("before analysing a scan");
    // The command blocks at the pause, so it needs a thread of its own; on this one the test could
    // never get to release it.
    auto own = std::async(std::launch::async, [&] {
      CallResult r = h.call(command, args);
      // Told even if the scan failed early and never met the pause, so that the wait in reached()
      // can end.
      pause.ended();
      return r;
    });
    ASSERT_TRUE(pause.reached()) << "the scan never came to its analysis";
    const json::value running = h.ok("running_scan", json::object{});
    // The texts are compared, so the order of the keys counts: "path" stands between "kind" and
    // "cached" and is left out for the whole home. The first scan of a back end has number 1.
    json::object mode{{"scan", 1}, {"kind", c.whole_home ? "system" : "folder"}};
    if (!c.whole_home) mode.emplace("path", root);
    mode.emplace("cached", c.cached);
    EXPECT_EQ(to_text(running), to_text(mode));
    const json::value attach_args = json::object{{"scan", 1}};
    std::future<CallResult> attached;
    if (!c.ends_first) {
      attached = h.start("attach_scan", attach_args);
      // A wait of zero only looks: the attached call must be pending while the scan is held, not
      // answered with something early.
      EXPECT_EQ(attached.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    }
    // Has to come before own.get(), which would otherwise wait for a scan that is still held.
    pause.release();
    const CallResult answer = own.get();
    ASSERT_TRUE(answer.ok) << answer.text;
    // The scan is over, but running_scan had told a page of it, so its answer was kept for this
    // call.
    if (c.ends_first) attached = h.start("attach_scan", attach_args);
    const CallResult other = attached.get();
    EXPECT_TRUE(other.ok) << other.text;
    EXPECT_EQ(other.text, answer.text);
    EXPECT_EQ(h.ok("running_scan", json::object{}), json::value(nullptr));
    // The answer has been handed over, so a second attach with the same number finds nothing.
    EXPECT_EQ(h.call("attach_scan", attach_args).text, kScanGoneText);
  }
}

// A scan nobody was told of keeps no answer once it has ended, and another
// scan's number is refused.
TEST(ScanCommands, AttachingToAScanNotRunningIsRefused) {
  ScanEnv env;
  Harness h;
  EXPECT_EQ(h.call("attach_scan", json::object{{"scan", 1}}).text, kScanGoneText);
  h.ok("analyze_folder", json::object{{"path", env.home / "Desktop"}});
  // Scan 1 has ended without running_scan being asked, so no answer was kept; number 2 was never
  // given out. Both get the same text.
  for (const int n : {1, 2}) EXPECT_EQ(h.call("attach_scan", json::object{{"scan", n}}).text, kScanGoneText) << n;
}
