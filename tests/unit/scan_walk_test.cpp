// The scan walk and the drill-down walk on real folders.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "core/analyze/analysis.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/scan/folder_rules.hpp"
#include "core/scan/folder_sizes.hpp"
#include "core/scan/scan_walk.hpp"
#include "core/scan/walker.hpp"
#include "src/json/values.hpp"
#include "tests/support/env.hpp"
#include "tests/support/mounts.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sk;
using sk::testing::kBlock;
using sk::testing::TempDir;

namespace {

// Keyed by path, so that at() on a missing entry fails the test by throwing instead of yielding an
// empty record.
std::map<std::string, FileEntry> files_by_path(const Scan& s) {
  std::map<std::string, FileEntry> m;
  for (const auto& f : s.files) m[f.path] = f;
  return m;
}

std::map<std::string, DirEntry> dirs_by_path(const Scan& s) {
  std::map<std::string, DirEntry> m;
  for (const auto& d : s.dirs) m[d.path] = d;
  return m;
}

std::map<std::string, FolderSize> rows_by_path(const std::vector<FolderSize>& rows) {
  std::map<std::string, FolderSize> m;
  for (const auto& r : rows) m[r.path] = r;
  return m;
}

// Runs the walk with throwaway progress; tests that check the counters or the announced folders
// call scan_folder with their own.
Scan scan(const std::string& root, ScanOptions options = {}) {
  ScanProgress progress;
  return scan_folder(root, progress, options);
}

// The strict comparison lets equal neighbours pass, so ties do not fail it.
template <class T>
bool largest_first(const std::vector<T>& v) {
  return std::is_sorted(v.begin(), v.end(), [](const T& a, const T& b) { return a.size > b.size; });
}

}  // namespace

// A missing root is no error: the scan still carries the requested root and an end time, with
// nothing counted.
TEST(ScanWalk, MissingRootGivesAnEmptyScan) {
  TempDir t;
  const Scan s = scan(t / "missing");
  EXPECT_EQ(s.root, t / "missing");
  EXPECT_EQ(s.total_files, 0u);
  EXPECT_TRUE(s.files.empty() && s.dirs.empty() && s.tops.empty());
  EXPECT_GT(s.finished, 0u);
}

