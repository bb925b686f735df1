/*
 * Checks where each platform puts its data and cache folders, what home_dir does with an empty
 * HOME, and how times become unsigned seconds. Environment variables are changed for one scope at
 * a time, so the expected paths do not depend on the machine.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/env.hpp"
#include "core/base/system.hpp"
#include "src/platform/platform.hpp"

using namespace sk;
using sk::testing::ScopedEnv;

namespace {}  // namespace

TEST(AppDirs, MacUsesLibraryFolders) {
  ScopedEnv home("HOME", "/Users/meg");
  auto mac = make_mac_platform("app.example.x");
  EXPECT_EQ(mac->app_data_dir(), "/Users/meg/Library/Application Support/app.example.x");
  EXPECT_EQ(mac->app_cache_dir(), "/Users/meg/Library/Caches/app.example.x");
}

TEST(AppDirs, LinuxFollowsXdgWithDefaults) {
  ScopedEnv home("HOME", "/home/meg");
  // Made before the XDG variables change, yet it answers by each change, so the folders must be
  // worked out at the call.
  auto linux_platform = make_linux_platform("app.example.x");
  {
    // Unset and empty both lead to the default below HOME.
    ScopedEnv data("XDG_DATA_HOME", std::nullopt), cache("XDG_CACHE_HOME", "");
    EXPECT_EQ(linux_platform->app_data_dir(), "/home/meg/.local/share/app.example.x");
    EXPECT_EQ(linux_platform->app_cache_dir(), "/home/meg/.cache/app.example.x");
  }
  {
    // A relative value is ignored, as the base-directory rules say.
    ScopedEnv data("XDG_DATA_HOME", "/x/data"), cache("XDG_CACHE_HOME", "rel");
    EXPECT_EQ(linux_platform->app_data_dir(), "/x/data/app.example.x");
    EXPECT_EQ(linux_platform->app_cache_dir(), "/home/meg/.cache/app.example.x");
  }
}

TEST(HomeDir, EmptyHomeFallsBackToUserDatabase) {
  ScopedEnv home("HOME", "");
  const std::string h = home_dir();
  EXPECT_FALSE(h.empty());
  EXPECT_EQ(h[0], '/');
}

TEST(Clock, BeforeEpochIsZero) {
  // A negative time must become 0 and not wrap to a huge unsigned number.
  EXPECT_EQ(unix_seconds(timespec{-5, 0}), 0u);
  EXPECT_EQ(unix_seconds(timespec{1700000000, 999}), 1700000000u);
  EXPECT_GT(now_unix(), 1700000000u);
}
