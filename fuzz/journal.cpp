// The journal reader and the mending of a torn last line, on bytes in memory:
// no file and no sync.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/text.hpp"
#include "src/cleanup/journal.hpp"

namespace {

// Whether a line cut short could be the start of a line of valid UTF-8, as a
// stop part way through writing one leaves it.
bool could_be_cut_utf8(std::string_view line) {
  if (sk::is_valid_utf8(line)) return true;
  static const unsigned char tails[] = {0x80, 0x90, 0xA0, 0xBF};
  for (unsigned char a : tails) {
    for (unsigned char b : tails) {
      for (unsigned char c : tails) {
        const std::string t1 = std::string(line) + static_cast<char>(a);
        const std::string t2 = t1 + static_cast<char>(b);
        if (sk::is_valid_utf8(t1) || sk::is_valid_utf8(t2) || sk::is_valid_utf8(t2 + static_cast<char>(c))) return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 32;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<sk::Entry> whole = sk::read_journal_text(text, text.size() + 1);
  if (sk::read_journal_text(text, chunk) != whole) __builtin_trap();
  for (const sk::Entry& e : whole) {
    try {
      if (sk::parse_entry(sk::entry_line(e)) != e) __builtin_trap();
    } catch (const sk::Failure&) {
    }
  }

  // A journal whose complete lines are all readable text, cut anywhere in its
  // last line: once that line is ended, the next entry appended is read.
  const size_t last_nl = text.rfind('\n');
  const std::string_view torn = last_nl == std::string_view::npos ? text : text.substr(last_nl + 1);
  std::string_view complete = text.substr(0, text.size() - torn.size());
  bool readable = true;
  while (readable && !complete.empty()) {
    const size_t nl = complete.find('\n');
    std::string_view line = complete.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    readable = sk::is_valid_utf8(line);
    complete.remove_prefix(nl + 1);
  }
  // The torn line is judged with any '\r' it ends in: nothing follows a cut, so
  // a '\r' after part of a character was never written by this program.
  if (!readable || !could_be_cut_utf8(torn)) return 0;
  const std::string mended =
      std::string(text) + sk::torn_line_ending(text) + sk::entry_line(sk::Entry::make(sk::Step::committed)) + "\n";
  const std::vector<sk::Entry> after = sk::read_journal_text(mended, chunk);
  if (after.empty() || after.back().step != sk::Step::committed) __builtin_trap();
  return 0;
}