// One tree shows how the outputs split the same bytes. A loose file goes to files, a file under a
// special folder is folded into that folder's entry in dirs, and the totals count it once either
// way. A node_modules inside a project gets its own entry as well, but one inside a cache does
// not, nor does a cache inside a node_modules.
TEST(ScanWalk, FilesTopsAndSpecialFolders) {
  TempDir outside, u;
  outside.file("big", 50);
  u.file("f0", 1);
  u.file("a/b/c/f", 2);
  u.dir("empty/sub/deeper");
  u.file("P/package.json", 1);
  u.file("P/node_modules/m/big", 245);  // 1,003,520 bytes: announced
  u.file("P/src/x.rs", 1);
  u.file("P/inner/package.json", 1);  // a project inside a project is no project
  u.file(".cache/x/node_modules/y", 3);
  u.file("node_modules/.cache/z", 1);
  u.file("App.app/Contents/bin", 1);
  u.link(outside.path(), "linkdir");
  u.link(u / "f0", "linkfile");
  const std::string root = u.path();

  ScanProgress progress;
  const Scan r = scan_folder(root, progress);
  EXPECT_EQ(r.root, root);
  const auto files = files_by_path(r);
  ASSERT_EQ(files.size(), 2u) << to_text(to_json(r.tops));
  EXPECT_EQ(files.at(u / "f0").size, kBlock);
  EXPECT_EQ(files.at(u / "a/b/c/f").size, 2 * kBlock);
  EXPECT_GT(files.at(u / "f0").modified, 1600000000u);

  const auto dirs = dirs_by_path(r);
  ASSERT_EQ(dirs.size(), 5u);
  EXPECT_EQ(dir_kind_id(dirs.at(u / "P").kind), std::string("code_project"));
  // 1 + 245 + 1 + 1 blocks: the project includes its node_modules, which is also listed on its
  // own. Sizes in dirs therefore overlap and do not add up to the total.
  EXPECT_EQ(dirs.at(u / "P").size, 248 * kBlock);
  EXPECT_EQ(dirs.at(u / "P").files, 4u);
  EXPECT_EQ(dir_kind_id(dirs.at(u / "P/node_modules").kind), std::string("build_output"));
  EXPECT_EQ(dirs.at(u / "P/node_modules").size, 245 * kBlock);
  EXPECT_EQ(dirs.at(u / ".cache").size, 3 * kBlock);
  EXPECT_EQ(dirs.at(u / "node_modules").size, kBlock);
  EXPECT_EQ(dir_kind_id(dirs.at(u / "App.app").kind), std::string("bundle"));
  EXPECT_TRUE(largest_first(r.dirs));

  EXPECT_EQ(r.total_files, 9u);
  EXPECT_EQ(r.total_bytes, (1 + 2 + 1 + 245 + 1 + 1 + 3 + 1 + 1) * kBlock);
  EXPECT_EQ(progress.files.load(), 9u);
  EXPECT_EQ(progress.bytes.load(), r.total_bytes);
  EXPECT_EQ(progress.cache_bytes.load(), 3 * kBlock);
  // 245 blocks in P plus 1 in the top-level node_modules. The node_modules under .cache went to
  // cache_bytes, since the outer folder decides.
  EXPECT_EQ(progress.build_bytes.load(), 246 * kBlock);
  ASSERT_EQ(progress.found.size(), 1u);
  EXPECT_EQ(progress.found[0].path, u / "P/node_modules");
  EXPECT_EQ(progress.found[0].size, 245 * kBlock);

  const auto tops = rows_by_path(r.tops);
  EXPECT_TRUE(largest_first(r.tops));
  // A folder with no files below it gets no row, and rows stop at depth 2; the 2 blocks in a/b/c
  // still count in the row for a.
  EXPECT_EQ(tops.count(u / "empty"), 0u);
  EXPECT_EQ(tops.count(u / "a/b/c"), 0u);
  EXPECT_EQ(tops.at(u / "a").depth, 1);
  EXPECT_EQ(tops.at(u / "a").size, 2 * kBlock);
  EXPECT_EQ(tops.at(u / "a/b").depth, 2);
  EXPECT_EQ(tops.at(u / "P").size, 248 * kBlock);
  EXPECT_EQ(tops.at(u / "P/node_modules").files, 1u);
  EXPECT_EQ(tops.at(u / ".cache").size, 3 * kBlock);
  EXPECT_EQ(tops.count(u / "linkdir"), 0u);
  // a, a/b, P, P/node_modules, P/src, P/inner, .cache, .cache/x, node_modules,
  // node_modules/.cache, App.app, App.app/Contents
  EXPECT_EQ(r.tops.size(), 12u);
}

// The root is not classified by its own name. Were it a cache, .npm would be folded into it and
// loose would not be listed.
TEST(ScanWalk, RootNamedCachesIsNoSpecialFolder) {
  TempDir t;
  const std::string root = t.dir("Caches");
  t.file("Caches/.npm/x", 1);
  t.file("Caches/loose", 1);
  const Scan s = scan(root);
  ASSERT_EQ(s.dirs.size(), 1u);
  EXPECT_EQ(s.dirs[0].path, t / "Caches/.npm");
  ASSERT_EQ(s.files.size(), 1u);
}

