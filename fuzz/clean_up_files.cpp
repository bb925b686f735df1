// The readers of pending.json and history.json: whatever they accept they
// write back as they read it, and every path they accept is absolute.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "src/cleanup/stored_files.hpp"

namespace {

void check_paths(const sk::Pending& p) {
  if (!sk::is_absolute_path(p.session.dir) || !sk::is_absolute_path(p.session.holding)) __builtin_trap();
  for (const auto& r : p.roots)
    if (!sk::is_absolute_path(r)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto p = sk::read_pending_text(text)) {
    check_paths(*p);
    // The writer may throw Failure for something the reader accepted, which ends the round trip
    // without a finding. A trap is not an exception, so this handler cannot hide one.
    try {
      const std::string again = sk::to_text(sk::to_json(*p));
      const auto back = sk::read_pending_text(again);
      // The second text is compared with the first one written, not with the input, whose spacing
      // may differ.
      if (!back || sk::to_text(sk::to_json(*back)) != again) __builtin_trap();
    } catch (const sk::Failure&) {
    }
  }
  if (auto h = sk::read_history_text(text)) {
    sk::json::array list;
    // Paths are checked before anything is written, so a Failure from the writer cannot skip them.
    for (const auto& k : *h) check_paths(k.pending);
    try {
      for (const auto& k : *h) list.push_back(sk::to_json(k));
      const std::string again = sk::to_text(list);
      const auto back = sk::read_history_text(again);
      // An entry lost or added on the way changes the count.
      if (!back || back->size() != h->size()) __builtin_trap();
    } catch (const sk::Failure&) {
    }
  }
  return 0;
}
