#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/analyze/duplicates.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

using Groups = std::vector<std::vector<std::string>>;

Groups find_duplicates(const std::vector<FileEntry>& files, const std::string& root, const std::string& home = "",
                       ScanProgress* progress = nullptr) {
  ScanProgress own;
  ScanProgress& p = progress != nullptr ? *progress : own;
  const auto sizes = duplicate_candidates(files, root, home, p);
  auto found = hash_duplicate_groups(sizes, p);
  order_duplicate_groups(found);
  Groups out;
  for (const auto& g : found) {
    std::vector<std::string> paths;
    for (const auto& f : g) paths.push_back(f.path);
    out.push_back(paths);
  }
  return out;
}

// Writes files with the given contents and one modification time each, oldest first.
std::vector<FileEntry> make_files(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::string> paths;
  uint64_t t = 1600000000;
  for (const auto& [rel, bytes] : files) {
    write_file(dir / rel, bytes);
    set_mtime(dir / rel, t++);
    paths.push_back(dir / rel);
  }
  return entries_of(paths);
}

// A sparse file: `head` bytes of data at the start, one marker byte at `mark_at`
// (when not 0), `length` bytes long.
void sparse_file(const std::string& path, uint64_t length, const std::string& head, uint64_t mark_at, char mark) {
  write_file(path, head);
  if (mark_at != 0) write_at(path, mark_at, std::string(1, mark));
  set_length(path, length);
  set_mtime(path, 1600000000);
}

}  // namespace

TEST(DuplicateCandidates, SizeNameAndFolderRules) {
  struct Case {
    const char* path;
    uint64_t size;
    const char* home;
    bool candidate;
  } cases[] = {
      {"/h/r/a", 65536, "", true},
      {"/h/r/c", 65535, "", false},
      {"/h/r/Library/e", 65536, "", false},
      {"/h/r/x/AppData/f", 65536, "", false},
      {"/h/r/.git/g", 65536, "", false},
      {"/h/r/.h", 65536, "", false},
      {"/h/r/library/i", 65536, "", true},  // lower case excludes nothing
      {"/h/r/appdata/j", 65536, "", true},
      {"/h/r/dl.part", 65536, "", false},  // junk is never a candidate
      {"/h/r/x.crdownload", 65536, "", false},
      {"/else/Library/k", 65536, "", false},  // outside the root the whole path counts
      {"/else/k", 65536, "", true},
      {"/else/.x/k", 65536, "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_duplicate_candidate({c.path, c.size, 1}, "/h/r/", c.home), c.candidate) << c.path;
}

TEST(DuplicateCandidates, AppDataBelowTheHomeFolderExcludes) {
  struct Case {
    const char* root;
    bool candidates;
  } cases[] = {
      {"/h/Library/Stuff", false},
      {"/h/x/AppData/Roaming", false},
      {"/h/.config/app", false},
      {"/h/Documents", true},
      {"/h", true},
      {"/other/Library/x", true},  // outside the home folder only the scan root counts
  };
  for (const auto& c : cases) {
    const std::string root = c.root;
    EXPECT_EQ(is_duplicate_candidate({root + "/a", 65536, 1}, root, "/h"), c.candidates) << c.root;
  }
}

TEST(DuplicateCandidates, GroupedByRealLengthNotAllocation) {
  TempDir dir;
  const std::string tail = random_bytes(128 * 1024, 20);
  // The same bytes, once written out and once with a hole for the zeros.
  write_file(dir / "dense", std::string(128 * 1024, '\0') + tail);
  write_at(dir / "holey", 128 * 1024, tail);
  set_mtime(dir / "dense", 1600000000);
  set_mtime(dir / "holey", 1600000001);
  const auto files = entries_of({dir / "dense", dir / "holey"});
  ASSERT_NE(files[0].size, files[1].size);
  ScanProgress p;
  const auto groups = duplicate_candidates(files, dir.path(), "", p);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].length, 256u * 1024);
  EXPECT_EQ(p.dup_total.load(), 2u);
  EXPECT_EQ(find_duplicates(files, dir.path()), (Groups{{dir / "dense", dir / "holey"}}));
}