// Bytes of caches and build output are added even below the limit, but a folder enters found from
// 1,000,000 bytes on, that size included. Projects and bundles change neither the two counters nor
// found, even at 5,000,000.
TEST(ScanWalk, CloseDirAnnouncesFromOneMillionBytes) {
  const struct {
    DirKind kind;
    uint64_t size;
    uint64_t cache, build;
    size_t found;
  } cases[] = {
      {DirKind::cache, 999999, 999999, 0, 0},
      {DirKind::cache, 1000000, 1000000, 0, 1},
      {DirKind::build_output, 1000000, 0, 1000000, 1},
      {DirKind::code_project, 5000000, 0, 0, 0},
      {DirKind::bundle, 5000000, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ScanProgress p;
    close_dir(p, DirEntry{"/x/d", c.size, 3, c.kind});
    EXPECT_EQ(p.cache_bytes.load(), c.cache);
    EXPECT_EQ(p.build_bytes.load(), c.build);
    ASSERT_EQ(p.found.size(), c.found);
    if (c.found) {
      EXPECT_EQ(p.found[0].path, "/x/d");
      EXPECT_EQ(p.found[0].files, 3u);
    }
  }
}

// Sorting by size must keep ties in order. All four folders hold 245 blocks, the smallest whole
// number that is announced (244 blocks are 999,424 bytes), so found records the walk order to
// compare with.
TEST(ScanWalk, EqualSizesKeepWalkOrder) {
  TempDir t;
  for (const char* d : {"one/.npm", "two/.npm", "three/.npm", "four/.npm"}) t.file(std::string(d) + "/f", 245);
  ScanProgress p;
  const Scan s = scan_folder(t.path(), p);
  ASSERT_EQ(s.dirs.size(), 4u);
  ASSERT_EQ(p.found.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(s.dirs[i].path, p.found[i].path);  // found is walk order
}

// A time before 1970 is negative; it must become 0 and not wrap to a huge unsigned value.
TEST(ScanWalk, OldAndOddTimesGiveZero) {
  TempDir t;
  const std::string f = t.file("old", 1);
  const struct timespec times[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  const Scan s = scan(t.path());
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].modified, 0u);
}

// Paths keep the spelling of the root link and are not rewritten to the real folder. A link met
// below the root is not entered, so elsewhere/g is not counted.
TEST(ScanWalk, SymlinkedRootIsFollowedAtTheRootOnly) {
  TempDir t;
  t.file("real/a/f", 2);
  t.file("elsewhere/g", 1);
  t.link(t / "elsewhere", "real/inner-link");
  const std::string root = t.link(t / "real", "root-link");
  const Scan s = scan(root);
  EXPECT_EQ(s.total_files, 1u);
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].path, root + "/a/f");
  ASSERT_EQ(s.tops.size(), 1u);
  EXPECT_EQ(s.tops[0].path, root + "/a");

  const auto rows = folder_sizes(root);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, root + "/a");
}

// Scanning .ssh itself counts id and keys/k, while the .ssh nested in it is skipped. From the
// parent the whole folder is skipped, hence 0 files.
TEST(ScanWalk, SkipRulesApplyBelowTheRootOnly) {
  TempDir t;
  t.file(".ssh/id", 1);
  t.file(".ssh/.ssh/inner", 1);
  t.file(".ssh/keys/k", 1);
  const Scan s = scan(t / ".ssh");
  EXPECT_EQ(s.total_files, 2u);
  const Scan whole = scan(t.path());
  EXPECT_EQ(whole.total_files, 0u);
}

// The /dev rule covers this root and so is dropped for its walk; the .Trash rule is not, which
// leaves top and a/b/f.
TEST(ScanWalk, RootInsideASkippedPlaceIsWalked) {
  struct stat st;
  if (::stat("/dev/shm", &st) != 0 || !S_ISDIR(st.st_mode)) GTEST_SKIP() << "no /dev/shm";
  std::string tmpl = "/dev/shm/sk-scan-XXXXXX";
  // mkdtemp writes the final name into tmpl, so the guard below must copy it afterwards.
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{tmpl};
  std::filesystem::create_directories(tmpl + "/a/b");
  std::filesystem::create_directories(tmpl + "/.Trash");
  for (const char* f : {"/top", "/a/b/f", "/.Trash/gone"})
    ::close(::open((tmpl + f).c_str(), O_CREAT | O_WRONLY, 0644));
  const Scan s = scan(tmpl);
  EXPECT_EQ(s.total_files, 2u);
  EXPECT_EQ(folder_sizes(tmpl).size(), 2u);
}

