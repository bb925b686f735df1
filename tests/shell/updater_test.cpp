// The updater end to end, offline: a loopback HTTPS server with a self-signed
// certificate that only these tests trust, releases signed with keys made by
// Debian's minisign tool, and a real program file to replace.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/error.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/updater.hpp"
#include "tests/shell/support.hpp"
#include "tests/support/failure.hpp"

using namespace sk;
using namespace sk::shell;
using namespace sk::testing;
using Response = HttpsServer::Response;

namespace {

// Gives each test a folder of its own with a certificate, two sets of keys and an installed
// program at version 0.2.0. The updater is set up to accept keys_; other_keys_ plays a signer it
// does not know.
class UpdaterEndToEnd : public ::testing::Test {
 protected:
  UpdaterEndToEnd() : cert_(dir_.path()), keys_(dir_.path() + "/keys"), other_keys_(dir_.path() + "/other") {}

  void SetUp() override {
    // A folder that is already there is no error, so a test may call SetUp again to put the old
    // program back.
    std::filesystem::create_directory(dir_.path() + "/install");
    program_ = dir_.path() + "/install/sweepkin";
    write_file(program_, "installed 0.2.0", 0755);
  }

  // The smallest release archive: one executable file named sweepkin, whose text shows afterwards
  // which version was installed.
  std::string archive(const std::string& program) { return make_tar_gz({{"sweepkin", TarEntry::file, program, 0755}}); }

  // The manifest carries the whole signature file in base64, not just the signature line in it. By
  // default it is signed for version 0.3.0 and for the system the test runs on.
  std::string signature(const std::string& data, const SigningKeys& keys, const std::string& version = "0.3.0",
                        const std::string& target = updater_target()) {
    return base64(keys.sign_release(data, version, target));
  }

  // The values are pasted in without escaping, so they must hold no quotes or backslashes; base64
  // and the URLs used here have none.
  std::string manifest(const std::string& version, const std::string& url, const std::string& sig,
                       const std::string& platform = updater_target()) {
    return R"({"version":")" + version + R"(","notes":"Better","pub_date":"2026-11-02T10:00:00Z","platforms":{")" +
           platform + R"(":{"url":")" + url + R"(","signature":")" + sig + R"("}}})";
  }

  Updater updater(const std::string& endpoint, bool trust_test_certificate = true, long limit = 10) {
    UpdaterSettings s;
    s.endpoints = {endpoint};
    s.pubkey = keys_.public_key_base64();
    s.current = *Semver::parse("0.2.0");
    s.install_path = program_;
    // Without this file the updater is left with its usual certificates, which do not vouch for
    // the test's own.
    if (trust_test_certificate) s.ca_file = cert_.cert_file;
    s.check_time_limit = limit;
    s.download_time_limit = limit;
    return Updater(std::move(s));
  }

  // Checks the contents and also that the program is alone in its folder, so a partly written file
  // left behind by a failed install is noticed.
  void expect_untouched() {
    EXPECT_EQ(read_file(program_), "installed 0.2.0");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path() + "/install")) ++entries;
    EXPECT_EQ(entries, 1u);
  }

  // Members are constructed in the order of their declaration, and the certificate and the keys
  // are written inside this folder, so it has to stay first.
  TempDir dir_;
  Certificate cert_;
  SigningKeys keys_, other_keys_;
  std::string program_;
};

}  // namespace

TEST_F(UpdaterEndToEnd, SameVersionOffersNothing) {
  // The download address and the signature are of no use, which does no harm: with equal versions
  // the check ends without an offer, and the log below shows a single request.
  HttpsServer server(cert_, {{"/latest.json", {200, manifest("0.2.0", "https://127.0.0.1:1/x", "c2ln")}}}, 2);
  EXPECT_FALSE(updater(server.url("/latest.json")).check());
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /latest.json accept=application/json"}));
  expect_untouched();
}

