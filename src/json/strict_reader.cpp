/*
 * Reads JSON text in two passes so that repeated keys are noticed. The first pass drives a
 * Boost.JSON push parser whose handler, RepeatFinder, keeps a stack of the keys seen in each open
 * object; the second builds the value with the ordinary parser. parse_strict returns both results
 * together and leaves it to the caller whether a repeat matters.
 */
#include "src/json/strict_reader.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <vector>

namespace sk {
namespace {

using boost::json::error_code;
using boost::json::string_view;

// Each callback returns true, which tells the parser to go on, so a repeat is recorded and does
// not end the pass.
struct RepeatFinder {
  // The parser reads these limits from its handler; the largest size_t means that none is set
  // here.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  // One level per open object or array; arrays hold no keys.
  std::vector<std::optional<std::set<std::string>>> levels;
  // The key being read: the parser may deliver one in several parts, which gather here until
  // on_key brings the last.
  std::string key;
  std::set<std::string> top_repeats;
  bool any_repeat = false;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_array_begin(error_code&) {
    // An array still takes a level, so an object inside a top-level array is not mistaken for the
    // top-level object.
    levels.emplace_back(std::nullopt);
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    levels.pop_back();
    return true;
  }
  bool on_object_begin(error_code&) {
    levels.emplace_back(std::set<std::string>{});
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    levels.pop_back();
    return true;
  }
  bool on_string_part(string_view, std::size_t, error_code&) { return true; }
  bool on_string(string_view, std::size_t, error_code&) { return true; }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    key.append(s.data(), s.size());
    return true;
  }
  // Keys are compared after their escapes are decoded, so two spellings of one key count as a
  // repeat. In {"a":[{"b":1,"b":2}]} the second b is found at level 3, so any_repeat is set and
  // top_repeats stays empty.
  bool on_key(string_view s, std::size_t, error_code&) {
    key.append(s.data(), s.size());
    if (!levels.empty() && levels.back() && !levels.back()->insert(key).second) {
      any_repeat = true;
      if (levels.size() == 1) top_repeats.insert(key);
    }
    // Without this the next key would be appended to this one.
    key.clear();
    return true;
  }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(int64_t, string_view, error_code&) { return true; }
  bool on_uint64(uint64_t, string_view, error_code&) { return true; }
  bool on_double(double, string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

}  // namespace

std::optional<StrictJson> parse_strict(std::string_view text) {
  boost::json::basic_parser<RepeatFinder> finder{boost::json::parse_options{}};
  error_code ec;
  // The false says that no more text follows, so a value cut short is an error. Text after a
  // complete value is not consumed, which the comparison with the full size catches.
  const std::size_t used = finder.write_some(false, text.data(), text.size(), ec);
  if (ec || used != text.size()) return std::nullopt;
  StrictJson out;
  // For {"a":1,"a":2} the value holds a as 2, while top_repeats holds "a".
  out.value = json::parse(json::string_view(text.data(), text.size()), ec);
  if (ec) return std::nullopt;
  out.top_repeats = std::move(finder.handler().top_repeats);
  out.any_repeat = finder.handler().any_repeat;
  return out;
}

// Zero counts; a negative number, a string or a number written as 7.0, which is parsed as a
// double, gives nothing.
std::optional<uint64_t> json_count(const json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<uint64_t>(v.get_int64());
  return std::nullopt;
}

}  // namespace sk