TEST(ScanWalk, ExtraNeverWalkedFoldersAreSkipped) {
  TempDir t;
  t.file("share/Trash/files/old", 4);
  t.file("share/Trash/info/old.trashinfo", 1);
  t.file("share/keep", 1);
  ScanOptions options;
  // From t only share/keep remains. With the listed folder as the root, its own rule no longer
  // applies and both files in it count.
  options.never_walked = {t / "share/Trash"};
  const Scan s = scan(t.path(), options);
  EXPECT_EQ(s.total_files, 1u);
  const Scan inside = scan(t / "share/Trash", options);  // the root itself is walked
  EXPECT_EQ(inside.total_files, 2u);
  EXPECT_TRUE(folder_sizes(t / "share", options).size() == 1);
}

// Three names share one inode, and just the first one met is counted. Which that is depends on
// listing order, so the tops may sum to 0 when top-hl, a loose file at the root, comes first. The
// drill-down gives files a row too, so its sum is exactly 1.
TEST(ScanWalk, HardLinksCountOnce) {
  TempDir t;
  const std::string f = t.file("a/f", 2);
  t.dir("b");
  ASSERT_EQ(::link(f.c_str(), (t / "b/hl").c_str()), 0);
  ASSERT_EQ(::link(f.c_str(), (t / "top-hl").c_str()), 0);
  const Scan s = scan(t.path());
  EXPECT_EQ(s.total_files, 1u);
  EXPECT_EQ(s.total_bytes, 2 * kBlock);
  EXPECT_EQ(s.files.size(), 1u);
  uint64_t top_files = 0;
  for (const auto& top : s.tops) top_files += top.files;
  EXPECT_LE(top_files, 1u);

  const auto rows = folder_sizes(t.path());
  uint64_t row_files = 0;
  for (const auto& r : rows) row_files += r.files;
  EXPECT_EQ(row_files, 1u);
}

