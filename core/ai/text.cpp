/*
 * Works through UTF-8 text one code point at a time with ICU's macros, keeping byte offsets so
 * that pieces are cut between characters. ICU gives a negative code point for an ill-formed
 * sequence; it counts as neither space nor control, so trimming and splitting leave such bytes in
 * the text. without_controls() and one_line() walk with Scalars, a cursor whose skip methods
 * swallow the rest of a terminal sequence once its introducer has been read.
 */
#include "core/ai/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/base/text.hpp"

namespace sk::ai_text {
namespace {
bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c) != 0; }
// A decoding error (a negative code point) is no control character.
bool control(UChar32 c) { return c >= 0 && is_control(static_cast<char32_t>(c)); }

constexpr UChar32 kEsc = 0x1B;
constexpr UChar32 kBel = 0x07;
// The eight-bit forms of the introducers and of the string terminator.
constexpr UChar32 kCsi = 0x9B, kOsc = 0x9D, kDcs = 0x90, kSos = 0x98, kPm = 0x9E, kApc = 0x9F, kSt = 0x9C;

class Scalars {
 public:
  explicit Scalars(std::string_view s) : s_(s), n_(static_cast<int32_t>(s.size())) {}
  bool done() const { return i_ >= n_; }
  int32_t at() const { return i_; }
  // Neither this nor peek() checks for the end, so done() must be false before either is called.
  UChar32 next() {
    UChar32 c;
    U8_NEXT(s_.data(), i_, n_, c);
    return c;
  }
  UChar32 peek() const {
    int32_t j = i_;
    UChar32 c;
    U8_NEXT(s_.data(), j, n_, c);
    return c;
  }

  // A control sequence's parameters and intermediates, through its final byte.
  void skip_csi() {
    while (!done()) {
      const UChar32 c = peek();
      // The character is left unread, so an ESC or line break that cuts the sequence short is
      // still handled by the caller. An ill-formed byte is negative and ends it too.
      if (c < 0x20 || c > 0x7E) return;  // not part of one: it ends here, cut short
      next();
      if (c >= 0x40) return;
    }
  }
  // An operating-system command or other string, through BEL or the terminator.
  void skip_string() {
    while (!done()) {
      const UChar32 c = next();
      if (c == kBel || c == kSt) return;
      if (c == kEsc) {
        if (!done() && peek() == '\\') next();
        return;
      }
    }
  }

 private:
  std::string_view s_;
  int32_t n_;
  int32_t i_ = 0;
};
}  // namespace

std::string trim(std::string_view s) {
  int32_t begin = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (begin < n) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (!is_space(c)) break;
    begin = i;
  }
  int32_t end = n;
  // When the text is all white space, begin has reached n, this loop does not run and the result
  // is empty.
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(s.data(), begin, i, c);
    if (!is_space(c)) break;
    end = i;
  }
  return std::string(s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string first_scalars(std::string_view s, size_t count) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  // An ill-formed sequence counts as one, and i stops between characters, so the cut never splits
  // one.
  for (size_t k = 0; k < count && i < n; ++k) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
  }
  return std::string(s.substr(0, static_cast<size_t>(i)));
}

// The views point into the caller's text, which must outlive them. start is the offset of the open
// word, or -1 between words, so a run of spaces yields no empty piece.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  const auto n = static_cast<int32_t>(s.size());
  int32_t i = 0, start = -1;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    const bool space = is_space(c);
    if (space && start >= 0) {
      out.push_back(s.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  if (start >= 0) out.push_back(s.substr(static_cast<size_t>(start)));
  return out;
}

std::string without_controls(std::string_view s, std::string_view in_place) {
  std::string out;
  Scalars it(s);
  while (!it.done()) {
    const int32_t at = it.at();
    const UChar32 c = it.next();
    // What follows ESC decides how much goes: `[31m` runs to the m, `(B` takes the B after its
    // intermediate, and `7` stands alone. An ESC at the very end is dropped.
    if (c == kEsc) {
      if (it.done()) continue;
      const UChar32 kind = it.next();
      if (kind == '[') {
        it.skip_csi();
      } else if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        it.skip_string();
      } else {
        // Two-byte escapes, and those with intermediates such as a character
        // set choice: through their final byte.
        UChar32 k = kind;
        while (k >= 0x20 && k <= 0x2F && !it.done()) k = it.next();
      }
    } else if (c == kCsi) {
      // The match is on the decoded U+009B; a stray byte 0x9B is ill-formed UTF-8, comes out
      // negative and is copied below.
      it.skip_csi();
    } else if (c == kOsc || c == kDcs || c == kSos || c == kPm || c == kApc) {
      it.skip_string();
    } else if (control(c)) {
      out += in_place;
    } else {
      out.append(s.substr(static_cast<size_t>(at), static_cast<size_t>(it.at() - at)));
    }
  }
  return out;
}

// A backslash already in the text is copied as it is, so a written \n and a real line break come
// out alike and the result cannot be turned back.
std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  Scalars it(s);
  while (!it.done()) {
    const int32_t at = it.at();
    const UChar32 c = it.next();
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (control(c)) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else if (c == 0x2028 || c == 0x2029) {
      out += c == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(static_cast<size_t>(at), static_cast<size_t>(it.at() - at)));
    }
  }
  return out;
}

}  // namespace sk::ai_text
