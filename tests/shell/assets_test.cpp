/*
 * Checks the table of files built into the program against the UI files on disk. Paths are looked
 * up with find, and decode turns an entry's stored stream back into the file's bytes. The tests
 * cover the set of paths, their content types, the sharing of streams between equal files, exact
 * lookup, and failure on a damaged stream or a wrong size.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/base/error.hpp"
#include "shell/assets.hpp"
#include "tests/support/files.hpp"

using namespace sk;
using namespace sk::shell;
using sk::testing::read_file;

TEST(Assets, EveryEntryDecodesToItsFile) {
  const AssetTable& table = builtin_assets();
  const std::set<std::string> want = {"/index.html",
                                      "/assets/index-CpRCRGic.js",
                                      "/assets/index-CHCiE9tj.css",
                                      "/logo.svg",
                                      "/favicon.svg",
                                      "/mascot.svg",
                                      "/logo.png"};
  std::set<std::string> got;
  for (const AssetEntry& e : table) {
    got.insert(e.path);
    // Entry paths start with a slash, so they can be appended directly to the directory.
    const std::string file = read_file(std::string(SWEEPKIN_UI_DIST) + e.path);
    // An empty result would mean the reference file was not read, and comparing against it would
    // say nothing about the entry.
    ASSERT_FALSE(file.empty()) << e.path;
    EXPECT_EQ(decode(e), file) << e.path;
  }
  // Equality works both ways: a file added to the table without being listed here fails just like
  // one that is gone.
  EXPECT_EQ(got, want);
}

TEST(Assets, ContentTypesFollowTheKind) {
  const AssetTable& t = builtin_assets();
  const std::pair<const char*, const char*> cases[] = {{"/index.html", "text/html"},
                                                       {"/assets/index-CpRCRGic.js", "text/javascript"},
                                                       {"/assets/index-CHCiE9tj.css", "text/css"},
                                                       {"/logo.svg", "image/svg+xml"},
                                                       {"/logo.png", "image/png"}};
  for (auto [path, mime] : cases) {
    const AssetEntry* e = t.find(path);
    ASSERT_NE(e, nullptr) << path;
    EXPECT_STREQ(e->mime, mime) << path;
  }
}

TEST(Assets, IdenticalFilesShareOneStream) {
  const AssetTable& t = builtin_assets();
  const AssetEntry* logo = t.find("/logo.svg");
  const AssetEntry* favicon = t.find("/favicon.svg");
  ASSERT_TRUE(logo && favicon);
  // Compares addresses, not contents: the two entries must point at the same stored bytes.
  EXPECT_EQ(logo->stream, favicon->stream);
  EXPECT_EQ(decode(*logo), decode(*favicon));
  // Different files keep their own streams.
  EXPECT_NE(t.find("/mascot.svg")->stream, logo->stream);
}

TEST(Assets, LookupIsExact) {
  const AssetTable& t = builtin_assets();
  // Lookup does no tidying: no index page for "/", no case folding, and no resolving of "..", so
  // such paths are simply not found.
  for (const char* path : {"", "/", "index.html", "/index.html/", "/INDEX.HTML", "/index.htm", "/../index.html",
                           "/assets/", "/missing.png"})
    EXPECT_EQ(t.find(path), nullptr) << path;
}

TEST(Assets, DamagedStreamFailsInsteadOfServingGarbage) {
  const AssetEntry* real = builtin_assets().find("/index.html");
  ASSERT_NE(real, nullptr);
  std::string stream(reinterpret_cast<const char*>(real->stream), real->stream_size);
  // Builds an entry over the given bytes with a claimed decoded size. The entry only points into
  // s, which lives until decode returns.
  const auto decode_with = [&](const std::string& s, size_t size) {
    const AssetEntry e{"/index.html", "text/html", reinterpret_cast<const unsigned char*>(s.data()), s.size(), size};
    return decode(e);
  };
  EXPECT_THROW(decode_with(stream.substr(0, stream.size() / 2), real->size), Failure);
  EXPECT_THROW(decode_with(stream, real->size - 1), Failure);  // longer than the table says
  EXPECT_THROW(decode_with(stream, real->size + 1), Failure);  // shorter than the table says
  // The untouched stream with its true size decodes through the same helper, so the failures above
  // come from the changes alone.
  EXPECT_EQ(decode_with(stream, real->size).size(), real->size);
}
