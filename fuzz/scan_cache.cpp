// The scan cache reader: plain text whole and in pieces, and gzip members in
// pieces. A piece size taken from the input makes every cut point reachable.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "src/scan/scan_cache.hpp"

namespace {

std::string text_of(const std::optional<sk::Scan>& s) {
  if (!s) return "none";
  try {
    return sk::scan_json(*s);
  } catch (const sk::Failure&) {
    return "unwritable";
  }
}

std::string gzip(std::string_view text) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::optional<sk::Scan> whole = sk::parse_scan_json(text);
  (void)sk::parse_head_json(text);
  // Where the bytes are cut never changes what is read.
  if (text_of(sk::parse_scan_text_in_chunks(text, chunk)) != text_of(whole)) __builtin_trap();
  if (text_of(sk::parse_scan_gzip(gzip(text), chunk)) != text_of(whole)) __builtin_trap();
  // The same bytes taken as a damaged or hostile gzip file.
  (void)sk::parse_scan_gzip(text, chunk);
  // What the writer writes, the reader reads back the same.
  if (whole) {
    const std::string again = text_of(whole);
    if (again != "unwritable" && text_of(sk::parse_scan_json(again)) != again) __builtin_trap();
  }
  return 0;
}
