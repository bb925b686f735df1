// Signatures made by Debian's own minisign tool, checked by the updater's verifier.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/error.hpp"
#include "core/base/process.hpp"
#include "shell/updater/minisign.hpp"
#include "tests/shell/support.hpp"
#include "tests/support/failure.hpp"

using namespace sk;
using namespace sk::shell;
using namespace sk::testing;

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}
std::string join(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}

// Decodes line `n` of a minisign file, lets `edit` change the bytes, encodes it back.
std::string edit_line(const std::string& file, size_t n, const std::function<void(std::string&)>& edit) {
  auto ls = lines(file);
  std::string raw(ls[n].size(), '\0');
  size_t len = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), ls[n].data(), ls[n].size(),
                              nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  raw.resize(len);
  edit(raw);
  ls[n] = base64(raw);
  return join(ls);
}

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = std::make_unique<SigningKeys>(dir_.path());
    other_ = std::make_unique<SigningKeys>(dir_.path() + "/other");
    data_ = "the update archive\0with a NUL" + std::string(5000, 'x');
  }
  TempDir dir_;
  std::unique_ptr<SigningKeys> keys_, other_;
  std::string data_;
};

std::string failure(const MinisignKey& key, const std::string& sig, const std::string& data) {
  return failure_of([&] { verify_minisign(key, sig, data); });
}

}  // namespace

TEST_F(Minisign, PublicKeyAsTheSettingsCarryIt) {
  // The settings carry the whole public key file, its comment line too, so
  // their length follows the key id's digits: minisign writes the id without
  // its leading zeros.
  const std::string b64 = keys_->public_key_base64();
  std::string file_back(b64.size(), '\0');
  size_t len = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file_back.data()), file_back.size(), b64.data(),
                              b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  file_back.resize(len);
  EXPECT_EQ(file_back, keys_->public_key_file());
  // The key line: algorithm, id and key, 42 bytes.
  EXPECT_EQ(lines(keys_->public_key_file())[1].size(), 56u);
  const MinisignKey a = parse_minisign_key(b64);
  const MinisignKey b = parse_minisign_key(keys_->public_key_file());
  EXPECT_EQ(a.key_id, b.key_id);
  EXPECT_EQ(a.public_key, b.public_key);
  // minisign names the key id in the comment line.
  EXPECT_EQ(lines(keys_->public_key_file())[0], "untrusted comment: minisign public key " + key_id_text(a.key_id));

  const std::string file = keys_->public_key_file();
  const std::pair<std::string, std::string> bad[] = {
      {"", "the update public key is not a minisign public key"},
      {"untrusted comment: x\n", "the update public key is not a minisign public key"},
      {"not base64 at all!", "the update public key is not valid base64"},
      {edit_line(file, 1, [](std::string& r) { r.pop_back(); }), "the update public key has the wrong length"},
      {edit_line(file, 1, [](std::string& r) { r[1] = 'D'; }), "the update public key uses an unknown algorithm"},
  };
  for (const auto& [text, want] : bad) {
    try {
      parse_minisign_key(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const Failure& e) {
      EXPECT_EQ(std::string(e.what()), want);
    }
  }
}

TEST_F(Minisign, SignaturesFromTheMinisignTool) {
  const MinisignKey key = parse_minisign_key(keys_->public_key_base64());
  const std::string prehashed = keys_->sign(data_, "release 0.3.0", /*legacy=*/false);
  const std::string legacy = keys_->sign(data_, "release 0.3.0 legacy", /*legacy=*/true);
  ASSERT_EQ(lines(prehashed)[1].substr(0, 2), "RU");  // "ED"
  ASSERT_EQ(lines(legacy)[1].substr(0, 2), "RW");     // "Ed"
  const MinisignKey other_key = parse_minisign_key(other_->public_key_base64());
  MinisignKey same_id_other_key = other_key;
  same_id_other_key.key_id = key.key_id;

  std::string flipped = data_;
  flipped[100] ^= 1;

  struct Case {
    const char* what;
    MinisignKey key;
    std::string sig;
    std::string data;
    std::string want;
  } cases[] = {
      {"good prehashed ED", key, prehashed, data_, "no failure"},
      {"good prehashed ED as base64", key, base64(prehashed), data_, "no failure"},
      {"good legacy Ed", key, legacy, data_, "no failure"},
      {"good legacy Ed as base64", key, base64(legacy), data_, "no failure"},
      {"flipped byte, ED", key, prehashed, flipped, "the update's signature does not verify"},
      {"flipped byte, Ed", key, legacy, flipped, "the update's signature does not verify"},
      {"one byte more", key, prehashed, data_ + "x", "the update's signature does not verify"},
      {"edited trusted comment", key,
       [&] {
         auto ls = lines(prehashed);
         ls[2] += " (edited)";
         return join(ls);
       }(),
       data_, "the update signature's trusted comment does not verify"},
      {"wrong key id", other_key, prehashed, data_,
       "the update was signed with key " + key_id_text(key.key_id) + ", not with the update key " +
           key_id_text(other_key.key_id)},
      {"right id, other key", same_id_other_key, prehashed, data_, "the update's signature does not verify"},
      {"signature too short", key, edit_line(prehashed, 1, [](std::string& r) { r.pop_back(); }), data_,
       "the update signature has the wrong length"},
      {"signature too long", key, edit_line(prehashed, 1, [](std::string& r) { r += "x"; }), data_,
       "the update signature has the wrong length"},
      {"comment signature too short", key, edit_line(prehashed, 3, [](std::string& r) { r.pop_back(); }), data_,
       "the update signature's trusted comment signature has the wrong length"},
      {"unknown algorithm", key, edit_line(prehashed, 1, [](std::string& r) { r[0] = 'X'; }), data_,
       "the update signature uses an unknown algorithm"},
      {"prehashed marker on a legacy signature", key, edit_line(legacy, 1, [](std::string& r) { r[1] = 'D'; }), data_,
       "the update's signature does not verify"},
      {"not a signature file", key, "untrusted comment: x\nabc\n", data_,
       "the update signature is not a minisign signature"},
      {"not base64", key, "%%%%", data_, "the update signature is not valid base64"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.key, c.sig, c.data), c.want) << c.what;
  EXPECT_EQ(verify_minisign(key, prehashed, data_), "release 0.3.0");
}
