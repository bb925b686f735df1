/*
 * Walks UTF-8 by byte offset with ICU's macros, decoding one code point at a time so that cuts
 * fall between characters, with one shared test for white space.
 */
#include "core/ai_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace sk::ai_text {
namespace {
// ICU's macros give a negative value for ill-formed bytes, which therefore count as text and are
// kept.
bool is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c) != 0; }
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
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    // Bounded by `begin`, so the backward walk stays out of the space already dropped.
    U8_PREV(s.data(), begin, i, c);
    if (!is_space(c)) break;
    end = i;
  }
  return std::string(s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string first_scalars(std::string_view s, size_t count) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  for (size_t k = 0; k < count && i < n; ++k) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
  }
  // `i` is now a byte length: for "né!" and a count of 2 it is 3.
  return std::string(s.substr(0, static_cast<size_t>(i)));
}

// The pieces are views into `s`, so its bytes must outlive them.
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
  // A last word with no space after it is still open here.
  if (start >= 0) out.push_back(s.substr(static_cast<size_t>(start)));
  return out;
}

}  // namespace sk::ai_text