TEST_F(UpdaterEndToEnd, NewerVersionIsDownloadedVerifiedAndInstalled) {
  // Runs once with a signature over the archive's hash and once with the legacy one over the
  // archive itself; both have to be accepted.
  for (const bool legacy : {false, true}) {
    // The first round leaves 0.3.0 in place, so the second needs the old program back for its
    // check before the install to mean anything.
    SetUp();
    const std::string tarball = archive(legacy ? "installed 0.3.0 legacy" : "installed 0.3.0");
    const std::string sig = base64(keys_.sign_release(tarball, "0.3.0", updater_target(), legacy));
    HttpsServer server(cert_, {{"/sweepkin.tar.gz", {200, tarball}}}, 4);
    // Added after construction because the manifest has to name the server's port.
    server.route("/latest.json", {200, manifest("0.3.0", server.url("/sweepkin.tar.gz"), sig)});
    const Updater u = updater(server.url("/latest.json"));
    const auto release = u.check();
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version_text, "0.3.0");
    EXPECT_EQ(release->notes, "Better");
    EXPECT_EQ(release->pub_date, "2026-11-02T10:00:00Z");
    EXPECT_EQ(read_file(program_), "installed 0.2.0");  // a check installs nothing
    u.download_and_install(*release);
    EXPECT_EQ(read_file(program_), legacy ? "installed 0.3.0 legacy" : "installed 0.3.0");
    // The order shows the manifest being fetched first, and the two Accept headers tell the kinds
    // of request apart.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /latest.json accept=application/json",
                                                           "GET /sweepkin.tar.gz accept=application/octet-stream"}));
  }
}

TEST_F(UpdaterEndToEnd, FailedInstallsChangeNothing) {
  const std::string tarball = archive("installed 0.3.0");
  std::string tampered = tarball;
  // Flips one bit in the middle and keeps the length, so a comparison of sizes alone would not
  // notice.
  tampered[tampered.size() / 2] ^= 0x20;
  // An empty `want` means that only the start of the message is compared. The page that is no
  // archive is signed with the right key, so it passes the signature check and fails where the
  // archive is read.
  struct Case {
    const char* what;
    std::string served;
    std::string sig;
    std::string want;
  } cases[] = {
      {"tampered archive", tampered, signature(tarball, keys_), "the update's signature does not verify"},
      {"signed with another key", tarball, signature(tarball, other_keys_),
       "the update was signed with key " + key_id_text(parse_minisign_key(other_keys_.public_key_base64()).key_id) +
           ", not with the update key " + key_id_text(parse_minisign_key(keys_.public_key_base64()).key_id)},
      {"not an archive", "<html>gone</html>", signature("<html>gone</html>", keys_), ""},
  };
  for (const auto& c : cases) {
    // Two connections are enough for a case: one for the manifest and one for the archive.
    HttpsServer server(cert_, {{"/a.tar.gz", {200, c.served}}}, 2);
    server.route("/latest.json", {200, manifest("0.3.0", server.url("/a.tar.gz"), c.sig)});
    const Updater u = updater(server.url("/latest.json"));
    const auto release = u.check();
    // The offer itself must succeed: a bad archive or signature shows up at the install, not at
    // the check.
    ASSERT_TRUE(release) << c.what;
    const std::string got = failure_of([&] { u.download_and_install(*release); });
    if (c.want.empty())
      EXPECT_EQ(got.rfind("the update archive cannot be read: ", 0), 0u) << c.what << ": " << got;
    else
      EXPECT_EQ(got, c.want) << c.what;
    expect_untouched();
  }
}

