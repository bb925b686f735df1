#include <gtest/gtest.h>

#include "core/base/text.hpp"

using namespace sk;

namespace {
const std::string R = "\xEF\xBF\xBD";  // U+FFFD
}

TEST(LossyUtf8, OneReplacementPerMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", R},
      {"a\x80\x80"
       "b",
       "a" + R + R + "b"},
      {"\xC3", R},      // truncated two-byte sequence
      {"\xE2\x82", R},  // truncated three-byte: one subpart
      {"\xE2\x82"
       "A",
       R + "A"},
      {"\xF0\x9F\x98", R},                       // truncated four-byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600
      {"\xC0\xAF", R + R},                       // overlong: C0 never starts a sequence
      {"\xE0\x80\xAF", R + R + R},               // E0 needs A0..BF next
      {"\xED\xA0\x80", R + R + R},               // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},       // above U+10FFFF
      {"\xF5\x80", R + R},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  // Plain ASCII is passed over eight bytes at a time: each case also starts at
  // every offset within such a stride, with plain text after it.
  for (const auto& c : cases)
    for (size_t pad = 0; pad <= 9; ++pad) {
      const std::string before(pad, 'p'), after = "-tail-of-plain-text";
      EXPECT_EQ(lossy_utf8(before + c.in + after), before + c.want + after) << pad;
      EXPECT_EQ(is_valid_utf8(before + c.in + after), c.in == c.want) << pad;
    }
}

TEST(UnicodeLower, FullMappingNotJustAscii) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"ABC def", "abc def"},
      {"ÄÖÜ", "äöü"},
      {"ADSIZ KLASÖR", "adsiz klasör"},
      {"İ", "i\xCC\x87"},  // dotted capital I lowers to i + combining dot (full mapping)
      {"ΟΔΟΣ", "οδος"},    // final sigma in context
      {"Straße", "straße"},
      {"\xFF"
       "A",
       "\xEF\xBF\xBD"
       "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.want) << c.in;
}

TEST(AsciiCase, OnlyLettersAtoZFold) {
  EXPECT_EQ(ascii_lower("AbÇ"), "abÇ");
  EXPECT_TRUE(ascii_iequal("Documents", "DOCUMENTS"));
  EXPECT_FALSE(ascii_iequal("Ä", "ä"));
  EXPECT_FALSE(ascii_iequal("abc", "abcd"));
  EXPECT_FALSE(ascii_iequal("[", "{"));  // 0x5B vs 0x7B differ by the case bit but are no letters
}
