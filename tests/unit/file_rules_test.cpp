/*
 * Tables of inputs and expected answers check how files and folders are judged: which names are
 * junk, what reason goes with a folder to delete, and which files may be organized. The paths are
 * never created on disk, so the answers have to come from their text. Underneath lies comparison
 * by whole components, where `/r//a` equals `/r/a` but `/rx` is not under `/r`. next_organize_file
 * combines these rules, walking a list from a position the caller holds and passing over what
 * fails one of them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/analyze/file_rules.hpp"
#include "core/base/paths.hpp"

using namespace sk;

TEST(JunkReason, NamesMatchExactly) {
  // A Mac's Finder remakes its view settings; elsewhere they are a copied leftover.
  EXPECT_STREQ(junk_reason(".DS_Store", kMacFacts), "Finder view settings, recreated automatically");
  EXPECT_STREQ(junk_reason(".DS_Store", kLinuxFacts), "Folder view settings left by macOS, not used here");
  // The loop below passes no facts, so the first row also ties the default facts to the wording
  // for kLinuxFacts.
  const char* settings = junk_reason(".DS_Store", kLinuxFacts);
  const char* windows = "Windows thumbnail cache";
  const char* fork = "macOS resource-fork leftover";
  const char* download = "Unfinished or temporary download";
  // Case counts in whole names and in endings. The `._` prefix wins over an ending, so `._a.tmp`
  // is a resource fork and not a download. An ending may be the whole name, as in `.part`, but
  // `a.partial` goes on past it and is not junk.
  struct Case {
    const char* name;
    const char* reason;  // nullptr: not junk
  } cases[] = {
      {".DS_Store", settings},
      {".ds_store", nullptr},
      {"Thumbs.db", windows},
      {"thumbs.db", nullptr},
      {"desktop.ini", windows},
      {"Desktop.ini", nullptr},
      {"._", fork},
      {"._a.tmp", fork},
      {"._photo.jpg", fork},
      {"a.part", download},
      {".part", download},
      {"a.PART", nullptr},
      {"a.partial", nullptr},
      {"x.tmp", download},
      {"y.crdownload", download},
      {"notes.txt", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const char* got = junk_reason(c.name);
    if (c.reason == nullptr)
      EXPECT_EQ(got, nullptr) << c.name;
    else
      EXPECT_STREQ(got, c.reason) << c.name;
  }
}

TEST(DirItem, ReasonByKindAndName) {
  // A known name picks its own reason, matched by case; otherwise the kind decides. `DerivedData`
  // gets the Xcode text, while `deriveddata` falls back to the general one for caches.
  struct Case {
    DirKind kind;
    const char* name;
    const char* reason;
  } cases[] = {
      {DirKind::cache, "DerivedData", "Xcode build cache \xE2\x80\x94 Xcode rebuilds it"},
      {DirKind::cache, "deriveddata", "Cache \xE2\x80\x94 the app recreates it when needed"},
      {DirKind::build_output, "node_modules", "npm packages \xE2\x80\x94 `npm install` brings them back"},
      {DirKind::build_output, "target", "Build output \xE2\x80\x94 rebuilt on the next build"},
  };
  for (const auto& c : cases) {
    const DirEntry d{std::string("/p/") + c.name, 5000000, 12, c.kind};
    const DeleteItem item = dir_item(d, c.name, "g");
    EXPECT_EQ(item.path, d.path);
    EXPECT_EQ(item.size, 5000000u);
    EXPECT_EQ(item.files, 12u);
    EXPECT_EQ(item.group, "g");
    EXPECT_EQ(item.reason, c.reason) << c.name;
  }
}

TEST(LooseInRoot, OnlyGenericFoldersBetweenRootAndFile) {
  // One other folder on the way is enough to say no, such as `Old` inside `Untitled Folder 3`.
  // Generic words may be followed by a number or `With Items`, but `Untitled` alone does not
  // count. The root itself is loose.
  struct Case {
    const char* root;
    const char* path;
    bool loose;
  } cases[] = {
      {"/r", "/r/a.txt", true},
      {"/r/", "//r//a.txt", true},
      {"/r", "/r", true},
      {"/r", "/r/Untitled Folder 3/a.txt", true},
      {"/r", "/r/New Folder With Items/untitled folder/a.txt", true},
      {"/r", "/r/Untitled Folder 3/Old/a.txt", false},
      {"/r", "/r/Projects/a.txt", false},
      {"/r", "/rx/a.txt", false},
      {"/r", "/elsewhere/a.txt", false},
      {"/r", "/r/ADSIZ KLAS\xC3\x96R/a.txt", false},  // "adsiz": upper-case I is not dotless ı
      {"/r", "/r/Adsız Klasör 2/a.txt", true},
      {"/r", "/r/YENİ KLASÖR/a.txt", false},  // İ lower-cases to i + combining dot
      {"/r", "/r/Neuer Ordner/Nouveau dossier/Nuova cartella/a", true},
      {"/r", "/r/yeni klas\xC3\xB6r/untitled folder \xff/a.txt", true},  // read as text, bad bytes replaced
      {"/r", "/r/\xC3\x9Cntitled folder/a.txt", false},
      {"/r", "/r/Untitled/a.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loose_in_root(c.root, c.path), c.loose) << c.path;
}

TEST(SortableFile, HiddenIconAndDesktopIniAreNot) {
  // `Desktop.INI` is refused whatever its case, unlike in junk_reason. A name starting with `Icon`
  // and a carriage return is refused even with more behind it, while plain `Icon` passes.
  struct Case {
    const char* path;
    bool sortable;
  } cases[] = {
      {"/r/a.txt", true},        {"/r/.hidden", false},        {"/r/.folder/a.txt", false},
      {"/r/Icon\r", false},      {"/r/Icon\rx", false},        {"/r/Icon", true},
      {"/r/Desktop.INI", false}, {"/r/desktop.ini.txt", true}, {"/other/a.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sortable_file("/r", c.path), c.sortable) << c.path;
  // Hidden folders above the root do not count.
  EXPECT_TRUE(is_sortable_file("/home/.x/r", "/home/.x/r/a.txt"));
}

TEST(OrganizeIterators, WhatEachYields) {
  const std::vector<FileEntry> files{
      {"/r/a.jpg", 1, 1},          // sortable
      {"/r/.DS_Store", 1, 1},      // junk name and hidden
      {"/r/b.part", 1, 1},         // junk name
      {"/r/dup.jpg", 1, 1},        // a duplicate copy
      {"/r/Project/c.txt", 1, 1},  // not loose
      {"/r/bad\xFF.txt", 1, 1},    // cannot travel as text
      {"/x/d.txt", 1, 1},          // under no root
  };
  const std::vector<std::string> roots{"/r"};
  PathSet junk, dups;
  junk.insert("/r/b.part");
  junk.insert("/r/.DS_Store");
  dups.insert("/r//dup.jpg/");
  std::vector<std::string> organize;
  // The walk keeps its place in pos: each call must move it past the file it returns, or this loop
  // would not end. Null means no file is left.
  for (size_t pos = 0; const FileEntry* f = next_organize_file(files, junk, dups, roots, pos);)
    organize.push_back(f->path);
  EXPECT_EQ(organize, (std::vector<std::string>{"/r/a.jpg"}));

  size_t pos = 0;
  EXPECT_EQ(next_organize_file(files, junk, dups, {}, pos), nullptr);
}

TEST(PathSet, ComparesComponentByComponent) {
  // Extra slashes and an inner or trailing `.` vanish, but a leading `.` stays, so `./a` and `a`
  // differ. `..` is not dropped the way `.` is: `/a/..` does not match `/a`.
  struct Case {
    const char* stored;
    const char* asked;
    bool found;
  } cases[] = {
      {"/a/b", "/a/b", true}, {"/a//b/", "/a/b", true}, {"/a/./b", "//a/b//", true}, {"/a/b/.", "/a/b", true},
      {"./a", "./a", true},   {"./a", "a", false},      {"a/./b", "a/b", true},      {"/a/b", "/a/bc", false},
      {"/", "//", true},      {"/a/..", "/a", false},
  };
  for (const auto& c : cases) {
    PathSet set;
    set.insert(c.stored);
    EXPECT_EQ(set.contains(c.asked), c.found) << c.stored << " / " << c.asked;
    // With the sides swapped, a set that normalized only what is stored, or only what is asked,
    // would fail.
    PathSet reverse;
    reverse.insert(c.asked);
    EXPECT_EQ(reverse.contains(c.stored), c.found) << c.asked << " / " << c.stored;
  }
  EXPECT_FALSE(PathSet().contains("/a"));
}

// Whether a path lies under a root, and what is left of it, must not depend on
// how either is written: the answer is checked against whole component lists.
TEST(SkipRoot, AgreesWithComponentLists) {
  const char* roots[] = {
      "/",  "/r", "/r/Desktop", "/r/Desktop/", "/r/Desktop/.", "/r//Desktop", "/r/./Desktop", "//", ".", "r", "./r",
      "r/", ""};
  const char* paths[] = {
      "/r/Desktop/a.txt",
      "/r/Desktop",
      "/r/Desktop/",
      "/r/Desktops/a",
      "/r/Desk",
      "/r/DesktopX",
      "/r//Desktop/a",
      "/r/./Desktop/a",
      "//r/Desktop//a",
      "/r/Desktop/./a",
      "/r/Desktop/.",
      "/r/Desktop/..",
      "/r/.Desktop/a",
      "/r/../r/a",
      "/rr/Desktop/a",
      "/",
      "//",
      "",
      ".",
      "./r/a",
      "r/a",
      "r",
      "../r/a",
      "/r",
      "/x/r/Desktop/a",
  };
  for (const char* root : roots)
    for (const char* path : paths) {
      const auto root_parts = path_components(root);
      const auto path_parts = path_components(path);
      // The length is tested first because std::equal reads as many parts from the path as the
      // root has: for root `/r/Desktop` and path `/r` it would run past the end.
      const bool under = root_parts.size() <= path_parts.size() &&
                         std::equal(root_parts.begin(), root_parts.end(), path_parts.begin());
      Components c(path);
      // On success c stands just behind the root, ready to yield the rest. A wrong answer ends the
      // test, since the position would then mean nothing.
      ASSERT_EQ(skip_root(c, root), under) << root << " / " << path;
      if (!under) continue;
      std::vector<std::string_view> rest;
      for (std::string_view part; c.next(part);) rest.push_back(part);
      EXPECT_EQ(rest, std::vector<std::string_view>(path_parts.begin() + root_parts.size(), path_parts.end()))
          << root << " / " << path;
    }
}
