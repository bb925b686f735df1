#include <gtest/gtest.h>

#include "core/base/error.hpp"
#include "src/json/values.hpp"
#include "src/json/writer.hpp"

using namespace sk;

TEST(JsonWriter, NestedValuesMatchTheTreeWriter) {
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control.push_back(static_cast<char>(c));
  every_control += "\"\\/\x7f\xC3\xA9";

  JsonWriter w;
  w.begin_object();
  w.member_text("t", every_control);
  w.key("a").begin_array();
  w.number(0);
  w.number(UINT64_MAX);
  w.boolean(true);
  w.null();
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.end_array();
  w.member_bool("f", false);
  w.end_object();

  const json::value tree = json::object{
      {"t", every_control},
      {"a", json::array{0, UINT64_MAX, true, nullptr, json::object{}, json::array{}}},
      {"f", false},
  };
  EXPECT_EQ(w.str(), to_text(tree));
}

TEST(JsonWriter, InvalidUtf8FailsWithTheUserText) {
  for (bool as_path : {true, false}) {
    JsonWriter w;
    try {
      if (as_path)
        w.path("/a/\xC0\xAF");
      else
        w.text("\xED\xA0\x80");
      FAIL();
    } catch (const Failure& e) {
      EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
    }
  }
}