// JSON text must be valid UTF-8, so a path that is not stays out of the lists, while its bytes
// stay in the totals: 1 + 245 + 2 + 1 = 249 blocks.
TEST(ScanWalk, InvalidUtf8PathsCountButAreNotListed) {
  TempDir t;
  t.file("d\xff/file", 1);
  t.file("d\xff/node_modules/big", 245);
  t.file("x\xfe.txt", 2);
  t.file("ok/fine", 1);
  ScanProgress p;
  const Scan s = scan_folder(t.path(), p);
  EXPECT_EQ(s.total_files, 4u);
  EXPECT_EQ(s.total_bytes, 249 * kBlock);
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].path, t / "ok/fine");
  EXPECT_TRUE(s.dirs.empty());
  // The node_modules still adds its 245 blocks here, though its path keeps it out of dirs and
  // found.
  EXPECT_EQ(p.build_bytes.load(), 245 * kBlock);
  EXPECT_TRUE(p.found.empty());
  ASSERT_EQ(s.tops.size(), 1u);
  EXPECT_EQ(s.tops[0].path, t / "ok");
  // What the page is sent names the readable folder only.
  const std::string ok_only =
      R"([{"path":")" + t / "ok" + R"(","depth":1,"size":)" + std::to_string(kBlock) + R"(,"files":1,"folder":true}])";
  EXPECT_EQ(to_text(to_json(s.tops)), ok_only);

  const auto rows = folder_sizes(t.path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(to_text(to_json(rows)), ok_only);
}

TEST(ScanWalk, OtherDeviceIsNotRead) {
  if (::geteuid() != 0) return sk::testing::run_again_where_mounting_works("ScanWalk.OtherDeviceIsNotRead");
  TempDir t;
  t.file("here", 1);
  const sk::testing::TmpfsMount tmpfs(t / "mnt");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Written after the mount, so these files land on the tmpfs and not in the folder beneath it.
  t.file("mnt/there", 1);
  t.file("mnt/.cache/c", 1);
  const Scan s = scan(t.path());
  EXPECT_EQ(s.total_files, 1u);
  EXPECT_TRUE(s.dirs.empty());

  // The drill-down reads the other device but counts none of its files.
  const auto rows = folder_sizes(t.path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, t / "here");
}

// Runs the walks as an unprivileged user, where unreadable folders exist.
TEST(ScanWalk, UnreadableFoldersCountAsEmpty) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop privileges";
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  t.file("ok/f", 1);
  t.file("Caches/secret", 3);
  t.file("nolist-marker/go.mod", 1);
  t.file("nolist-marker/data", 1);
  t.file("closed/App.sln", 1);
  ::chmod((t / "Caches").c_str(), 0700);
  ::chmod((t / "nolist-marker").c_str(), 0711);  // names reachable, no listing
  ::chmod((t / "closed").c_str(), 0700);
  ::chmod((t / "ok").c_str(), 0755);
  ::chmod((t / "ok/f").c_str(), 0644);

  // Root bypasses permission bits, so the walk runs in a child process switched to user and group
  // 65534. Clearing the groups matters too: leftover supplementary groups could still grant
  // access.
  const auto as_nobody = [](const std::string& mode, const std::string& path) {
    ProcessSpec job;
    job.program = "setpriv";
    job.args = {"--reuid=65534", "--regid=65534", "--clear-groups", SWEEPKIN_SCAN_PATH, mode, path};
    const auto r = run_process(job);
    // EXPECT and not ASSERT, which returns without a value and so cannot stand in a lambda that
    // returns one.
    EXPECT_TRUE(r.success()) << r.err;
    return json::parse(r.out);
  };
  const auto s = as_nobody("scan", t.path()).as_object();
  // Only ok/f can be counted. Caches keeps its kind, which the name alone gives. nolist-marker is
  // a project because go.mod can be reached by name. closed would need a listing to find App.sln,
  // so it gets no entry.
  EXPECT_EQ(s.at("total_files").as_int64(), 1);
  std::map<std::string, std::string> kinds;
  for (const auto& d : s.at("dirs").as_array())
    kinds[std::string(d.at("path").as_string())] = std::string(d.at("kind").as_string());
  EXPECT_EQ(kinds[t / "Caches"], "cache");
  EXPECT_EQ(kinds[t / "nolist-marker"], "code_project");
  EXPECT_EQ(kinds.count(t / "closed"), 0u);
  for (const auto& d : s.at("dirs").as_array()) EXPECT_EQ(d.at("size").as_int64(), 0);

  const auto rows = as_nobody("children", t.path()).as_array();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("path").as_string(), t / "ok");
}

