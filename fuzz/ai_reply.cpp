// The AI tools' answers: the strict JSON reader and the typed readers on top.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ai/replies.hpp"
#include "core/ai/tools.hpp"
#include "core/ai/reply_reader.hpp"

namespace {

// Walks the whole tree, as the typed readers do.
size_t visit(const sk::reply_json::Value& v) {
  size_t n = 1;
  (void)sk::reply_json::as_unsigned(v);
  for (const auto& item : v.items) n += visit(item);
  for (const auto& m : v.members) {
    if (v.member(m.key) != &m.value) __builtin_trap();  // keys are unique
    n += visit(m.value);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = sk::reply_json::parse(text)) visit(*v);
  (void)sk::parse_json_reply<sk::Reply>(text);
  (void)sk::parse_json_reply<sk::MergeReply>(text);
  (void)sk::parse_json_reply<sk::PickReply>(text);
  (void)sk::unexpected_reply(text);
  return 0;
}
