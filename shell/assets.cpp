/*
 * Finds an embedded file by its exact path in a table defined in generated code, and unpacks its
 * brotli stream afresh at each call, keeping no decoded copy.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include "core/base/error.hpp"

namespace sk::shell {

namespace generated {
extern const AssetTable assets;
}

const AssetTable& builtin_assets() { return generated::assets; }

const AssetEntry* AssetTable::find(std::string_view path) const {
  for (const AssetEntry& e : *this)
    if (path == e.path) return &e;
  return nullptr;
}

std::string decode(const AssetEntry& entry) {
  // One byte of room beyond the expected size tells a longer stream apart.
  std::string out(entry.size + 1, '\0');
  // In, the room in the buffer; out, the bytes written: an entry of 10 bytes offers 11 and must
  // get 10 back.
  size_t size = out.size();
  const BrotliDecoderResult r =
      BrotliDecoderDecompress(entry.stream_size, entry.stream, &size, reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != entry.size)
    throw Failure(std::string("the embedded file ") + entry.path + " is damaged");
  out.resize(size);
  return out;
}

}  // namespace sk::shell