// The home's own .gradle is not proposed as a whole: its caches and wrapper/dists are, while
// gradle.properties and init.d/sign.gradle stay listed as ordinary files. The .gradle folders in
// app and old are proposed whole.
TEST(ScanWalk, TheHomesGradleFolderOffersOnlyWhatTheToolDownloadsAgain) {
  TempDir u;
  const sk::testing::ScopedEnv home("HOME", u.path());
  u.file(".gradle/gradle.properties", 1);
  u.file(".gradle/init.d/sign.gradle", 1);
  u.file(".gradle/caches/modules-2/jar", 3);
  u.file(".gradle/wrapper/dists/gradle-8/zip", 5);
  u.file("app/build.gradle", 1);
  u.file("app/.gradle/8.0/state", 2);
  u.file("old/.gradle/x", 2);  // a .gradle outside a project is a build output by its name, as before
  const Scan s = scan(u.path());
  ScanProgress progress;
  const Analysis a = analyze_scan(s, {}, progress, u.path());
  std::vector<std::string> proposed;
  for (const auto& g : a.delete_groups)
    for (const auto& item : g.items) proposed.push_back(item.path);
  // want is written in byte order, where "." comes before letters, so sorting makes the comparison
  // independent of the order of the groups.
  std::sort(proposed.begin(), proposed.end());
  const std::vector<std::string> want = {u / ".gradle/caches", u / ".gradle/wrapper/dists", u / "app/.gradle",
                                         u / "old/.gradle"};
  EXPECT_EQ(proposed, want);
  const auto files = files_by_path(s);
  EXPECT_EQ(files.count(u / ".gradle/gradle.properties"), 1u);
  EXPECT_EQ(files.count(u / ".gradle/init.d/sign.gradle"), 1u);
}

// Even a walk cancelled before it starts must set its end time.
TEST(ScanWalk, CancelBeforeTheWalkGivesAnEmptyScan) {
  TempDir t;
  t.file("a/f", 1);
  ScanProgress p;
  p.cancel = true;
  const Scan s = scan_folder(t.path(), p);
  EXPECT_EQ(s.total_files, 0u);
  EXPECT_GT(s.finished, 0u);
}

TEST(ScanWalk, ConcurrentCancelStopsMidWalk) {
  TempDir t;
  // Big enough, and held to a short read-ahead, that the canceller gets its
  // turn long before the walk could end even on a loaded machine.
  constexpr int kFolders = 3000, kFiles = 5;
  for (int d = 0; d < kFolders; ++d)
    for (int f = 0; f < kFiles; ++f) t.file(".cache/d" + std::to_string(d) + "/f" + std::to_string(f), 1);
  ScanProgress p;
  // The walk must update files while it runs: this thread spins until 50 are counted and then
  // cancels.
  std::thread canceller([&] {
    while (p.files.load() < 50) std::this_thread::yield();
    p.cancel = true;
  });
  ScanOptions options;
  options.read_ahead = 64;
  const Scan s = scan_folder(t.path(), p, options);
  canceller.join();
  EXPECT_GE(s.total_files, 50u);
  EXPECT_LT(s.total_files, static_cast<uint64_t>(kFolders * kFiles));
  // The open cache folder was closed with what the walk saw.
  ASSERT_EQ(s.dirs.size(), 1u);
  // All files lie under .cache, so its entry must hold exactly what was counted up to the cancel,
  // at least 50 and fewer than 15,000.
  EXPECT_EQ(s.dirs[0].files, s.total_files);
  EXPECT_EQ(p.cache_bytes.load(), s.dirs[0].size);
}

TEST(ScanWalk, ConcurrentWalkStopsReadingWhenTheCallerStops) {
  TempDir t;
  for (int d = 0; d < 300; ++d) t.file("d" + std::to_string(d) + "/sub/f", 1);
  WalkOptions options;
  options.read_ahead = 64;
  size_t seen = 0;
  const WalkStats stats = walk_tree(t.path(), options, [&](const WalkItem&) {
    if (++seen == 5) {
      // Give the pool every chance to run ahead; the bound must hold it back.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return false;
    }
    return true;
  });
  // Returning false ends the walk. Of the 601 folders (the root, 300 d folders and 300 sub
  // folders) fewer than 60 may have been read by then, the pause included; reading ahead without a
  // bound could go far past that.
  EXPECT_LT(stats.folders_read, 60u);

  WalkOptions unbounded;
  size_t entries = 0;
  const WalkStats all = walk_tree(t.path(), unbounded, [&](const WalkItem&) {
    ++entries;
    return true;
  });
  EXPECT_EQ(all.folders_read, 601u);
  // The root is handed out as an entry too: 1 plus 300 times d, sub and f makes 901.
  EXPECT_EQ(entries, 1u + 300 * 3);
}

