// The headless driver's request lines: each is a request, a refusal or blank.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/invoke_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto read = sk::invoke::read_request_line(line);
  if (const auto* r = std::get_if<sk::invoke::Request>(&read)) {
    if (r->cmd.size() > line.size()) __builtin_trap();
    (void)sk::to_text(r->id);
    (void)sk::to_text(r->args);
  } else if (const auto* refusal = std::get_if<sk::invoke::Refusal>(&read)) {
    if (refusal->text.rfind("invalid request: ", 0) != 0) __builtin_trap();
  }
  return 0;
}
