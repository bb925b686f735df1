/*
 * Checks, repairs, decodes and case-maps UTF-8 text. One function, utf8_sequence, judges what is
 * valid: the validity check and the lossy copy both step through the bytes by its lengths. The
 * Unicode case functions pass their input through that lossy copy, so ICU gets well-formed text,
 * and lower-casing skips ICU when the text is all ASCII. Decoding checks nothing itself, so its
 * input must already be valid and its index must stand on the first byte of a character.
 */
#include "core/base/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace sk {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid;
// `bad` receives the length of the maximal invalid subpart in that case.
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong two-byte forms, and F5 upwards would pass U+10FFFF, so
  // these fall through to the last branch along with stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // The narrowed ranges shut out overlong forms after E0 and F0, surrogates after ED, and code
    // points above U+10FFFF after F4.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The first continuation byte has the narrowed range; the rest are 80..BF.
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char t = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) return 0;
    // For E2 82 41 this leaves 2 when the 41 fails, so the lossy copy writes one U+FFFD for the
    // first two bytes and reads the 41 afresh.
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  size_t i = 0, bad = 0;
  while (i < s.size()) {
    // Eight plain ASCII bytes at once: most paths are nothing else.
    uint64_t word;
    // Copied with memcpy because the address may be unaligned. The mask tests the top bit of each
    // byte, so byte order does not matter.
    if (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = utf8_sequence(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0, bad = 0;
  while (i < s.size()) {
    const size_t n = utf8_sequence(s, i, bad);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

namespace {

using IcuCaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Runs one of ICU's full case mappings; a failure leaves the text as it was.
std::string icu_case(const std::string& src, IcuCaseMapping mapping) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return src;
  // One character can grow to three (U+0390 upper-cases to three code points).
  std::string out(src.size() * 3 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU functions return at once when handed a failed status, so the second attempt needs it
    // cleared.
    status = U_ZERO_ERROR;
    const int32_t n = mapping(map.get(), out.data(), static_cast<int32_t>(out.size()), src.data(),
                              static_cast<int32_t>(src.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the full length it needs, so the second attempt has room for the
      // result and a terminator.
      out.assign(static_cast<size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return src;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return src;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  const std::string src = lossy_utf8(text);
  bool ascii = true;
  for (unsigned char c : src) ascii = ascii && c < 0x80;
  if (ascii) return ascii_lower(src);
  return icu_case(src, ucasemap_utf8ToLower);
}

std::string unicode_upper(std::string_view text) { return icu_case(lossy_utf8(text), ucasemap_utf8ToUpper); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string lower_text(std::string_view text) {
  // The first non-ASCII byte sends the whole text to ICU, because its case rules can depend on
  // neighbouring characters.
  for (unsigned char c : text)
    if (c >= 0x80) return unicode_lower(text);
  return ascii_lower(text);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

char32_t decode_utf8(std::string_view s, size_t i, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  const char32_t c = b(i);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  if (c < 0xE0) {
    len = 2;
    return ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
  }
  if (c < 0xF0) {
    len = 3;
    // E2 82 AC gives 0x2000 + 0x80 + 0x2C, which is U+20AC.
    return ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
  }
  len = 4;
  return ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> words) {
  // An empty word matches any text; an empty list matches none.
  for (std::string_view w : words)
    if (s.starts_with(w)) return true;
  return false;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (s.find(w) != std::string_view::npos) return true;
  return false;
}

}  // namespace sk
