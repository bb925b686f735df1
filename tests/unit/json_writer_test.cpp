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

// A record written by its own writer goes in as a member's value or as an
// element, with the commas around it that any other value would have.
TEST(JsonWriter, RawValuesTakeTheirPlaceLikeAnyValue) {
  JsonWriter w;
  w.begin_object();
  w.member_number("n", 1);
  w.key("r").raw_value(R"({"x":[]})");
  w.key("a").begin_array();
  w.raw_value("2");
  w.number(3);
  w.raw_value(R"("t")");
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.str(), R"({"n":1,"r":{"x":[]},"a":[2,3,"t"]})");
}

TEST(JsonWriter, EveryByteToEscapeIsFoundAtAnyPlaceInALongText) {
  // Plain text is passed over eight bytes at a time; a byte to escape must be
  // found at any offset within such a stride, and the bytes beside it kept.
  std::string special;
  for (int c = 0; c < 0x20; ++c) special.push_back(static_cast<char>(c));
  special += "\"\\";
  for (const char c : special)
    for (size_t at = 0; at < 18; ++at) {
      std::string text = "abcdefghijklmnopqrstuvwxyz/\x7f\xC3\xA9~";
      text.insert(at, 1, c);
      JsonWriter w;
      w.text(text);
      EXPECT_EQ(w.str(), to_text(json::value(text))) << "byte " << int(c) << " at " << at;
    }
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
