/*
 * Appends JSON tokens to out_ without a tree. has_value_ holds one flag per open level and
 * after_key_ says that a key awaits its value; value_start reads both to place commas, so callers
 * need only pair begin with end and put a key before each member's value. With a sink, full pieces
 * leave as the next value starts, and a last flush must hand over the rest.
 */
#include "src/json/writer.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/base/error.hpp"
#include "core/base/text.hpp"

namespace sk {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Whether one of the eight bytes in `w` must be escaped in a JSON string: one
// below 0x20, '"' or '\\'. Most names have none, and skip eight bytes at once.
bool needs_escape(uint64_t w) {
  // The XOR turns a matching byte into zero, and taking 1 from zero borrows into the high bit:
  // 0x22 ^ 0x22 is 0, which becomes 0xFF. Masking with the inverted word drops bytes of 0x80 and
  // up, so UTF-8 letters do not count. A borrow can spill into the next byte only from a byte that
  // matched, so the yes or no stays right.
  const uint64_t quote = w ^ (kOnes * '"');
  const uint64_t backslash = w ^ (kOnes * '\\');
  const uint64_t below_space = (w - kOnes * 0x20) & ~w;
  const uint64_t is_quote = (quote - kOnes) & ~quote;
  const uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  return ((below_space | is_quote | is_backslash) & kHighs) != 0;
}

}  // namespace

void JsonWriter::flush() {
  if (!sink_ || out_.empty()) return;
  sink_(out_);
  // Cleared only once the sink has returned; if it throws, the text stays in out_.
  out_.clear();
}

void JsonWriter::value_start() {
  maybe_flush();
  // The comma went out before the key, so its value adds none. In {"a":1,"b":2} the key "b" writes
  // the comma and 2 does not.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_value_.empty()) {
    if (has_value_.back()) out_.push_back(',');
    has_value_.back() = true;
  }
}

void JsonWriter::begin_object() {
  value_start();
  out_.push_back('{');
  has_value_.push_back(false);
}

void JsonWriter::end_object() {
  out_.push_back('}');
  has_value_.pop_back();
}

void JsonWriter::raw_elements(std::string_view text) {
  if (text.empty()) return;
  maybe_flush();
  out_.append(text);
  // No comma is added here: text that follows earlier elements must bring its own first one. The
  // flag makes the next value put a comma after this text.
  has_value_.back() = true;
}

void JsonWriter::raw_value(std::string_view text) {
  value_start();
  out_.append(text);
}

void JsonWriter::begin_array() {
  value_start();
  out_.push_back('[');
  has_value_.push_back(false);
}

void JsonWriter::end_array() {
  out_.push_back(']');
  has_value_.pop_back();
}

JsonWriter& JsonWriter::key(std::string_view k) {
  value_start();
  quoted(k);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

void JsonWriter::quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  // Plain bytes are copied in runs, not singly: for a"b the quote at 1 copies "a", writes the
  // escape and sets run to 2, and the append after the loop copies "b".
  for (size_t i = 0; i < s.size(); ++i) {
    uint64_t word;
    while (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), !needs_escape(word))) i += 8;
    // The eight-byte skip can land exactly on the end, where s[i] must not be read.
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out_.append("\\\""); break;
      case '\\': out_.append("\\\\"); break;
      case '\b': out_.append("\\b"); break;
      case '\f': out_.append("\\f"); break;
      case '\n': out_.append("\\n"); break;
      case '\r': out_.append("\\r"); break;
      case '\t': out_.append("\\t"); break;
      default:
        out_.append("\\u00");
        out_.push_back(kHex[c >> 4]);
        out_.push_back(kHex[c & 15]);
    }
  }
  out_.append(s, run, s.size() - run);
  out_.push_back('"');
}

void JsonWriter::path(std::string_view p) {
  // Checked before value_start, so a refused path leaves no stray comma and after_key_ as it was.
  if (!is_valid_utf8(p)) throw Failure("path contains invalid UTF-8 characters");
  value_start();
  quoted(p);
}

void JsonWriter::text(std::string_view t) { path(t); }

void JsonWriter::number(uint64_t n) {
  value_start();
  // The largest uint64_t has 20 digits, so to_chars always has room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void JsonWriter::boolean(bool b) {
  value_start();
  out_.append(b ? "true" : "false");
}

void JsonWriter::null() {
  value_start();
  out_.append("null");
}

void JsonWriter::array_of_texts(const std::vector<std::string>& texts) {
  begin_array();
  for (const auto& t : texts) text(t);
  end_array();
}

void JsonWriter::array_of_paths(const std::vector<std::string>& paths) {
  begin_array();
  for (const auto& p : paths) path(p);
  end_array();
}

}  // namespace sk
