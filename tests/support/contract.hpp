#pragma once
// The written contract between the back end and the page: a value the page
// reads, kept in tests/contract/ as pretty JSON, compared each run (written
// afresh with SWEEPKIN_WRITE_CONTRACT=1). The page's contract test reads the
// same files. Needs SWEEPKIN_CONTRACT_DIR from the test target.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/files.hpp"

namespace sk::testing {

namespace contract_detail {
namespace json = boost::json;
namespace fs = std::filesystem;

// Two spaces a level, one member or element a line, so that a change reads as a diff.
inline void pretty(std::string& out, const json::value& v, size_t depth) {
  const std::string pad(2 * depth + 2, ' ');
  if (const json::object* o = v.if_object(); o && !o->empty()) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, value] : *o) {
      out += (first ? "" : ",\n") + pad + json::serialize(json::string(key)) + ": ";
      pretty(out, value, depth + 1);
      first = false;
    }
    out += "\n" + pad.substr(2) + "}";
  } else if (const json::array* a = v.if_array(); a && !a->empty()) {
    out += "[\n";
    bool first = true;
    for (const auto& e : *a) {
      out += (first ? "" : ",\n") + pad;
      pretty(out, e, depth + 1);
      first = false;
    }
    out += "\n" + pad.substr(2) + "]";
  } else {
    out += json::serialize(v);
  }
}

// Compares a command's reply with its file in the tree, or writes the file.
inline void contract(const std::string& command, const json::value& reply) {
  std::string text;
  pretty(text, reply, 0);
  text += "\n";
  const fs::path file = fs::path(SWEEPKIN_CONTRACT_DIR) / (command + ".json");
  const char* write = std::getenv("SWEEPKIN_WRITE_CONTRACT");
  if (write && std::string(write) == "1") {
    write_file(file, text);
    return;
  }
  ASSERT_TRUE(fs::exists(file)) << file << " is missing; write it with SWEEPKIN_WRITE_CONTRACT=1";
  EXPECT_EQ(read_file(file), text) << command << " no longer answers what " << file
                                   << " holds: if the change is meant, write the file again with "
                                      "SWEEPKIN_WRITE_CONTRACT=1 and run the page's contract test";
}

}  // namespace contract_detail

using contract_detail::contract;

}  // namespace sk::testing
