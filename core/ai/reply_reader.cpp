/*
 * Turns JSON text into a tree of Values by recursive descent: value() looks at one character and
 * hands over to the method for that kind, which calls value() again for nested parts. All of them
 * share one position that only moves forward, and each leaves it just past what it read. A fault
 * is thrown where it is met and caught in parse(), so a half-built tree is dropped and the caller
 * gets a whole tree or nothing. member() and as_unsigned() then read the finished tree.
 */
#include "core/ai/reply_reader.hpp"

#include <unordered_set>

namespace sk::reply_json {
namespace {

struct Fault {};

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Value document() {
    Value v = value(0);
    skip_space();
    // value() stops after the first value without looking at the rest, so this check is what
    // refuses `{} x`.
    if (pos_ != s_.size()) throw Fault{};
    return v;
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  // The end reads as NUL, which matches none of the characters the callers look for.
  char peek() const { return at_end() ? '\0' : s_[pos_]; }

  void skip_space() {
    while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  void expect(char c) {
    if (at_end() || s_[pos_] != c) throw Fault{};
    ++pos_;
  }

  void literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) throw Fault{};
    pos_ += word.size();
  }

  Value value(std::size_t depth) {
    skip_space();
    if (at_end()) throw Fault{};
    Value v;
    switch (s_[pos_]) {
      case '{':
        // The outermost container arrives with depth 0, so 128 may be nested and the 129th is
        // refused before the recursion goes deeper, which bounds the stack used.
        if (depth >= kMaxDepth) throw Fault{};
        v.kind = Value::Kind::object;
        object(v, depth + 1);
        break;
      case '[':
        if (depth >= kMaxDepth) throw Fault{};
        v.kind = Value::Kind::array;
        array(v, depth + 1);
        break;
      case '"':
        v.kind = Value::Kind::string;
        v.text = string();
        break;
      case 't':
        literal("true");
        v.kind = Value::Kind::boolean;
        v.boolean = true;
        break;
      case 'f':
        literal("false");
        v.kind = Value::Kind::boolean;
        break;
      case 'n': literal("null"); break;
      default: v.kind = Value::Kind::number; v.text = number();
    }
    return v;
  }

  // Just after an opening bracket: true, past it, when `close` follows at once.
  bool closes_at_once(char close) {
    skip_space();
    if (peek() != close) return false;
    ++pos_;
    return true;
  }

  // Just after an item: true, past the comma, when another item follows;
  // else `close` must.
  bool another_follows(char close) {
    skip_space();
    if (peek() == ',') {
      ++pos_;
      return true;
    }
    expect(close);
    return false;
  }

  void object(Value& v, std::size_t depth) {
    expect('{');
    if (closes_at_once('}')) return;
    std::unordered_set<std::string> seen;
    do {
      skip_space();
      if (peek() != '"') throw Fault{};
      std::string key = string();
      if (!seen.insert(key).second) throw Fault{};
      skip_space();
      expect(':');
      Value member = value(depth);
      v.members.push_back(Member{std::move(key), std::move(member)});
    } while (another_follows('}'));
  }

  void array(Value& v, std::size_t depth) {
    expect('[');
    if (closes_at_once(']')) return;
    // After a comma another value is required: in `[1,]` value() meets the bracket, falls through
    // to number() and faults.
    do v.items.push_back(value(depth));
    while (another_follows(']'));
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  std::string number() {
    const std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    // A leading zero ends the integer part, so in 01 the 1 stays unread and the caller faults on
    // it.
    if (peek() == '0') {
      ++pos_;
    } else if (digit(peek()) && !at_end()) {
      while (!at_end() && digit(s_[pos_])) ++pos_;
    } else {
      throw Fault{};
    }
    if (peek() == '.' && !at_end()) {
      ++pos_;
      if (at_end() || !digit(s_[pos_])) throw Fault{};
      while (!at_end() && digit(s_[pos_])) ++pos_;
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (at_end() || !digit(s_[pos_])) throw Fault{};
      while (!at_end() && digit(s_[pos_])) ++pos_;
    }
    return std::string(s_.substr(start, pos_ - start));
  }

  unsigned hex4() {
    if (pos_ + 4 > s_.size()) throw Fault{};
    unsigned u = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      u <<= 4;
      if (c >= '0' && c <= '9')
        u |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        u |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        u |= static_cast<unsigned>(c - 'A' + 10);
      else
        throw Fault{};
    }
    return u;
  }

  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      if (at_end()) throw Fault{};
      const char c = s_[pos_++];
      if (c == '"') return out;
      // The cast matters where char is signed: bytes from 0x80 up would otherwise compare as
      // negative and be refused. They are copied as they stand.
      if (static_cast<unsigned char>(c) < 0x20) throw Fault{};
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) throw Fault{};
      switch (s_[pos_++]) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) throw Fault{};
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u") throw Fault{};
            pos_ += 2;
            const unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) throw Fault{};
            // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is
            // U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: throw Fault{};
      }
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

// The pointer is into this Value's own members, so it lasts only until they change or the Value
// goes. In a tree from parse(), anything but an object has no members and gives null.
const Value* Value::member(std::string_view key) const {
  for (const auto& m : members)
    if (m.key == key) return &m.value;
  return nullptr;
}

std::optional<Value> parse(std::string_view text) {
  try {
    return Reader(text).document();
  } catch (const Fault&) {
    return std::nullopt;
  }
}

std::optional<uint64_t> as_unsigned(const Value& v) {
  if (v.kind != Value::Kind::number || v.text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : v.text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. With n at
    // 1844674407370955161 a last digit of 5 just fits, giving the largest 64-bit value, and a 6 is
    // refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace sk::reply_json
