/*
 * Gives BLAKE3 digests as lowercase hex text, after a one-time warm-up of the library that all
 * threads share.
 */
#include "core/base/hash.hpp"

namespace sk {

void blake3_detect_once() {
  // C++ makes concurrent callers wait while a static local is first initialised.
  static const bool detected = [] {
    blake3_hasher h;
    blake3_hasher_init(&h);
    uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, sizeof out);
    return true;
  }();
  (void)detected;
}

std::string to_hex(const uint8_t* data, size_t len) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(len * 2, '0');
  for (size_t i = 0; i < len; ++i) {
    // High four bits first: 0x3f becomes "3", then "f".
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}

std::string Blake3::hex() const {
  const auto d = digest();
  return to_hex(d.data(), d.size());
}

std::string blake3_hex(std::string_view data) {
  Blake3 h;
  h.update(data);
  return h.hex();
}

}  // namespace sk
