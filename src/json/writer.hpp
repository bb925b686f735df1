#pragma once
// The streaming JSON writer: tokens go out compact, with the same escapes as
// to_text and no document tree in between, either into one text or through a
// sink (a file, a compressor) in pieces of about 8 KiB.
#include <cstdint>
#include <functional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

class JsonWriter {
 public:
  // Takes the text written so far; may throw, which ends the writing.
  using Sink = std::function<void(std::string_view)>;

  // Writes into one text (`str`, `take`).
  JsonWriter() = default;
  // Writes through `sink`; `flush` hands over the rest.
  explicit JsonWriter(Sink sink) : sink_(std::move(sink)) {}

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

  // Appends elements of the open array written elsewhere, with the commas
  // between them and the one before them when elements came before.
  void raw_elements(std::string_view text);
  // One whole value written elsewhere (a record's own writer), where a value goes.
  void raw_value(std::string_view text);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  // Room for `bytes` more of text at once, where the caller knows about how much comes.
  void reserve(size_t bytes) { out_.reserve(out_.size() + bytes); }
  // With a sink: hands it what is not yet handed over.
  void flush();

 private:
  void value_start();
  void maybe_flush() {
    if (sink_ && out_.size() >= kSinkChunk) flush();
  }

  static constexpr size_t kSinkChunk = 8192;
  Sink sink_;
  void quoted(std::string_view s);

  std::string out_;
  // Whether a value was already written at each open level (for commas).
  std::vector<bool> has_value_;
  bool after_key_ = false;
};

}  // namespace sk
