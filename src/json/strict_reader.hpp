#pragma once
// Reading JSON files and lines whose keys must not repeat: the ordinary parser
// keeps the last of two equal keys without a word, so repeats are found first.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "src/json/values.hpp"

namespace sk {

struct StrictJson {
  json::value value;
  // Keys given more than once in the top-level object.
  std::set<std::string> top_repeats;
  // Whether any object anywhere repeats a key.
  bool any_repeat = false;
};

// One JSON value, white space allowed around it and nothing else after it;
// nothing when the text is not JSON (invalid UTF-8 in a string included).
std::optional<StrictJson> parse_strict(std::string_view text);

// A non-negative JSON integer.
std::optional<uint64_t> json_count(const json::value& v);

}  // namespace sk