TEST(ScanWalk, ConcurrentWalkIsDepthFirstInListingOrder) {
  TempDir t;
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b) t.file("a" + std::to_string(a) + "/b" + std::to_string(b) + "/f", 1);
  WalkOptions options;
  options.read_ahead = 8;
  std::vector<std::string> paths;
  walk_tree(t.path(), options, [&](const WalkItem& item) {
    // At depth 0 the name is already the whole root path, so it is taken as it stands. The parent
    // search below relies on finding it in the list.
    paths.push_back(item.depth == 0 ? std::string(item.entry.name) : path_join(item.parent, item.entry.name));
    return true;
  });
  // The root, 6 a folders, 36 b folders and 36 files make 79 entries.
  ASSERT_EQ(paths.size(), 1u + 6 + 36 + 36);
  // Every entry follows its parent folder, and a folder's subtree is contiguous.
  for (size_t i = 1; i < paths.size(); ++i) {
    const std::string parent = path_parent(paths[i]);
    const auto at = std::find(paths.begin(), paths.begin() + static_cast<long>(i), parent);
    ASSERT_NE(at, paths.begin() + static_cast<long>(i)) << paths[i];
    for (auto k = at + 1; k != paths.begin() + static_cast<long>(i); ++k)
      EXPECT_TRUE(path_starts_with(*k, parent)) << *k << " interrupts " << parent;
  }
}