TEST(DuplicateCandidates, EveryOneOfSeveralHundredIsMeasured) {
  // 300 pairs, each of a length of its own: the lengths are read in batches,
  // and a pair loses its group if either file is skipped at a batch's edge.
  TempDir dir;
  const std::string head(64 * 1024, 'x');
  std::vector<std::string> paths;
  Groups want;
  for (int i = 0; i < 300; ++i) {
    const std::string a = dir / ("p" + std::to_string(i) + "a"), b = dir / ("p" + std::to_string(i) + "b");
    for (const std::string& p : {a, b}) {
      sparse_file(p, 65536 + 4096 * static_cast<uint64_t>(i + 1), head, 0, 0);
      paths.push_back(p);
    }
    want.push_back({a, b});
  }
  const auto files = entries_of(paths);
  ScanProgress p;
  EXPECT_EQ(duplicate_candidates(files, dir.path(), "", p).size(), 300u);
  EXPECT_EQ(p.dup_total.load(), 600u);
  Groups got = find_duplicates(files, dir.path());
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST(Duplicates, TiersSeparateWhatDiffers) {
  TempDir dir;
  const std::string a = random_bytes(100000, 1), b = random_bytes(100000, 2);
  std::string same_head = a;
  same_head[90000] ^= 1;  // the first 64 KiB match, the content does not
  const std::string small = random_bytes(65536, 3);
  const auto files = make_files(dir, {
                                         {"one", a},
                                         {"two", a},
                                         {"three", a},
                                         {"other", b},
                                         {"same-head", same_head},
                                         {"p1", b},
                                         {"s1", small},
                                         {"s2", small},
                                         {"short", random_bytes(65535, 4)},
                                         {"short2", random_bytes(65535, 4)},
                                     });
  const Groups got = find_duplicates(files, dir.path());
  // 65,535-byte files take 64 KiB on disk, so they are compared too and match.
  const Groups want{
      {dir / "one", dir / "two", dir / "three"},
      {dir / "other", dir / "p1"},
      {dir / "s1", dir / "s2"},
      {dir / "short", dir / "short2"},
  };
  EXPECT_EQ(got, want);
}

// Files read in growing tiers: a difference just before or after a tier's end,
// in files just below or above the lengths read whole at once, still separates
// them; files equal to their end still match.
TEST(Duplicates, TierEndsNeitherHideNorInventADifference) {
  struct Case {
    size_t length;
    size_t differs_at;  // npos: the pair is equal
  };
  const size_t npos = std::string::npos, k = 1024;
  // A long file's last tier is read in 8 MiB pieces from 192 KiB on: the last
  // rows try the end of its first piece and its very last byte.
  const size_t piece = (8 << 20) + 192 * k;
  const Case cases[] = {
      {128 * k, npos},        {128 * k, 128 * k - 1}, {128 * k + 1, npos},      {128 * k + 1, 128 * k},
      {128 * k + 1, 64 * k},  {192 * k, 192 * k - 1}, {192 * k + 1, 192 * k},   {192 * k + 1, npos},
      {300 * k, 64 * k - 1},  {300 * k, 64 * k},      {300 * k, 192 * k - 1},   {300 * k, 192 * k},
      {300 * k, 300 * k - 1}, {300 * k, npos},        {9 << 20, (8 << 20) - 1}, {9 << 20, 8 << 20},
      {(9 << 20) + 3, npos},  {9 << 20, 192 * k + 5}, {piece, piece - 1},       {piece + 1, piece},
      {piece + 1, npos},      {9 << 20, piece - 1},   {9 << 20, piece},         {9 << 20, (9 << 20) - 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string a = random_bytes(c.length, 21);
    std::string b = a;
    if (c.differs_at != npos) b[c.differs_at] ^= 1;
    const auto files = make_files(dir, {{"a", a}, {"b", b}});
    const Groups want = c.differs_at == npos ? Groups{{dir / "a", dir / "b"}} : Groups{};
    EXPECT_EQ(find_duplicates(files, dir.path()), want) << c.length << " bytes, differing at " << c.differs_at;
  }
}

// Files with space on disk and no content (allocated past their end) are
// copies of each other, and of no file that has content.
TEST(Duplicates, EmptyFilesWithSpaceOnDisk) {
#ifndef __linux__
  GTEST_SKIP() << "space past a file's end is allocated with Linux's fallocate";
#else
  TempDir dir;
  for (const char* name : {"empty-a", "empty-b"}) {
    const std::string path = dir / name;
    write_file(path, "");
    const Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_EQ(::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, 128 * 1024), 0);
    set_mtime(path, 1600000000);
  }
  write_file(dir / "full", random_bytes(70000, 13));
  set_mtime(dir / "full", 1600000000);
  const auto files = entries_of({dir / "empty-a", dir / "empty-b", dir / "full"});
  ASSERT_GE(files[0].size, 65536u);
  ASSERT_EQ(files[0].size, files[1].size);
  EXPECT_EQ(find_duplicates(files, dir.path()), (Groups{{dir / "empty-a", dir / "empty-b"}}));
#endif
}

TEST(Duplicates, UnreadableOrVanishedMemberDropsOut) {
  TempDir dir;
  const std::string a = random_bytes(70000, 5);
  const auto files = make_files(dir, {{"a", a}, {"b", a}, {"c", a}});
  ::unlink((dir / "b").c_str());
  EXPECT_EQ(find_duplicates(files, dir.path()), (Groups{{dir / "a", dir / "c"}}));
}

TEST(Duplicates, LargeFilesAreConfirmedOnTheWholeContent) {
  TempDir dir;
  const uint64_t mib = 1 << 20;
  const std::string head = random_bytes(128 * 1024, 6);
  // The sparse pair differs at 10 MiB only: outside every sampled window.
  sparse_file(dir / "sparse-a", 100 * mib, head, 10 * mib, 'A');
  sparse_file(dir / "sparse-b", 100 * mib, head, 10 * mib, 'B');
  // This pair differs inside the middle window.
  sparse_file(dir / "mid-a", 90 * mib, head, 45 * mib + 7, 'A');
  sparse_file(dir / "mid-b", 90 * mib, head, 45 * mib + 7, 'B');
  // Truly identical.
  sparse_file(dir / "same-a", 80 * mib, head, 20 * mib, 'S');
  sparse_file(dir / "same-b", 80 * mib, head, 20 * mib, 'S');
  const auto files =
      entries_of({dir / "sparse-a", dir / "sparse-b", dir / "mid-a", dir / "mid-b", dir / "same-a", dir / "same-b"});
  ASSERT_EQ(files[0].size, files[1].size);
  ASSERT_GE(files[0].size, 65536u);
  EXPECT_EQ(find_duplicates(files, dir.path()), (Groups{{dir / "same-a", dir / "same-b"}}));
}

TEST(Duplicates, RealLengthIsPartOfTheDigest) {
  TempDir dir;
  const uint64_t mib = 1 << 20;
  const std::string head = random_bytes(128 * 1024, 7);
  // Equal allocation, equal sampled windows (all zeros past the head), other lengths.
  sparse_file(dir / "a", 100 * mib, head, 0, 0);
  sparse_file(dir / "b", 100 * mib + 8192, head, 0, 0);
  const auto files = entries_of({dir / "a", dir / "b"});
  ASSERT_EQ(files[0].size, files[1].size);
  const auto da = digest_file(files[0], DigestMode::sampled), db = digest_file(files[1], DigestMode::sampled);
  ASSERT_TRUE(da && db);
  EXPECT_NE(da->digest, db->digest);
  EXPECT_EQ(da->identity.length, 100 * mib);
  EXPECT_TRUE(find_duplicates(files, dir.path()).empty());
}

TEST(Duplicates, HardLinksAreNeverDuplicatesOfEachOther) {
  TempDir dir;
  const std::string a = random_bytes(80000, 8);
  auto files = make_files(dir, {{"a", a}});
  ASSERT_EQ(::link((dir / "a").c_str(), (dir / "a-link").c_str()), 0);
  files.push_back(entry_of(dir / "a-link"));
  EXPECT_TRUE(find_duplicates(files, dir.path()).empty());

  // With a true copy, the group holds one path of the linked file and the copy.
  write_file(dir / "copy", a);
  set_mtime(dir / "copy", 1700000000);
  files.push_back(entry_of(dir / "copy"));
  EXPECT_EQ(find_duplicates(files, dir.path()), (Groups{{dir / "a", dir / "copy"}}));
}

TEST(Duplicates, FilesChangedSinceTheScanDropOut) {
  TempDir dir;
  const std::string a = random_bytes(70000, 9);
  const auto files = make_files(dir, {{"grown", a}, {"touched", a}, {"kept", a}, {"kept2", a}});
  write_at(dir / "grown", 70000, std::string(8192, 'x'));  // grows after the scan
  set_mtime(dir / "touched", 1650000000);                  // content equal, time differs
  EXPECT_EQ(find_duplicates(files, dir.path()), (Groups{{dir / "kept", dir / "kept2"}}));
}

TEST(Duplicates, ReplacedFileIsNotTheOneFirstHashed) {
  TempDir dir;
  const std::string a = random_bytes(70000, 10);
  const auto files = make_files(dir, {{"a", a}});
  const auto head = digest_file(files[0], DigestMode::head);
  ASSERT_TRUE(head);
  // The same bytes and time at the path, but another inode.
  write_file(dir / "new", a);
  set_mtime(dir / "new", files[0].modified);
  ASSERT_EQ(::rename((dir / "new").c_str(), (dir / "a").c_str()), 0);
  EXPECT_TRUE(digest_file(files[0], DigestMode::head).has_value());
  EXPECT_FALSE(digest_file(files[0], DigestMode::whole, head->identity).has_value());
}

TEST(Duplicates, OnlyRegularFilesAreOpenedAndLinksAreNotFollowed) {
  TempDir dir;
  const std::string a = random_bytes(70000, 11);
  const auto files = make_files(dir, {{"fifo", a}, {"link", a}, {"real", a}, {"real2", a}});
  // After the scan, a FIFO and a link take the places of two candidates. Opening
  // the FIFO for reading would block without a writer.
  ::unlink((dir / "fifo").c_str());
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  ::unlink((dir / "link").c_str());
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(find_duplicates(files, dir.path()), (Groups{{dir / "real", dir / "real2"}}));
}

TEST(DuplicateOrder, WhichCopyStays) {
  struct Case {
    std::vector<FileEntry> members;  // in scan order
    const char* stays;
  } cases[] = {
      {{{"/h/Downloads/report.pdf", 1, 10}, {"/h/Documents/report.pdf", 1, 20}}, "/h/Documents/report.pdf"},
      {{{"/h/x/downloads/deep/r.pdf", 1, 10}, {"/h/y/r.pdf", 1, 20}}, "/h/y/r.pdf"},
      {{{"/h/report copy.pdf", 1, 10}, {"/h/report.pdf", 1, 20}}, "/h/report.pdf"},
      {{{"/h/Untitled/a.pdf", 1, 10}, {"/h/zzzzzzzz/a.pdf", 1, 20}}, "/h/zzzzzzzz/a.pdf"},
      {{{"/h/a (1).pdf", 1, 10}, {"/h/longer-name.pdf", 1, 20}}, "/h/longer-name.pdf"},
      {{{"/h/new.pdf", 1, 20}, {"/h/old.pdf", 1, 10}}, "/h/old.pdf"},
      {{{"/h/longer.pdf", 1, 10}, {"/h/short.pdf", 1, 10}}, "/h/short.pdf"},
      {{{"/h/a.pdf", 1, 10}, {"/h/b.pdf", 1, 10}}, "/h/a.pdf"},
      {{{"/h/real-time.pdf", 1, 5}, {"/h/unknown.pdf", 1, 0}}, "/h/unknown.pdf"},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<FileEntry>> groups{c.members};
    order_duplicate_groups(groups);
    EXPECT_EQ(groups[0][0].path, c.stays);
  }
}

TEST(DuplicateOrder, GroupsByWastedBytesThenSizeThenPath) {
  const auto group = [](const std::string& first, uint64_t size, size_t n) {
    std::vector<FileEntry> g;
    for (size_t i = 0; i < n; ++i) g.push_back({first + std::to_string(i), size, 1});
    return g;
  };
  std::vector<std::vector<FileEntry>> groups{
      group("/b", 1500000, 2),  // 1,500,000 wasted
      group("/z", 100000, 3),   // 200,000 wasted
      group("/y", 200000, 2),   // 200,000 wasted, bigger files
      group("/a", 1000000, 3),  // 2,000,000 wasted
      group("/x", 100000, 3),   // ties with /z: the first path decides
  };
  order_duplicate_groups(groups);
  std::vector<std::string> firsts;
  for (const auto& g : groups) firsts.push_back(g[0].path);
  EXPECT_EQ(firsts, (std::vector<std::string>{"/a0", "/b0", "/y0", "/x0", "/z0"}));
}

TEST(Duplicates, CancelledBeforeTheCheckSkipsEveryGroup) {
  TempDir dir;
  const std::string a = random_bytes(70000, 12);
  const auto files = make_files(dir, {{"a", a}, {"b", a}, {"c", random_bytes(80000, 1)}, {"d", a}});
  ScanProgress p;
  p.cancel = true;
  EXPECT_TRUE(find_duplicates(files, dir.path(), "", &p).empty());
  EXPECT_EQ(p.dup_done.load(), 0u);
  EXPECT_EQ(p.dup_total.load(), 0u);  // not even the lengths were read
}

TEST(Duplicates, ConcurrentCancelDuringTheCheck) {
  // 64 pairs of 60 MiB sparse files, each pair a size of its own: far more work
  // than can finish before the cancel lands.
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 64; ++i) {
    const std::string head = random_bytes(128 * 1024 + 4096 * static_cast<size_t>(i), static_cast<uint32_t>(100 + i));
    for (const char* side : {"a", "b"}) {
      const std::string path = dir / ("p" + std::to_string(i) + side);
      sparse_file(path, (60ull << 20) + 4096 * static_cast<uint64_t>(i), head, 0, 0);
      paths.push_back(path);
    }
  }
  const auto files = entries_of(paths);
  ScanProgress p;
  std::thread canceller([&] {
    while (p.dup_done.load() == 0) std::this_thread::yield();
    p.cancel = true;
  });
  const Groups got = find_duplicates(files, dir.path(), "", &p);
  canceller.join();
  EXPECT_EQ(p.dup_total.load(), 128u);
  EXPECT_LT(p.dup_done.load(), 128u);
  EXPECT_LT(got.size(), 64u);
  for (const auto& g : got) {  // what was found before the cancel is still right
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0].substr(0, g[0].size() - 1), g[1].substr(0, g[1].size() - 1));
  }
}
