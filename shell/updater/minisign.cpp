/*
 * Checks minisign signatures with libsodium and returns the trusted comment only once it has been
 * verified. Key and signature texts, plain or wrapped once more in base64, are unwrapped by
 * file_text, split into lines and decoded to fixed byte layouts. read_signature only parses and
 * compares key ids; verify_minisign then verifies the data and verify_comment the comment, while
 * signed_comment leaves the data out. Refusals throw Failure, and both parsers set up libsodium
 * before anything else.
 */
#include "shell/updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "core/base/error.hpp"

namespace sk::shell {
namespace {

void init_sodium() {
  // Runs once, even with several threads. sodium_init returns 1 when already set up, so just
  // negative values are failures, and a failure is reported again on later calls.
  static const int ready = sodium_init();
  if (ready < 0) throw Failure("the signature library could not start");
}

std::string base64_decode(std::string_view text, const char* what) {
  // Four characters give three bytes, and the extra 3 cover a remainder: 56 characters reserve 45
  // bytes for the 42 of a key.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Line breaks are skipped. Decoding stops at the first foreign character and may still report
  // success, so end is compared with the end of the text to refuse a tail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    throw Failure(std::string(what) + " is not valid base64");
  out.resize(len);
  return out;
}

// The views point into text, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Minisign files are plain text beginning with a comment line; anything else
// is taken as the base64 text of such a file.
std::string file_text(std::string_view text, const char* what) {
  if (starts_with(text, "untrusted comment:")) return std::string(text);
  std::string trimmed(text);
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
    trimmed.pop_back();
  return base64_decode(trimmed, what);
}

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  // The id is stored lowest byte first, so it is read backwards: the bytes 01 02 00 00 00 00 00 00
  // give "0000000000000201", shown as "201".
  for (size_t i = id.size(); i-- > 0;) {
    s += hex[id[i] >> 4];
    s += hex[id[i] & 15];
  }
  // As minisign prints it: without leading zeros.
  const size_t first = s.find_first_not_of('0');
  return first == std::string::npos ? "0" : s.substr(first);
}

MinisignKey parse_minisign_key(std::string_view text) {
  init_sodium();
  const std::string file = file_text(text, "the update public key");
  const auto lines = lines_of(file);
  if (lines.size() < 2 || !starts_with(lines[0], "untrusted comment:"))
    throw Failure("the update public key is not a minisign public key");
  const std::string raw = base64_decode(lines[1], "the update public key");
  // 2 bytes of algorithm, 8 of key id and 32 of key.
  if (raw.size() != 42) throw Failure("the update public key has the wrong length");
  if (raw.compare(0, 2, "Ed") != 0) throw Failure("the update public key uses an unknown algorithm");
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.public_key.data(), raw.data() + 10, 32);
  return key;
}

namespace {

// A signature file read and its key checked; nothing verified yet.
struct SignatureFile {
  std::string sig;     // algorithm, key id, signature
  std::string global;  // the signature over the file's signature and the comment
  std::string comment;
  bool prehashed = false;
};

SignatureFile read_signature(const MinisignKey& key, std::string_view signature) {
  init_sodium();
  const std::string file = file_text(signature, "the update signature");
  const auto lines = lines_of(file);
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") || !starts_with(lines[2], "trusted comment: "))
    throw Failure("the update signature is not a minisign signature");
  SignatureFile f;
  f.sig = base64_decode(lines[1], "the update signature");
  // 2 bytes of algorithm, 8 of key id and 64 of signature, which therefore starts at byte 10.
  if (f.sig.size() != 74) throw Failure("the update signature has the wrong length");
  f.global = base64_decode(lines[3], "the update signature's trusted comment signature");
  if (f.global.size() != crypto_sign_BYTES)
    throw Failure("the update signature's trusted comment signature has the wrong length");

  // Just the letter case differs: "ED" signs a hash of the data, "Ed" the data itself.
  if (f.sig.compare(0, 2, "ED") == 0)
    f.prehashed = true;
  else if (f.sig.compare(0, 2, "Ed") == 0)
    f.prehashed = false;
  else
    throw Failure("the update signature uses an unknown algorithm");
  std::array<uint8_t, 8> id{};
  std::memcpy(id.data(), f.sig.data() + 2, 8);
  if (id != key.key_id)
    throw Failure("the update was signed with key " + key_id_text(id) + ", not with the update key " +
                  key_id_text(key.key_id));
  f.comment = std::string(lines[2].substr(std::strlen("trusted comment: ")));
  return f;
}

// The trusted comment is bound to the file's signature.
void verify_comment(const MinisignKey& key, const SignatureFile& f) {
  // The signed bytes are the 64 of the file's signature followed by the comment without its
  // prefix, so a comment cannot be moved to another signature.
  std::string signed_part(f.sig.data() + 10, crypto_sign_BYTES);
  signed_part.append(f.comment);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(f.global.data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.public_key.data()) != 0)
    throw Failure("the update signature's trusted comment does not verify");
}

}  // namespace

std::string verify_minisign(const MinisignKey& key, std::string_view signature, std::string_view data) {
  const SignatureFile f = read_signature(key, signature);
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(f.sig.data() + 10);
  int bad;
  if (f.prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.public_key.data());
  } else {
    bad = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                      key.public_key.data());
  }
  if (bad != 0) throw Failure("the update's signature does not verify");
  verify_comment(key, f);
  return f.comment;
}

std::string signed_comment(const MinisignKey& key, std::string_view signature) {
  // No data is seen here: the result shows that the key signed this comment for this signature,
  // not that a given archive matches it.
  const SignatureFile f = read_signature(key, signature);
  verify_comment(key, f);
  return f.comment;
}

}  // namespace sk::shell
