#pragma once
// Verification of minisign signatures: the prehashed "ED" form (BLAKE2b-512 of
// the file, signed) and the legacy "Ed" form (the file itself, signed), each
// with its key id and the signature over the trusted comment.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sk::shell {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
};

// The key from the base64 text of a minisign public-key file (as the updater
// settings carry it), or from that file's own text. Throws Failure.
MinisignKey parse_minisign_key(std::string_view text);

// Checks `signature` (the base64 text of a minisign signature file, or that
// file's own text) over `data`; throws Failure saying what did not verify.
// Answers the trusted comment.
std::string verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data);

// The trusted comment of `signature`, checked against the key without the data
// it signs (the comment's own signature covers the data's signature, so it
// cannot be moved to another file's). Throws Failure like verify_minisign.
std::string signed_comment(const MinisignKey& key, std::string_view signature);

// The key id as minisign prints it (upper-case hex, last byte first, no leading zeros).
std::string key_id_text(const std::array<uint8_t, 8>& id);

}  // namespace sk::shell
