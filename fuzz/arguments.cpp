// The dispatcher's argument readers on any JSON value a page could send:
// every reader answers a value or throws its error text, nothing else.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "core/base/error.hpp"
#include "src/commands/cleanup.hpp"
#include "src/dispatcher.hpp"

namespace {

// Runs one reader and swallows sk::Failure, the error a reader may answer with. Any other
// exception passes through, leaves the entry point and ends the run as a finding.
template <class F>
void guarded(F read) {
  try {
    read();
  } catch (const sk::Failure&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::system::error_code ec;
  const sk::json::value payload = sk::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), ec);
  // Bytes that are not JSON stop here, because the readers work on a parsed value.
  if (ec) return 0;
  const sk::Args args("fuzz", payload);
  for (const char* key : {"path", "size", "since", "cached", "provider", "started", "detailed"}) {
    guarded([&] { (void)args.u64(key); });
    guarded([&] { (void)args.opt_u64(key); });
    guarded([&] { (void)args.opt_u32(key); });
    guarded([&] { (void)args.boolean(key); });
    guarded([&] { (void)args.opt_bool(key); });
    guarded([&] { (void)args.string(key); });
    guarded([&] { (void)args.path(key); });
    guarded([&] { (void)args.variant(key, {"claude", "codex", "gemini", "ollama"}); });
    guarded([&] { (void)args.opt_variant(key, {"a", "b"}); });
    guarded([&] { (void)args.required(key); });
    guarded([&] { (void)args.optional(key); });
  }
  // The moves are checked inside the guard: a refused plan has none to check, while an accepted
  // one must hold no NUL, since a C string call would cut "a\0b" to "a".
  guarded([&] {
    const sk::PlanRequest r = sk::read_plan_request(args);
    for (const auto& m : r.moves)
      if (m.from.find('\0') != std::string::npos || m.to.find('\0') != std::string::npos) __builtin_trap();
  });
  return 0;
}
