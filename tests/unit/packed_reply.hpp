/*
 * Turns an organize reply back into plain source paths and moves that a test can compare. files_of
 * rebuilds the path table first, and unpack needs that table because a packed style names its
 * sources by position in it. same then compares two move lists entry by entry, so order counts.
 */
#pragma once
// Packed organize styles read back into moves, as the page reads them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/analyze/organize.hpp"
#include "src/json/values.hpp"

namespace sk::testing {

inline std::string text_of(const json::value& v) { return std::string(v.as_string()); }

// Reading stops at the first thing that is not a number, so an empty string gives an empty list
// and no error.
inline std::vector<size_t> numbers(const json::value& text) {
  std::vector<size_t> out;
  std::istringstream in{std::string(text.as_string())};
  for (size_t n = 0; in >> n;) out.push_back(n);
  return out;
}

// The reply's source paths, put together as the page does.
inline std::vector<std::string> files_of(const json::value& reply) {
  const json::value& f = reply.at("plan_files");
  const json::array& dirs = f.at("dirs").as_array();
  const json::array& names = f.at("names").as_array();
  const std::vector<size_t> dir_of = numbers(f.at("dir_of"));
  // The check records a mismatch and goes on; a dir_of that is too short then throws at the at()
  // below.
  EXPECT_EQ(dir_of.size(), names.size());
  std::vector<std::string> out;
  for (size_t i = 0; i < names.size(); ++i) {
    const json::value& d = dirs.at(dir_of.at(i));
    // A null folder means the name already is the whole path.
    out.push_back(d.is_null() ? text_of(names[i]) : text_of(d) + "/" + text_of(names[i]));
  }
  return out;
}

// A style of the reply read back into moves, as the page reads it.
inline std::vector<PlanMove> unpack(const json::value& style, const std::vector<std::string>& files) {
  std::vector<PlanMove> out;
  if (const json::value* plan = style.as_object().if_contains("plan")) {
    for (const auto& m : plan->as_array())
      out.push_back(
          {text_of(m.at("from")), text_of(m.at("to")), text_of(m.at("folder")), m.at("into_existing").as_bool()});
    return out;
  }
  const json::value& packed = style.at("packed_plan");
  const json::array& targets = packed.at("targets").as_array();
  const std::vector<size_t> pairs = numbers(packed.at("moves"));
  // The moves are flat pairs of file index and target index: "3 0 4 1" sends file 3 to target 0
  // and file 4 to target 1.
  for (size_t k = 0; 2 * k < pairs.size(); ++k) {
    const std::string from = files.at(pairs[2 * k]);
    const json::value& t = targets.at(pairs[2 * k + 1]);
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path serves as the
    // name.
    out.push_back({from, text_of(t.at("dir")) + "/" + from.substr(from.rfind('/') + 1), text_of(t.at("folder")),
                   t.at("into_existing").as_bool()});
  }
  // Renames come after the loop above because they index its result: [0, "b.txt"] turns "/d/a.txt"
  // of move 0 into "/d/b.txt".
  for (const auto& n : packed.at("names").as_array()) {
    PlanMove& m = out.at(n.at(0).to_number<size_t>());
    m.to = m.to.substr(0, m.to.rfind('/') + 1) + text_of(n.at(1));
  }
  return out;
}

inline bool same(const std::vector<PlanMove>& a, const std::vector<PlanMove>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].from != b[i].from || a[i].to != b[i].to || a[i].folder != b[i].folder ||
        a[i].into_existing != b[i].into_existing)
      return false;
  return true;
}

}  // namespace sk::testing
