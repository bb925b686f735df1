/*
 * Checks analyze_scan and the JSON reply written from its result. The analysis tests fill a Scan
 * by hand through a Fixture, with real files in a temporary folder where the disk matters and
 * made-up rows where it does not, then compare the returned Analysis. Everything must be on disk
 * and in the scan before analyze is called. The AnalysisJson tests skip that step: they fill an
 * Analysis themselves and pin down the text, key order and limits of analysis_json.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <tuple>

#include "core/analyze/analysis.hpp"
#include "core/base/error.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"
#include "src/json/analysis_reply.hpp"
#include "src/json/values.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// The disk and the scan are filled separately: file() and special() do both, while write_file or
// make_dirs alone leaves something the scan does not list. Tests use that gap to tell what is read
// from the disk.
struct Fixture {
  TempDir dir;
  Scan scan;

  Fixture() { scan.root = dir.path(); }
  std::string at(const std::string& rel) const { return dir / rel; }
  // A file on disk and in the scan's files, with a fixed modification time.
  void file(const std::string& rel, const std::string& bytes, uint64_t mtime = 1600000000) {
    write_file(at(rel), bytes);
    // entry_of is given only the path, so the contents and time must be on disk before it is
    // called.
    set_mtime(at(rel), mtime);
    scan.files.push_back(entry_of(at(rel)));
  }
  // Makes the folder without contents; the size is just what the scan claims, so a cache of
  // 3,000,000 bytes costs no writing.
  void special(const std::string& rel, DirKind kind, uint64_t size = 2000000) {
    make_dirs(at(rel));
    scan.dirs.push_back({at(rel), size, 3, kind});
  }
  Analysis analyze(const std::vector<std::string>& roots, const std::string& home = "") {
    ScanProgress p;
    return analyze_scan(scan, roots, p, home);
  }
};

// The pointer leads into `a`, so it may be followed only while that Analysis lives; calls on a
// temporary can do no more than compare it with null.
const DeleteGroup* group(const Analysis& a, const std::string& id) {
  for (const auto& g : a.delete_groups)
    if (g.id == id) return &g;
  return nullptr;
}

// A missing group gives an empty list, so the comparison fails with a readable message instead of
// following a null pointer.
std::vector<std::string> item_paths(const DeleteGroup* g) {
  std::vector<std::string> out;
  if (g != nullptr)
    for (const auto& i : g->items) out.push_back(i.path);
  return out;
}

}  // namespace

TEST(Analysis, NothingToDeleteAndNoRoots) {
  Fixture f;
  f.file("notes.txt", "hello");
  f.scan.total_files = 1;
  f.scan.total_bytes = 4096;
  f.scan.millis = 12;
  f.scan.finished = 1700000000;
  // Without roots nothing is organized, although the scan lists notes.txt; the scan's own totals
  // are still passed through.
  const Analysis a = f.analyze({});
  EXPECT_TRUE(a.delete_groups.empty());
  EXPECT_EQ(a.delete_bytes, 0u);
  EXPECT_EQ(a.organize_files, 0u);
  EXPECT_TRUE(a.existing.empty());
  EXPECT_EQ(a.kept_projects, 0u);
  ASSERT_EQ(a.styles.size(), 4u);
  EXPECT_EQ(a.styles[0].id, "smart");
  EXPECT_EQ(a.styles[3].id, "date");
  EXPECT_EQ(a.root, f.dir.path());
  EXPECT_EQ(a.scanned_files, 1u);
  EXPECT_EQ(a.scanned_bytes, 4096u);
  EXPECT_EQ(a.millis, 12u);
  EXPECT_EQ(a.scanned_at, 1700000000u);
  // The fixture sets no volume figures, so only their relation can be checked, not exact values.
  EXPECT_GT(a.volume_total, 0u);
  EXPECT_LE(a.volume_free, a.volume_total);
}

TEST(Analysis, DeleteGroupsInOrderWithTheirItems) {
  Fixture f;
  const std::string root = f.dir.path();
  f.special("Caches", DirKind::cache, 3000000);
  f.special("Xcode/DerivedData", DirKind::cache, 5000000);
  f.special("web/node_modules", DirKind::build_output);
  f.special("bundle.app", DirKind::bundle);
  f.file(".DS_Store", "x");
  f.file("dl.crdownload", std::string(9000, 'x'));
  const std::string pic = random_bytes(70000, 1);
  // Same bytes, one second apart: the times alone decide that a.jpg is the oldest and stays.
  f.file("a.jpg", pic, 1600000000);
  f.file("b.jpg", pic, 1600000001);
  f.file("c.jpg", pic, 1600000002);
  const Analysis a = f.analyze({root});

  ASSERT_EQ(a.delete_groups.size(), 4u);
  const char* ids[] = {"cache", "duplicate", "junk", "build"};
  uint64_t total = 0;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(a.delete_groups[i].id, ids[i]);
    // Only the last group, "build", is optional; its bytes still count in delete_bytes, as the sum
    // below covers all four groups.
    EXPECT_EQ(a.delete_groups[i].optional, i == 3);
    EXPECT_EQ(a.delete_groups[i].count, a.delete_groups[i].items.size());
    total += a.delete_groups[i].bytes;
  }
  EXPECT_EQ(a.delete_bytes, total);
  EXPECT_EQ(a.delete_groups[3].title, "Developer leftovers");
  EXPECT_EQ(a.delete_groups[0].hint, "Apps rebuild these by themselves.");

  // Largest first.
  EXPECT_EQ(item_paths(group(a, "cache")), (std::vector<std::string>{f.at("Xcode/DerivedData"), f.at("Caches")}));
  EXPECT_EQ(group(a, "cache")->items[0].reason, "Xcode build cache \xE2\x80\x94 Xcode rebuilds it");
  EXPECT_EQ(group(a, "cache")->bytes, 8000000u);

  // Three copies: the oldest stays, both others name it.
  const DeleteGroup* dups = group(a, "duplicate");
  EXPECT_EQ(item_paths(dups), (std::vector<std::string>{f.at("b.jpg"), f.at("c.jpg")}));
  for (const auto& i : dups->items) {
    EXPECT_EQ(i.reason, "Same as a.jpg, which stays");
    EXPECT_EQ(i.files, 1u);
    EXPECT_EQ(i.group, "duplicate");
  }
  EXPECT_EQ(item_paths(group(a, "junk")), (std::vector<std::string>{f.at("dl.crdownload"), f.at(".DS_Store")}));
  EXPECT_EQ(group(a, "junk")->items[0].reason, "Unfinished or temporary download");

  // Only the copy that stays is organized; junk and proposed copies are not.
  EXPECT_EQ(a.organize_files, 1u);
  EXPECT_EQ(style_plan(a.styles[1]).at(0).from, f.at("a.jpg"));
}

TEST(Analysis, JunkCopyIsNeverTheCopyThatStays) {
  Fixture f;
  const std::string movie = random_bytes(90000, 2);
  f.file("movie.mp4.part", movie, 1500000000);  // older: it would stay
  f.file("movie.mp4", movie, 1600000000);
  const Analysis a = f.analyze({f.dir.path()});
  // Were the .part file chosen as the copy that stays, movie.mp4 would be proposed as its
  // duplicate while the .part itself is proposed as junk, and both would go.
  EXPECT_EQ(group(a, "duplicate"), nullptr);
  EXPECT_EQ(item_paths(group(a, "junk")), (std::vector<std::string>{f.at("movie.mp4.part")}));
  EXPECT_EQ(a.organize_files, 1u);  // movie.mp4 stays and is sorted
}

TEST(Analysis, NoDuplicatesInTheHomeFoldersAppData) {
  Fixture f;
  const std::string bytes = random_bytes(70000, 3);
  f.file("Library/Stuff/a", bytes);
  f.file("Library/Stuff/b", bytes);
  // The scan starts inside Library, so the rule has to work from the home folder passed in. The
  // same scan is analyzed twice: with the temporary folder as home the pair is left alone, with
  // another home it is an ordinary pair of duplicates.
  f.scan.root = f.at("Library/Stuff");
  EXPECT_EQ(group(f.analyze({f.scan.root}, f.dir.path()), "duplicate"), nullptr);
  EXPECT_NE(group(f.analyze({f.scan.root}, "/elsewhere"), "duplicate"), nullptr);
}

TEST(Analysis, ExistingFoldersAndKeptProjects) {
  Fixture f;
  const std::string root = f.dir.path();
  for (int i = 1; i <= 7; ++i) f.file("Photos/p" + std::to_string(i) + ".jpg", "x");
  f.file("Zeta/deep/z.txt", "x");
  make_dirs(f.at("New Folder 2"));
  make_dirs(f.at(".hidden"));
  make_dirs(f.at("Outside"));
  // Asserted, because without the link the check that "Linked" is left out would pass while
  // testing nothing.
  ASSERT_EQ(::symlink(f.at("Outside").c_str(), f.at("Linked").c_str()), 0);
  f.special("proj", DirKind::code_project);
  f.special("Zeta/inner-proj", DirKind::code_project);
  f.special("Cachey", DirKind::cache);
  write_file(f.at("loose.txt"), "x");

  const Analysis a = f.analyze({root});
  std::vector<std::string> names;
  for (const auto& e : a.existing) names.push_back(e.name);
  // A link to a folder is never one: moves through it would leave the root.
  EXPECT_EQ(names, (std::vector<std::string>{"Outside", "Photos", "Zeta"}));
  EXPECT_EQ(a.kept_folders, 3u);
  const ExistingFolder& photos = a.existing[1];
  EXPECT_EQ(photos.path, f.at("Photos"));
  EXPECT_EQ(photos.root, root);
  EXPECT_EQ(photos.files, 7u);
  // Seven files are counted but only the first five names serve as samples.
  EXPECT_EQ(photos.samples, (std::vector<std::string>{"p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg", "p5.jpg"}));
  // z.txt lies a level further down, in Zeta/deep, and still counts for Zeta.
  EXPECT_EQ(a.existing[2].files, 1u);
  EXPECT_EQ(a.kept_projects, 1u);
}

TEST(Analysis, TopsKeepThirtyFoldersAndTwelveChildrenEach) {
  Fixture f;
  // Sizes fall from 1000 to 961, so the thirty largest are d0 to d29.
  for (int i = 0; i < 40; ++i) f.scan.tops.push_back({"/t/d" + std::to_string(i), 1, 1000u - i, 1});
  for (int i = 0; i < 20; ++i) f.scan.tops.push_back({"/t/d3/c" + std::to_string(i), 2, 10u, 1});
  f.scan.tops.push_back({"/t/d35/c", 2, 10u, 1});      // parent beyond the first 30
  f.scan.tops.push_back({"/t/d1//x/", 2, 5u, 1});      // parent compared by components
  f.scan.tops.push_back({"/t/bad\xFF", 1, 2000u, 1});  // cannot travel as text
  const Analysis a = f.analyze({});
  // Thirty folders, then the one child of d1, then twelve of d3's twenty. The invalid path is the
  // largest at 2000; had it taken a row, d29 would not stand at index 29.
  ASSERT_EQ(a.tops.size(), 30u + 1u + 12u);
  EXPECT_EQ(a.tops[29].path, "/t/d29");
  EXPECT_EQ(a.tops[30].path, "/t/d1//x/");
  EXPECT_EQ(a.tops[31].path, "/t/d3/c0");
  EXPECT_EQ(a.tops.back().path, "/t/d3/c11");
}

TEST(Analysis, TheRootsOwnFilesStandAmongItsFoldersLargestFirst) {
  Fixture f;
  // The rows at depth 1 mix folders and files by size (5000, 1000, 100, 10), and depth 2 follows.
  // deep.txt gets no row because it is not directly in the root, and the 9000-byte file is dropped
  // for its name.
  f.scan.tops = {{f.at("big"), 1, 5000, 3}, {f.at("small"), 1, 100, 1}, {f.at("big/in"), 2, 4000, 2}};
  f.scan.files = {{f.at("mid.zip"), 1000, 0},
                  {f.at("big/in/deep.txt"), 4000, 0},
                  {f.at("tiny.txt"), 10, 0},
                  {f.at("bad\xFF"), 9000, 0}};
  std::vector<std::tuple<std::string, int, uint64_t, bool>> rows;
  // Looping over a member of the temporary keeps the whole Analysis alive until the loop ends;
  // going through a function that returns a reference would not.
  for (const FolderSize& t : f.analyze({}).tops) rows.emplace_back(t.path, t.depth, t.size, t.folder);
  EXPECT_EQ(rows, (decltype(rows){{f.at("big"), 1, 5000, true},
                                  {f.at("mid.zip"), 1, 1000, false},
                                  {f.at("small"), 1, 100, true},
                                  {f.at("tiny.txt"), 1, 10, false},
                                  {f.at("big/in"), 2, 4000, true}}));

  // Files only fill the rows the folders leave, largest first.
  Fixture many;
  for (int i = 0; i < 35; ++i) many.scan.tops.push_back({many.at("d" + std::to_string(i)), 1, 1000u - i, 1});
  // Each file is larger than any folder, yet thirty folders keep their rows and only ten files,
  // f19 down to f10, fill the forty. By size alone all twenty files would get in and push ten
  // folders out.
  for (int i = 0; i < 20; ++i) many.scan.files.push_back({many.at("f" + std::to_string(i)), 2000u + i, 0});
  const Analysis a = many.analyze({});
  ASSERT_EQ(a.tops.size(), 40u);
  EXPECT_EQ(a.tops[0].path, many.at("f19"));
  EXPECT_EQ(a.tops[9].path, many.at("f10"));
  EXPECT_EQ(a.tops[10].path, many.at("d0"));
  EXPECT_EQ(a.tops[39].path, many.at("d29"));
}

TEST(Analysis, InvalidUtf8PathsBecomeNoItems) {
  Fixture f;
  const std::string root = f.dir.path();
  const std::string bytes = random_bytes(70000, 4);
  f.file("good.bin", bytes, 1500000000);
  // Each bad name would otherwise show up somewhere: this one as a newer duplicate of good.bin,
  // the next as junk, then a file to organize, an existing folder and a cache.
  f.file("bad\xFF.bin", bytes, 1600000000);
  f.file("bad\xFE.part", "x");
  f.file("bad\xFD.txt", "x");
  f.file("Folder\xFF/in.txt", "x");
  f.special("cache\xFF", DirKind::cache);
  const Analysis a = f.analyze({root});
  EXPECT_TRUE(a.delete_groups.empty());
  EXPECT_TRUE(a.existing.empty());
  EXPECT_EQ(a.organize_files, 1u);  // good.bin
  const std::string text = analysis_json(a);
  EXPECT_NE(text.find("good.bin"), std::string::npos);

  // Items with such paths can be left out, but the reply cannot do without its root, so writing it
  // must fail instead.
  Analysis bad_root = a;
  bad_root.root = "/r\xFF";
  try {
    analysis_json(bad_root);
    FAIL() << "an invalid root was written";
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
  }
}

// Compares the whole reply as one string, so a key that is renamed, added or moved fails the test;
// neighbouring numbers differ, so swapped values show as well.
TEST(AnalysisJson, ExactKeyOrder) {
  Analysis a;
  a.root = "/r";
  a.scanned_files = 1;
  a.scanned_bytes = 2;
  a.millis = 3;
  a.delete_groups = {{"junk", "Junk files", false, "h", 10, 1, {{"/r/.DS_Store", 10, 1, "junk", "why", {}}}}};
  a.delete_bytes = 10;
  a.organize_files = 4;
  a.organize_bytes = 5;
  a.kept_folders = 1;
  a.organize_roots = {"/r"};
  a.existing = {{"E", "/r/E", "/r", 6, {"s"}}};
  a.kept_projects = 7;
  a.questions = {{"installers",
                  "1 installers you probably already used",
                  "d",
                  1,
                  8,
                  {"a.dmg"},
                  {Answer::keep, Answer::archive, Answer::delete_},
                  Answer::delete_}};
  a.volume_total = 9;
  a.volume_free = 8;
  // The first row leaves `folder` at its default of true and the reply omits the key; it is
  // written only for the file, as false.
  a.tops = {{"/r/x", 1, 11, 12}, {"/r/y.zip", 1, 3, 1, false}};
  a.scanned_at = 13;
  a.styles = {Style{"type", "By type", "b", {}, 0, {}}};
  a.partial = true;
  a.id = 14;
  const std::string want =
      R"({"root":"/r","scanned_files":1,"scanned_bytes":2,"millis":3,)"
      R"("delete":[{"id":"junk","title":"Junk files","optional":false,"hint":"h","bytes":10,"count":1,)"
      R"("items":[{"path":"/r/.DS_Store","size":10,"files":1,"group":"junk","reason":"why"}]}],)"
      R"("delete_bytes":10,"organize_files":4,"organize_bytes":5,"kept_folders":1,"organize_roots":["/r"],)"
      R"("existing":[{"name":"E","path":"/r/E","root":"/r","files":6,"samples":["s"]}],"kept_projects":7,)"
      R"("questions":[{"id":"installers","title":"1 installers you probably already used","detail":"d",)"
      R"("count":1,"bytes":8,"samples":["a.dmg"],"options":["keep","archive","delete"],"suggested":"delete"}],)"
      R"("volume_total":9,"volume_free":8,"tops":[{"path":"/r/x","depth":1,"size":11,"files":12},)"
      R"({"path":"/r/y.zip","depth":1,"size":3,"files":1,"folder":false}],)"
      R"("scanned_at":13,"styles":[{"id":"type","title":"By type","blurb":"b","folders":[],"moves":0,)"
      R"("packed_plan":{"targets":[],"moves":"","names":[]}}],"plan_files":{"dirs":[],"dir_of":"","names":[]},)"
      R"("saved_scan":false,"partial":true,"analysis_id":14})";
  EXPECT_EQ(analysis_json(a), want);
  // The reply reads back as JSON to the very same text.
  EXPECT_EQ(to_text(json::parse(analysis_json(a))), want);
}

TEST(AnalysisJson, ReplyListsAtMost200ItemsPerGroup) {
  // One below, at and one above the limit: with 201 items the reply lists 200, while count and
  // bytes still say 201.
  for (size_t n : {199u, 200u, 201u}) {
    Analysis a;
    DeleteGroup g{"junk", "Junk files", false, "h", 0, n, {}};
    for (size_t i = 0; i < n; ++i) g.items.push_back({"/r/" + std::to_string(i) + ".tmp", 1, 1, "junk", "r", {}});
    g.bytes = n;
    a.delete_groups.push_back(g);
    const auto v = json::parse(analysis_json(a));
    const auto& reply = v.at("delete").at(0);
    EXPECT_EQ(reply.at("items").as_array().size(), std::min<size_t>(n, 200));
    EXPECT_EQ(reply.at("count").to_number<uint64_t>(), n);
    EXPECT_EQ(reply.at("bytes").to_number<uint64_t>(), n);
    EXPECT_EQ(reply.at("items").at(0).at("path").as_string(), "/r/0.tmp");
  }
}