// A folder of several parts, with names from 1 to 255 bytes: every entry comes
// out once, in listing order, with its own name, type and status, each
// subfolder's content right after it; the folder's read tells its entry count.
TEST(ScanWalk, LargeFolderComesOutWholeInListingOrder) {
  TempDir t;
  const std::string big = t.dir("big");
  constexpr int kEntries = 9000;
  for (int i = 0; i < kEntries; ++i) {
    const std::string id = std::to_string(i);
    // Gives 1 to 255, as % binds before +. For i = 1 that is 38: the id and 37 fill letters. For i
    // = 255 it is 1, shorter than the id, so the min leaves no fill and the name is just 255. The
    // leading id keeps the names distinct.
    const size_t length = 1 + static_cast<size_t>(i) * 37 % 255;
    const std::string name = id + std::string(length - std::min(length, id.size()), 'n');
    // Every 97th entry is a folder, 93 in all from 0 to 8,924, so descents interrupt the listing
    // throughout.
    if (i % 97 == 0) {
      t.file("big/" + name + "/inner", 1);
    } else {
      const int fd = ::open((big + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  struct Listed {
    std::string name;
    EntryType type;
    uint64_t ino;
  };
  std::vector<Listed> listed;
  // readdir gives the reference order. The folder must not change from here on, for the walk is
  // compared with this list entry by entry.
  DIR* d = ::opendir(big.c_str());
  ASSERT_NE(d, nullptr);
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    ASSERT_EQ(::lstat((big + "/" + name).c_str(), &st), 0);
    listed.push_back(
        {name, S_ISDIR(st.st_mode) ? EntryType::folder : EntryType::file, static_cast<uint64_t>(st.st_ino)});
  }
  ::closedir(d);
  ASSERT_EQ(listed.size(), static_cast<size_t>(kEntries));

  // The bound may change how far reading runs ahead, but not what is handed out or in which order.
  for (const size_t read_ahead : {size_t{64}, size_t{1} << 16}) {
    WalkOptions options;
    options.read_ahead = read_ahead;
    size_t next = 0;
    size_t big_entries = 0;
    bool in_order = true;
    walk_tree(t.path(), options, [&](const WalkItem& item) {
      if (item.depth == 1) {
        big_entries = item.read != nullptr ? item.read->entries : 0;
      } else if (item.depth == 2) {
        // Falls back to the last entry so that a surplus one does not index past the end; the test
        // of next against the size then marks the order as wrong.
        const Listed& want = next < listed.size() ? listed[next] : listed.back();
        in_order = in_order && next < listed.size() && item.entry.name == want.name && item.entry.type == want.type;
        // Files must arrive with their status filled in, inode included; for folders this is not
        // asked.
        if (want.type == EntryType::file) in_order = in_order && item.entry.has_facts && item.entry.ino == want.ino;
        ++next;
      } else if (item.depth == 3) {
        // The one file of the subfolder handed out just before.
        in_order = in_order && next > 0 && listed[next - 1].type == EntryType::folder && item.entry.name == "inner" &&
                   item.parent == big + "/" + listed[next - 1].name;
      }
      return true;
    });
    EXPECT_TRUE(in_order) << "read-ahead " << read_ahead << ", at entry " << next;
    EXPECT_EQ(next, static_cast<size_t>(kEntries)) << "read-ahead " << read_ahead;
    EXPECT_EQ(big_entries, static_cast<size_t>(kEntries));
  }
}

TEST(FolderSizes, RowsLargestFirst) {
  TempDir t;
  t.file("x/a", 1);
  t.file("x/b", 3);
  t.file("x/s/one", 2);
  t.file("x/s/deep/two", 2);
  const auto rows = folder_sizes(t / "x");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].path, t / "x/s");
  EXPECT_EQ(rows[0].size, 4 * kBlock);
  // x/s is one row for all files below it, 2 + 2 blocks from two levels, yet its depth is 1 like
  // that of the plain files.
  EXPECT_EQ(rows[0].files, 2u);
  EXPECT_EQ(rows[1].path, t / "x/b");
  EXPECT_EQ(rows[1].size, 3 * kBlock);
  EXPECT_EQ(rows[2].path, t / "x/a");
  EXPECT_EQ(rows[2].files, 1u);
  for (const auto& r : rows) EXPECT_EQ(r.depth, 1);
}

// Of the sizes 1 to 45 the 40 largest stay, so the last row has 6 blocks and the sizes 5 to 1 are
// cut.
TEST(FolderSizes, AtMostFortyRows) {
  TempDir t;
  for (int i = 1; i <= 45; ++i) t.file("x/f" + std::to_string(i), static_cast<size_t>(i));
  const auto rows = folder_sizes(t / "x");
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows.front().size, 45 * kBlock);
  EXPECT_EQ(rows.back().size, 6 * kBlock);
}

TEST(FolderSizes, EmptySkippedAndLinkedChildren) {
  TempDir t;
  t.dir("empty");
  EXPECT_TRUE(folder_sizes(t / "empty").empty());

  t.dir("x/hollow/a/b");
  t.file("x/zero", 0);
  t.file("x/.Trash/old", 4);
  t.file("x/keep/.ssh/id", 4);
  t.file("x/keep/k", 1);
  t.file("target-file", 9);
  t.file("target-dir/f", 9);
  t.link(t / "target-file", "x/link-file");
  t.link(t / "target-dir", "x/link-dir");
  const auto rows = rows_by_path(folder_sizes(t / "x"));
  // A row needs a counted file, not bytes: zero stays with 1 file and 0 bytes, while hollow has no
  // file and goes. keep counts k alone, as the .ssh inside it is skipped. The two links and .Trash
  // give no row.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(t / "x/zero").size, 0u);
  EXPECT_EQ(rows.at(t / "x/zero").files, 1u);
  EXPECT_EQ(rows.at(t / "x/keep").size, kBlock);

  // A trailing or doubled separator changes nothing, and rows carry neither.
  const std::string odd = t.path() + "//x/";
  const auto same = folder_sizes(odd);
  ASSERT_EQ(same.size(), 2u);
  for (const auto& r : same) EXPECT_EQ(rows.count(r.path), 1u) << r.path;
}
