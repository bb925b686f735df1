#pragma once
// BLAKE3, unkeyed, 32-byte digests, fed incrementally.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "blake3.h"

namespace sk {

// The library detects the processor's features lazily, without
// synchronisation, on first use; this runs that detection exactly once, and
// every hasher waits for it, so threads never race on it.
void blake3_detect_once();

class Blake3 {
 public:
  Blake3() {
    blake3_detect_once();
    blake3_hasher_init(&h_);
  }
  void update(const void* data, size_t len) { blake3_hasher_update(&h_, data, len); }
  void update(std::string_view s) { update(s.data(), s.size()); }
  std::array<uint8_t, 32> digest() const {
    std::array<uint8_t, 32> out{};
    blake3_hasher_finalize(&h_, out.data(), out.size());
    return out;
  }
  std::string hex() const;

 private:
  blake3_hasher h_;
};

std::string to_hex(const uint8_t* data, size_t len);
std::string blake3_hex(std::string_view data);

}  // namespace sk
