#pragma once
// A streaming JSON writer for large replies: tokens are appended to one text with
// no document tree in between, compact, with the same escapes as to_text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the open object.
  JsonWriter& key(std::string_view k);

  // A path; throws Failure("path contains invalid UTF-8 characters").
  void path(std::string_view p);
  // A text; invalid UTF-8 fails like a path and never reaches the page raw.
  void text(std::string_view t);
  void number(uint64_t n);
  void boolean(bool b);
  void null();

  // A member in one call.
  void member_path(std::string_view k, std::string_view p) { key(k).path(p); }
  void member_text(std::string_view k, std::string_view t) { key(k).text(t); }
  void member_number(std::string_view k, uint64_t n) { key(k).number(n); }
  void member_bool(std::string_view k, bool b) { key(k).boolean(b); }
  void array_of_texts(const std::vector<std::string>& texts);
  void array_of_paths(const std::vector<std::string>& paths);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void value_start();
  void quoted(std::string_view s);

  std::string out_;
  // Whether a value was already written at each open level (for commas).
  std::vector<bool> has_value_;
  bool after_key_ = false;
};

}  // namespace sk
