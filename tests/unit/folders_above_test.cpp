// A path and the folders above it, in normal form, as the plan check climbs them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/base/paths.hpp"
#include "core/cleanup/folders_above.hpp"

using namespace sk;

namespace {

std::set<std::string> sorted(const std::unordered_set<std::string>& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(FoldersAbove, ThePathAndEveryFolderAboveInNormalForm) {
  struct Case {
    std::vector<std::string> paths;  // added one after the other
    std::set<std::string> with_path, folders_only;
  };
  const std::vector<Case> cases = {
      {{"/a/b/c"}, {"/a/b/c", "/a/b", "/a", "/"}, {"/a/b", "/a", "/"}},
      {{"//a//b/./c/"}, {"/a/b/c", "/a/b", "/a", "/"}, {"/a/b", "/a", "/"}},
      {{"/"}, {"/"}, {}},
      {{"/a"}, {"/a", "/"}, {"/"}},
      {{"a/b"}, {"a/b", "a"}, {"a"}},
      {{""}, {}, {}},
      // A second path stops climbing at a folder already there; nothing above it is missing.
      {{"/a/b/c", "/a/b/d", "/a/x"}, {"/a/b/c", "/a/b/d", "/a/x", "/a/b", "/a", "/"}, {"/a/b", "/a", "/"}},
      // A folder that came as a path of its own still brings the folders above it.
      {{"/a/b", "/a/b/c/d"}, {"/a/b", "/a/b/c/d", "/a/b/c", "/a", "/"}, {"/a/b/c", "/a/b", "/a", "/"}},
  };
  for (const auto& c : cases) {
    std::unordered_set<std::string> with_path, folders_only;
    for (const auto& p : c.paths) {
      add_path_and_above(with_path, p);
      add_folders_above(folders_only, p);
    }
    EXPECT_EQ(sorted(with_path), c.with_path) << c.paths.back();
    EXPECT_EQ(sorted(folders_only), c.folders_only) << c.paths.back();
  }
}

TEST(FoldersAbove, UpOneAndTheClimbFromTheTop) {
  const std::vector<std::pair<std::string, std::string>> up = {{"/a/b", "/a"}, {"/a", "/"}, {"a/b", "a"}};
  for (const auto& [from, to] : up) {
    std::string at = from;
    EXPECT_TRUE(up_one(at)) << from;
    EXPECT_EQ(at, to) << from;
  }
  for (std::string none : {"/", "a", ""}) EXPECT_FALSE(up_one(none)) << none;

  // From the top down, the path itself left out, stopping at the first the visit takes.
  std::vector<std::string> seen;
  EXPECT_FALSE(any_folder_above(path_components("/a//b/c"), [&](const std::string& f) {
    seen.push_back(f);
    return false;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"/", "/a", "/a/b"}));
  std::string stopped_at;
  EXPECT_TRUE(any_folder_above(path_components("/a/b/c/d"), [&](const std::string& f) {
    stopped_at = f;
    return f == "/a" || f == "/a/b";
  }));
  EXPECT_EQ(stopped_at, "/a");
}
