/*
 * Checks that a path counts as inside the scanned folder by its text alone, component by
 * component, against the root set in AppState, with nothing inside until a root is set.
 */
#include <gtest/gtest.h>

#include "src/scan/scan_root.hpp"

using namespace sk;

TEST(ScanRootGuard, TextualComponentCheck) {
  AppState state;
  EXPECT_FALSE(is_within_scan_root(state, "/Users/a/Docs/x")) << "no scan yet";
  state.scan_root.set("/Users/a/Docs");
  // Docs/x/.. is refused although it resolves to Docs itself: a ".." component fails, while "..x"
  // is an ordinary name.
  struct Case {
    const char* path;
    bool inside;
  } cases[] = {
      {"/Users/a/Docs", true},
      {"/Users/a/Docs/", true},
      {"/Users/a/Docs/x", true},
      {"/Users/a//Docs///x", true},
      {"/Users/a/Docs2/x", false},
      {"/Users/a/docs/x", false},
      {"/Users/a/Docs/../b", false},
      {"/Users/a/Docs/x/..", false},
      {"/Users/a/Docs/..x", true},
      {"/Users/a", false},
      {"", false},
      {"Users/a/Docs/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_within_scan_root(state, c.path), c.inside) << c.path;
}

TEST(ScanRootGuard, RelativeRootNeverMatches) {
  AppState state;
  state.scan_root.set("docs");
  EXPECT_FALSE(is_within_scan_root(state, "docs/-rf"));
}
