/*
 * Checks base64_encode against published vectors and against GLib's encoder on random data.
 */
#include "core/base/base64.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace sk;

TEST(Base64, KnownVectors) {
  // The test vectors of RFC 4648, section 10.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(base64_encode(in), want) << in;
  // High bytes and NULs use the standard alphabet's last two letters.
  EXPECT_EQ(base64_encode(std::string("\xfb\xff\xbf\x00", 4)), "+/+/AA==");
}

TEST(Base64, MatchesGlibOnRandomBytes) {
  std::mt19937 rng(11);
  // Lengths 57, 58 and 59 leave 0, 1 and 2 bytes over after whole groups of three.
  for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{57}, size_t{58}, size_t{59}, size_t{100000}}) {
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    gchar* want = g_base64_encode(reinterpret_cast<const guchar*>(data.data()), data.size());
    // EXPECT lets the loop go on to g_free; a failed ASSERT would return first and leak.
    EXPECT_EQ(base64_encode(data), want) << "size " << size;
    g_free(want);
  }
}
