/*
 * Turns paths, found folders and folder sizes into Boost.JSON values, and words a value for
 * argument errors. Strings from outside pass through json_path, where the UTF-8 check sits, so one
 * bad path throws out of a whole list and no partial array comes back. The list forms call the
 * single-record forms row by row, and float_text serves describe_unexpected alone.
 */
#include "src/json/values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/base/error.hpp"
#include "core/base/text.hpp"

namespace sk {

json::value json_path(std::string_view path) {
  if (!is_valid_utf8(path)) throw Failure("path contains invalid UTF-8 characters");
  return json::string(path);
}

json::value json_text(std::string_view text) { return json_path(text); }

json::array json_paths(const std::vector<std::string>& paths) {
  json::array a;
  a.reserve(paths.size());
  for (const auto& p : paths) a.push_back(json_path(p));
  return a;
}

json::array json_texts(const std::vector<std::string>& texts) { return json_paths(texts); }

json::value to_json(const FoundDir& d) {
  return json::object{{"path", json_path(d.path)}, {"kind", dir_kind_id(d.kind)}, {"size", d.size}, {"files", d.files}};
}

json::value to_json(const FolderSize& s, FolderMark mark) {
  json::object o{{"path", json_path(s.path)}, {"depth", s.depth}, {"size", s.size}, {"files", s.files}};
  // Under files_only a folder's row has no "folder" key at all, so a missing key there means true.
  // Adding it last keeps the other keys in the same order in both forms.
  if (mark == FolderMark::every_row || !s.folder) o["folder"] = s.folder;
  return o;
}

json::array to_json(const std::vector<FolderSize>& list, FolderMark mark) {
  json::array a;
  a.reserve(list.size());
  for (const auto& s : list) a.push_back(to_json(s, mark));
  return a;
}

std::string to_text(const json::value& v) { return json::serialize(v); }

namespace {

// Shortest round-trip digits written out in full decimal, never in exponent form
// (1.5, 100.0, 18446744073709552000.0).
std::string float_text(double d) {
  // Infinity and NaN have no exponent to parse below, so they leave here; NaN is the one value
  // unequal to itself.
  if (!std::isfinite(d)) return d != d ? "NaN" : (d < 0 ? "-inf" : "inf");
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const size_t e = sci.find('e');
  const int exp = std::stoi(sci.substr(e + 1));
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int n = static_cast<int>(digits.size());
  std::string out;
  // With n digits and the point after the first, exp says how far the point moves right. 100.0 is
  // "1e+02": one digit, two zeros added, then ".0". 1.5 is "1.5e+00": exp 0 is below n - 1, so the
  // point falls inside the digits.
  if (exp >= n - 1) {
    out = digits + std::string(static_cast<size_t>(exp - (n - 1)), '0') + ".0";
  } else if (exp >= 0) {
    out = digits.substr(0, static_cast<size_t>(exp + 1)) + "." + digits.substr(static_cast<size_t>(exp + 1));
  } else {
    // 0.05 is "5e-02", so one zero goes between the point and the 5.
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  }
  return sign + out;
}

}  // namespace

std::string describe_unexpected(const json::value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return std::string("boolean `") + (v.get_bool() ? "true" : "false") + "`";
    case json::kind::int64: return "integer `" + std::to_string(v.get_int64()) + "`";
    case json::kind::uint64: return "integer `" + std::to_string(v.get_uint64()) + "`";
    case json::kind::double_: return "floating point `" + float_text(v.get_double()) + "`";
    // Serializing adds the quotes and escapes, so a line break in the string cannot break up the
    // message.
    case json::kind::string: return "string " + json::serialize(v);
    case json::kind::array: return "sequence";
    case json::kind::object: return "map";
  }
  return "value";
}

}  // namespace sk
