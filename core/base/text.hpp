#pragma once
// Text helpers: names from paths become text, lower-casing for matching.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace sk {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid subpart replaced by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Full Unicode lower-casing (context-sensitive, locale-independent) of UTF-8 text;
// invalid input is made lossy first.
std::string unicode_lower(std::string_view text);

// Full Unicode upper-casing (locale-independent) of UTF-8 text; invalid input is
// made lossy first.
std::string unicode_upper(std::string_view text);

// Lower-cases A-Z only; every other byte is kept.
std::string ascii_lower(std::string_view text);

// Equal ignoring ASCII case: same byte length, A-Z equal to a-z, other bytes exact.
bool ascii_iequal(std::string_view a, std::string_view b);

// Lower-cases valid UTF-8 text for matching: ASCII text byte by byte, any other
// text in full Unicode.
std::string lower_text(std::string_view text);

// A control character: C0, DEL or C1.
bool is_control(char32_t c);

// The code point at s[i] of text that is valid UTF-8, and its length in bytes.
char32_t decode_utf8(std::string_view s, size_t i, size_t& len);

// Whether the text starts with, or holds, one of the words.
bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> words);
bool contains_any(std::string_view s, std::initializer_list<std::string_view> words);

}  // namespace sk