TEST_F(UpdaterEndToEnd, OnlyTheReleaseItsSignatureNamesIsInstalled) {
  const std::string tarball = archive("installed 0.1.0");
  // Picks whichever of the two names is not this system's, so the mismatch exists wherever the
  // test runs.
  const std::string other_target = updater_target() == "linux-x86_64" ? "darwin-aarch64" : "linux-x86_64";
  std::string edited = keys_.sign_release(tarball, "0.1.0", updater_target());
  // Both texts are 13 characters long. The trusted comment is itself covered by a signature, so
  // the edit spoils that one while the signature over the archive still fits.
  edited.replace(edited.find("version:0.1.0"), 13, "version:9.9.9");
  // `offered` is the version the manifest claims, while `sig` states its own; the archive stays
  // the same in all cases, so the outcome depends on these two.
  struct Case {
    const char* what;
    std::string offered;
    std::string sig;
    std::string want;
  } cases[] = {
      {"an older release offered as newer", "9.9.9", signature(tarball, keys_, "0.1.0"),
       "the update was signed as version 0.1.0 but offered as version 9.9.9, so it is not installed"},
      {"its signed version edited to the offered one", "9.9.9", base64(edited),
       "the update signature's trusted comment does not verify"},
      {"the running release offered as newer", "0.3.0", signature(tarball, keys_, "0.2.0"),
       "the update was signed as version 0.2.0 but offered as version 0.3.0, so it is not installed"},
      {"a release for another system", "0.3.0", signature(tarball, keys_, "0.3.0", other_target),
       "the update was signed for " + other_target + ", not for this system (" + updater_target() +
           "), so it is not installed"},
      {"a signature that names no version", "0.3.0",
       base64(keys_.sign(tarball, "timestamp:1700000000\tfile:sweepkin.tar.gz")),
       "the update's signature does not say which version it is, so it is not installed"},
      {"a version named twice", "0.3.0",
       base64(keys_.sign(tarball, "version:0.3.0\ttarget:" + updater_target() + "\tversion:0.1.0")),
       "the update's signature names its version twice, so it is not installed"},
      {"a signature that names no system", "0.3.0", base64(keys_.sign(tarball, "version:0.3.0")),
       "the update's signature does not say which system it is for, so it is not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpsServer server(cert_, {{"/a.tar.gz", {200, tarball}}}, 2);
    // The manifest is well formed and newer than 0.2.0 in each case, so check() makes an offer and
    // the refusal is left to the install.
    server.route("/latest.json", {200, manifest(c.offered, server.url("/a.tar.gz"), c.sig)});
    const Updater u = updater(server.url("/latest.json"));
    const auto release = u.check();
    ASSERT_TRUE(release);
    EXPECT_EQ(failure_of([&] { u.download_and_install(*release); }), c.want);
    // Refused before the archive is asked for.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /latest.json accept=application/json"}));
    expect_untouched();
  }
  // A release not newer than the running one is refused even when its manifest
  // and its signature agree: an older one, and the running one itself.
  for (const char* version : {"0.1.0", "0.2.0"}) {
    SCOPED_TRACE(version);
    // Filled in by hand and not taken from check(), so the install's own comparison of versions is
    // what gets tested.
    Release offered;
    offered.version = *Semver::parse(version);
    offered.version_text = version;
    // Nothing listens there, so an attempt to download would fail with a connection error instead
    // of the message expected below.
    offered.url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/a.tar.gz";
    // Signed for the very version it offers, so a disagreement between the two cannot be the
    // reason for the refusal.
    offered.signature = signature(tarball, keys_, version);
    EXPECT_EQ(failure_of([&] { updater("https://127.0.0.1:1/latest.json").download_and_install(offered); }),
              "the update's version " + std::string(version) +
                  " is not newer than the running version 0.2.0, so it is not installed");
    expect_untouched();
  }
}

TEST_F(UpdaterEndToEnd, AProgramItMayNotReplaceDownloadsNothing) {
  const std::string tarball = archive("installed 0.3.0");
  HttpsServer server(cert_, {{"/a.tar.gz", {200, tarball}}}, 2);
  server.route("/latest.json", {200, manifest("0.3.0", server.url("/a.tar.gz"), signature(tarball, keys_))});
  const Updater u = updater(server.url("/latest.json"));
  const auto release = u.check();
  ASSERT_TRUE(release);
  // Without write permission on the folder no new file can be put beside the program. The offer is
  // asserted before this, so a failed assertion cannot leave the folder locked.
  std::filesystem::permissions(dir_.path() + "/install", std::filesystem::perms(0555));
  const std::string got = failure_of([&] { u.download_and_install(*release); });
  // Restored before the checks, so the folder can be removed afterwards whatever they find.
  std::filesystem::permissions(dir_.path() + "/install", std::filesystem::perms(0755));
  EXPECT_EQ(got,
            "the program's folder " + dir_.path() + "/install cannot be written, so the update cannot be put there");
  // The archive is missing from the log: the folder is tried before anything is downloaded.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /latest.json accept=application/json"}));
  expect_untouched();
}

TEST_F(UpdaterEndToEnd, NoEntryForThisPlatform) {
  // A newer version with no entry for this system is an error, not the same as having no update.
  HttpsServer server(cert_, {{"/latest.json", {200, manifest("0.3.0", "https://x/a", "c2ln", "darwin-aarch64")}}}, 2);
  EXPECT_EQ(failure_of([&] { updater(server.url("/latest.json")).check(); }),
            "the update manifest has no entry for " + updater_target());
  expect_untouched();
}

TEST_F(UpdaterEndToEnd, ServerDownOrSlowOrUntrusted) {
  // A refused connection has to be reported with the address that was asked for; the rest of the
  // text is left open.
  const std::string down = "https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
  EXPECT_EQ(failure_of([&] { updater(down).check(); }).rfind("the request to " + down + " failed: ", 0), 0u);

  // The server holds the request for up to 8 seconds and the updater is given a limit of 1, so it
  // is the updater that gives up first.
  HttpsServer slow(cert_, {{"/latest.json", {200, "", /*hang=*/true}}}, 1, std::chrono::seconds(8));
  const std::string timed_out = failure_of([&] { updater(slow.url("/latest.json"), true, 1).check(); });
  EXPECT_NE(timed_out.find("timed out"), std::string::npos) << timed_out;

  // Without the test's certificate the self-signed server is not trusted.
  HttpsServer untrusted(cert_, {{"/latest.json", {200, manifest("0.3.0", "https://x/a", "c2ln")}}}, 1);
  // Same server setup as elsewhere, but with the certificate left out of the settings. The
  // manifest is valid and would be offered if the connection were accepted.
  const std::string refused = failure_of([&] { updater(untrusted.url("/latest.json"), false).check(); });
  EXPECT_EQ(refused.rfind("the request to " + untrusted.url("/latest.json") + " failed: ", 0), 0u) << refused;

  // With no routes the server answers 404 to whatever path is asked for, so here the connection
  // works and the status is what fails.
  HttpsServer missing(cert_, {}, 1);
  EXPECT_EQ(failure_of([&] { updater(missing.url("/latest.json")).check(); }),
            missing.url("/latest.json") + " answered with HTTP status 404");
  expect_untouched();
}

TEST_F(UpdaterEndToEnd, OnlyHttpsIsSpoken) {
  const int port = closed_port();
  const std::string plain = "http://127.0.0.1:" + std::to_string(port) + "/latest.json";
  const std::string got = failure_of([&] { updater(plain).check(); });
  EXPECT_EQ(got.rfind("the request to " + plain + " failed: ", 0), 0u) << got;
  EXPECT_NE(got.find("http"), std::string::npos) << got;

  // An archive offered over plain http is not downloaded either.
  const std::string tarball = archive("installed 0.3.0");
  // The manifest comes over HTTPS and is accepted; only the archive's address inside it is plain
  // http. One connection is therefore enough.
  HttpsServer server(
      cert_,
      {{"/latest.json",
        {200, manifest("0.3.0", "http://127.0.0.1:" + std::to_string(port) + "/a", signature(tarball, keys_))}}},
      1);
  const Updater u = updater(server.url("/latest.json"));
  const auto release = u.check();
  ASSERT_TRUE(release);
  // The archive is properly signed for the offered version, so the address is what stops the
  // install, and the message names it.
  EXPECT_EQ(failure_of([&] { u.download_and_install(*release); }).rfind("the request to http://", 0), 0u);
  expect_untouched();
}
