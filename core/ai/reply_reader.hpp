#pragma once
// A strict reader for the JSON that AI tools write in their answers. Those
// answers are untrusted text, so the reader refuses anything doubtful instead
// of guessing: a key given twice in one object, nesting deeper than a fixed
// limit, a lone surrogate escape, raw control characters in strings. It builds
// a small tree that the typed readers of the AI module walk.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sk::reply_json {

// Deeper nesting than this is refused rather than followed.
inline constexpr std::size_t kMaxDepth = 128;

struct Member;

struct Value {
  enum class Kind : uint8_t { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  // A string's decoded text, or a number exactly as written.
  std::string text;
  std::vector<Value> items;
  // Members in the order written; keys are unique. A vector of a type that is
  // still incomplete here, which every standard library takes (a pair would not).
  std::vector<Member> members;

  const Value* member(std::string_view key) const;
};

struct Member {
  std::string key;
  Value value;
};

// Reads exactly one JSON value that only white space may follow; nothing on
// any fault.
std::optional<Value> parse(std::string_view text);

// A number written as a plain unsigned integer that fits in 64 bits; a sign,
// a fraction or an exponent gives nothing.
std::optional<uint64_t> as_unsigned(const Value& v);

}  // namespace sk::reply_json
