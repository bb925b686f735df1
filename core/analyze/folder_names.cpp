/*
 * Turns a label into cleaned folder names, and a name into one that fits the length limit with its
 * number. The label is read step by step: the caller starts `pos` at 0 and hands it back
 * untouched, and each call splits off a raw piece, cleans it, cuts it, and returns it or goes on
 * to the next. The cuts, for folders and files alike, fall between characters only if the text is
 * valid UTF-8.
 */
#include "core/analyze/folder_names.hpp"

#include "core/base/text.hpp"

namespace sk {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims white space and replaces separators and control characters in one piece.
std::string clean_piece(std::string_view raw) {
  const std::string text = lossy_utf8(raw);
  struct Cp {
    char32_t c;
    size_t at, len;
  };
  std::vector<Cp> cps;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    const char32_t c = decode_utf8(text, i, len);
    cps.push_back({c, i, len});
    i += len;
  }
  size_t first = 0, last = cps.size();
  while (first < last && is_white_space(cps[first].c)) ++first;
  while (last > first && is_white_space(cps[last - 1].c)) --last;
  std::string out;
  for (size_t k = first; k < last; ++k) {
    const Cp& cp = cps[k];
    // The label is already split here, so a slash in a piece belongs to the name: "AC/DC" stays
    // one folder, "AC-DC".
    if (cp.c == '/' || cp.c == ':' || cp.c == '\\' || is_control(cp.c))
      out.push_back('-');
    else
      out.append(text, cp.at, cp.len);
  }
  return out;
}

// The longest prefix of valid UTF-8 text of at most `max` bytes that ends on a
// character boundary.
std::string_view utf8_prefix(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  // `s[n]` is the first byte left out; if it continues a character, the cut moves back to that
  // character's start. With a two-byte character at 254 and 255, a limit of 255 gives 254.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

bool next_folder_segment(std::string_view label, size_t& pos, std::string& piece) {
  static constexpr std::string_view kSeparator = " / ";
  while (pos <= label.size()) {
    size_t end = label.find(kSeparator, pos);
    if (end == std::string_view::npos) end = label.size();
    const std::string_view raw = label.substr(pos, end - pos);
    // One past the end marks the last piece as read, since `pos == label.size()` still stands for
    // an empty piece after a closing separator.
    pos = end == label.size() ? label.size() + 1 : end + kSeparator.size();
    std::string cleaned = clean_piece(raw);
    if (cleaned.size() > kMaxNameBytes) cleaned = std::string(utf8_prefix(cleaned, kMaxNameBytes));
    if (cleaned.empty() || cleaned == "." || cleaned == "..") continue;
    piece = std::move(cleaned);
    return true;
  }
  return false;
}

std::vector<std::string> folder_segments(std::string_view label) {
  std::vector<std::string> out;
  size_t pos = 0;
  std::string piece;
  while (next_folder_segment(label, pos, piece)) out.push_back(piece);
  return out;
}

std::string fit_name(std::string_view stem, std::string_view suffix, std::string_view ext) {
  std::string out;
  if (stem.size() + suffix.size() + ext.size() <= kMaxNameBytes) {
    out.append(stem).append(suffix).append(ext);
  } else if (suffix.size() + ext.size() < kMaxNameBytes) {
    // With " (2)" and ".txt", a 300-byte stem keeps at most 247 bytes.
    out.append(utf8_prefix(stem, kMaxNameBytes - suffix.size() - ext.size())).append(suffix).append(ext);
  } else {
    std::string whole(stem);
    whole.append(ext);
    // The suffix stays whole, so it must not exceed the limit, or the subtraction wraps around.
    out.append(utf8_prefix(whole, kMaxNameBytes - suffix.size())).append(suffix);
  }
  return out;
}

std::string numbered_name(std::string_view name, uint64_t n) {
  const size_t dot = name.rfind('.');
  std::string_view stem = name, ext;
  // Only the last dot counts: "a.tar.gz" becomes "a.tar (2).gz".
  if (dot != std::string_view::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  return fit_name(stem, " (" + std::to_string(n) + ")", ext);
}

}  // namespace sk
