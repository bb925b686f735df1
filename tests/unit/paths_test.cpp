/*
 * Pins down the textual path functions with tables of inputs and wanted results. Splitting into
 * components comes first, and the later tables for comparing, prefixes, names and keys expect
 * results that agree with that split: repeated slashes, a trailing slash and inner "." parts make
 * no difference, while ".." is kept as it is. The last tests cover C strings with embedded NULs
 * and the text of system errors.
 */
#include <gtest/gtest.h>

#include "core/base/error.hpp"
#include "core/base/paths.hpp"

using namespace sk;

namespace {
// Copies the components into strings so that a failed comparison prints them and the table can
// hold plain literals.
std::vector<std::string> comps(std::string_view p) {
  std::vector<std::string> out;
  for (auto c : path_components(p)) out.emplace_back(c);
  return out;
}
}  // namespace

TEST(PathComponents, FollowPosixRules) {
  struct Case {
    const char* path;
    std::vector<std::string> want;
  } cases[] = {
      {"/", {"/"}},
      {"", {}},
      {"//a///b//", {"/", "a", "b"}},
      {"/a/./b/.", {"/", "a", "b"}},
      {"./a/b", {".", "a", "b"}},
      {"././a", {".", "a"}},
      {"a/../b", {"a", "..", "b"}},
      {"../x", {"..", "x"}},
      {"relative", {"relative"}},
      {".", {"."}},
  };
  for (const auto& c : cases) EXPECT_EQ(comps(c.path), c.want) << c.path;
}

TEST(PathComponents, TextsReplaceInvalidUtf8) {
  // The literal is split after \xff because a hex escape takes in every hex digit that follows,
  // and "c" is one.
  const auto t = path_component_texts(
      "/a/b\xff"
      "c");
  ASSERT_EQ(t.size(), 3u);
  // The invalid byte becomes U+FFFD, three bytes in UTF-8, and the "c" after it survives.
  EXPECT_EQ(t[2],
            "b\xEF\xBF\xBD"
            "c");
}

TEST(PathCompare, ComponentWise) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"/a/b", "/a//b/", 0},  {"/a/./b", "/a/b", 0},
      {"/a/b", "/a/b/c", -1}, {"/a/b c", "/a/b/c", 1},  // ' ' sorts after end of component, not before '/'
      {"/a/B", "/a/b", -1},   {"/a/bc", "/a/b", 1},
      {"/a-b", "/a/b", 1},  // '-' < '/' bytewise, but components compare "a-b" with "a"
      {"rel", "/rel", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign; for equal paths -0 is still 0.
    EXPECT_EQ(path_compare(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(PathPrefix, WholeComponentsOnly) {
  struct Case {
    const char* path;
    const char* root;
    bool starts;
    bool inside;
  } cases[] = {
      {"/Users/a/Docs/x", "/Users/a/Docs", true, true},
      {"/Users/a/Docs", "/Users/a/Docs/", true, false},
      {"/Users/a/Docs2/x", "/Users/a/Docs", false, false},
      {"/Users/a//Docs///x/", "/Users/a/Docs", true, true},
      {"/x", "/", true, true},
      {"/", "/", true, false},
      {"Docs/x", "/Docs", false, false},
  };
  // A path starts with its own root but is not strictly inside it, so the two answers differ
  // exactly where path and root are equal.
  for (const auto& c : cases) {
    EXPECT_EQ(path_starts_with(c.path, c.root), c.starts) << c.path << " in " << c.root;
    EXPECT_EQ(path_strictly_inside(c.path, c.root), c.inside) << c.path << " in " << c.root;
  }
  // The trailing slash of the root adds no component, which leaves "a" and "b".
  const auto below = path_below("/r/a/b", "/r/");
  ASSERT_TRUE(below);
  EXPECT_EQ(below->size(), 2u);
}

TEST(PathHelpers, NameParentJoinAndDotDot) {
  struct Case {
    const char* path;
    const char* name;
    const char* parent;
  } cases[] = {
      {"/a/b.txt", "b.txt", "/a"}, {"/a/b/", "b", "/a"},  {"/a", "a", "/"},      {"/", "", ""},
      {"/a/..", "", "/a"},         {".", "", ""},         {"/a/b/.", "b", "/a"}, {"a", "a", ""},
      {"//a//b", "b", "/a"},       {"/a/.b", ".b", "/a"}, {"", "", ""},
  };
  // "/a/.." has no file name yet still has the parent "/a", whereas "/a/b/." counts as "b".
  for (const auto& c : cases) {
    EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
    EXPECT_EQ(path_parent(c.path), c.parent) << c.path;
  }
  EXPECT_EQ(path_join("/a", "b"), "/a/b");
  EXPECT_EQ(path_join("/a/", "b"), "/a/b");
  EXPECT_EQ(path_join("/", "b"), "/b");
  EXPECT_TRUE(has_parent_component("/a/../b"));
  EXPECT_FALSE(has_parent_component("/a/..b/c"));
}

TEST(CPath, RefusesEmbeddedNul) {
  EXPECT_STREQ(c_path(std::string("/tmp/x")), "/tmp/x");
  // The explicit length 8 takes in the NUL and the "y"; without it the string would end at
  // "/tmp/x" and nothing would be refused.
  EXPECT_THROW(c_path(std::string("/tmp/x\0y", 8)), Failure);
}

TEST(OsError, DescriptionAndNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

TEST(PathKey, EqualPathsGiveEqualKeys) {
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/a/b", "/a/b"}, {"/a//b/", "/a/b"}, {"/a/./b/.", "/a/b"}, {"//", "/"}, {"/", "/"},
      {"./a", "./a"},   {"././a", "./a"},   {"a//b", "a/b"},      {".", "."},  {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_key(c.path), c.key) << c.path;
    // A path is normal exactly when its key is the same text, so "/a//b/" is not and "./a" is.
    EXPECT_EQ(path_is_normal(c.path), std::string(c.path) == c.key) << c.path;
  }
}
