/*
 * Tests how the application's fixed inputs are read: the built-in configuration and icon, version
 * numbers, the update manifest, addresses and glob patterns. build_app_context turns the
 * configuration's JSON into the typed AppContext and throws on a malformed value, so failure tests
 * edit one value and compare the message. Semver, read_manifest, origin_of and Glob are tested
 * directly with tables of accepted and rejected texts. Semver also decides, inside the manifest
 * tests, whether a release counts as newer.
 */
#include <gtest/gtest.h>

#include "core/base/error.hpp"
#include "shell/context.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/updater.hpp"
#include "src/json/values.hpp"
#include "tests/support/failure.hpp"

using namespace sk;
using namespace sk::shell;

namespace {

// The built-in configuration with one value changed.
std::string failure_with(const std::function<void(json::object&)>& edit) {
  // A freshly parsed copy, so an edit cannot leak into the built-in configuration or the next
  // case.
  json::value doc = json::parse(builtin_config().json);
  edit(doc.as_object());
  const std::string text = json::serialize(doc);
  // Returns the message of the failure, or "no failure" when the build succeeds, which the test
  // without a development URL relies on.
  return sk::testing::failure_of([&] { build_app_context({text, builtin_config().icon_rgba}, builtin_assets()); });
}

}  // namespace

TEST(Context, BuiltInConfiguration) {
  const AppContext c = build_app_context(builtin_config(), builtin_assets());
  EXPECT_EQ(c.product_name, "Sweepkin");
  EXPECT_EQ(c.version_text, "0.2.0");
  EXPECT_EQ(c.identifier, "app.sweepkin.desktop");
  EXPECT_EQ(c.description, "Sweepkin — AI disk cleaner for Mac & Windows");
  EXPECT_EQ(c.package_name, "sweepkin");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Sweepkin");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1100, 720));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(860, 560));
  ASSERT_TRUE(c.dev_url);
  EXPECT_EQ(c.dev_url->origin(), "http://localhost:1420");
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_EQ(c.updater.endpoints[0].rfind("https://", 0), 0u);
  // "/latest.json" is 12 characters long, hence the offset from the end.
  EXPECT_EQ(c.updater.endpoints[0].substr(c.updater.endpoints[0].size() - 12), "/latest.json");
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  // The right length is not enough; the key must also parse, or no update could be verified.
  EXPECT_NO_THROW(parse_minisign_key(c.updater.pubkey));
  EXPECT_EQ(c.icon_width, 32);
  EXPECT_EQ(c.icon_height, 32);
  // 32 x 32 pixels with 4 bytes each make 4096.
  EXPECT_EQ(c.icon_rgba.size(), 4096u);
  // The context points at the table it was given and does not own it, so the table must outlive
  // the context.
  EXPECT_EQ(c.assets, &builtin_assets());
  // The window's url has no leading slash while the table's paths do, so one is added for the
  // lookup.
  ASSERT_NE(c.assets->find("/" + w.url), nullptr);
}

TEST(Context, MalformedBuiltInValuesFailTheBuild) {
  // Each edit breaks a single value, so the message can come only from that value. They cover a
  // version with two parts, a prefix or a leading zero, a development URL without a host or of the
  // wrong type, and window patterns. Pattern positions count from 0: in "ma[]in" the bracket is at
  // 2.
  struct Case {
    std::function<void(json::object&)> edit;
    std::string want;
  } cases[] = {
      {[](json::object& o) { o["version"] = "0.2"; }, "the version \"0.2\" is not a semantic version"},
      {[](json::object& o) { o["version"] = "v0.2.0"; }, "the version \"v0.2.0\" is not a semantic version"},
      {[](json::object& o) { o["version"] = "0.02.0"; }, "the version \"0.02.0\" is not a semantic version"},
      {[](json::object& o) { o["devUrl"] = "localhost:1420"; }, "the development URL localhost:1420 is not a URL"},
      {[](json::object& o) { o["devUrl"] = "http://"; }, "the development URL http:// is not a URL"},
      {[](json::object& o) { o["devUrl"] = 1420; }, "the development URL 1420 is not a URL"},
      {[](json::object& o) { o["capabilities"].as_array()[0].as_object()["windows"] = json::array{"[main"}; },
       "the window pattern \"[main\" of the grant main is not a valid pattern: \"[\" without \"]\" at position 0"},
      {[](json::object& o) { o["capabilities"].as_array()[0].as_object()["windows"] = json::array{"ma[]in"}; },
       "the window pattern \"ma[]in\" of the grant main is not a valid pattern: an empty set at position 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_with(c.edit), c.want);
  // Without a development URL the context still builds.
  EXPECT_EQ(failure_with([](json::object& o) { o["devUrl"] = nullptr; }), "no failure");
}

TEST(Context, IconMustHoldItsPixels) {
  // One byte short of the 4096 that a 32 x 32 icon needs.
  const std::string short_icon(4095, '\0');
  EXPECT_THROW(build_app_context({builtin_config().json, short_icon}, builtin_assets()), Failure);
}

TEST(Semver, ParsesOnlySemanticVersions) {
  // Pre-release identifiers may contain hyphens, and a numeric one may be a single 0. Build
  // metadata may follow with or without a pre-release.
  for (const char* good : {"0.2.0", "1.0.0", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                           "1.0.0-x.7.z.92", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0-x-y"})
    EXPECT_TRUE(Semver::parse(good)) << good;
  // Leading zeros are rejected in the three numbers and in numeric pre-release parts such as 01.
  // Surrounding spaces are not trimmed, and a number too large for 64 bits fails instead of
  // wrapping round.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0+",
                          "v1.0.0", " 1.0.0", "1.0.0 ", "1.0.x", "-1.0.0", "99999999999999999999.0.0"})
    EXPECT_FALSE(Semver::parse(bad)) << bad;
}

TEST(Semver, OrdersByPrecedence) {
  // Each is lower than the next.
  const char* ladder[] = {"0.1.9",      "0.2.0-rc.1",   "0.2.0",         "0.2.1",
                          "0.10.0",     "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                          "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                          "1.0.0",      "2.0.0"};
  // Each neighbouring pair is compared in both directions, so an order that holds one way round
  // only would fail. The ladder includes 0.2.1 before 0.10.0 and beta.2 before beta.11, which a
  // comparison as text would reverse.
  for (size_t i = 0; i + 1 < std::size(ladder); ++i) {
    const Semver a = *Semver::parse(ladder[i]), b = *Semver::parse(ladder[i + 1]);
    EXPECT_LT(a.compare(b), 0) << ladder[i] << " < " << ladder[i + 1];
    EXPECT_GT(b.compare(a), 0) << ladder[i + 1] << " > " << ladder[i];
  }
  // Build metadata does not count in the order, but text() keeps it, as the next check shows.
  EXPECT_EQ(Semver::parse("1.0.0+a")->compare(*Semver::parse("1.0.0+b")), 0);
  EXPECT_EQ(Semver::parse("1.2.3-rc.1+x")->text(), "1.2.3-rc.1+x");
}

TEST(Manifest, OffersOnlyNewerReleasesWithAnArchiveForThisPlatform) {
  const Semver current = *Semver::parse("0.2.0");
  const std::string target = "linux-x86_64";
  // Fixes the running version at 0.2.0 and the target; an empty result means there is nothing to
  // offer.
  const auto read = [&](const std::string& text) { return read_manifest(text, current, target); };
  const auto failure = [&](const std::string& text) { return sk::testing::failure_of([&] { read(text); }); };

  EXPECT_FALSE(read(R"({"version":"0.2.0","url":"https://x/a.tar.gz","signature":"s"})"));
  EXPECT_FALSE(read(R"({"version":"0.1.9","url":"https://x/a.tar.gz","signature":"s"})"));
  // A pre-release ranks below its final version, so 0.2.0-rc.1 is older than the running 0.2.0.
  EXPECT_FALSE(read(R"({"version":"0.2.0-rc.1","url":"https://x/a.tar.gz","signature":"s"})"));
  // A release that is not newer needs no entry for this platform.
  EXPECT_FALSE(read(R"({"version":"0.2.0","platforms":{}})"));

  // The short form, with one archive at the top level and no platforms map.
  auto top = read(R"({"version":"0.3.0","notes":"Faster","pub_date":"2026-01-01T00:00:00Z",)"
                  R"("url":"https://x/a.tar.gz","signature":"c2ln"})");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->version_text, "0.3.0");
  EXPECT_EQ(top->notes, "Faster");
  EXPECT_EQ(top->pub_date, "2026-01-01T00:00:00Z");
  EXPECT_EQ(top->url, "https://x/a.tar.gz");
  EXPECT_EQ(top->signature, "c2ln");

  // The other platform's entry comes first, so taking the first entry instead of the matching one
  // would give the wrong archive.
  auto per_platform = read(R"({"version":"0.2.1","platforms":{)"
                           R"("darwin-x86_64":{"url":"https://x/mac.tar.gz","signature":"mac"},)"
                           R"("linux-x86_64":{"url":"https://x/linux.tar.gz","signature":"linux"}}})");
  ASSERT_TRUE(per_platform);
  EXPECT_EQ(per_platform->url, "https://x/linux.tar.gz");
  EXPECT_EQ(per_platform->signature, "linux");
  // Notes are optional; without them the text is empty and the release is still offered.
  EXPECT_EQ(per_platform->notes, "");

  // For a newer release a missing platform entry is an error, whereas the 0.2.0 manifest above
  // passed with an empty map: the version is compared first.
  EXPECT_EQ(failure(R"({"version":"0.3.0","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})"),
            "the update manifest has no entry for linux-x86_64");
  // An archive without a signature is not offered at all, since it could not be verified.
  EXPECT_EQ(failure(R"({"version":"0.3.0","url":"https://x/a.tar.gz"})"),
            "the update manifest gives no archive with a signature for linux-x86_64");
  EXPECT_EQ(failure(R"({"version":"0.3"})"), "the update manifest's version 0.3 is not a semantic version");
  EXPECT_EQ(failure(R"({"notes":"x"})"), "the update manifest names no version");
  // A server may answer with an error page in place of the manifest; that is reported the same way
  // as JSON of the wrong kind.
  EXPECT_EQ(failure("<html>not found</html>"), "the update manifest is not a JSON object");
  EXPECT_EQ(failure("[]"), "the update manifest is not a JSON object");
}

TEST(Manifest, TargetNamesThisBuild) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(updater_target(), "linux-x86_64");
#else
  // On other systems the name is not fixed here, but it must not be empty, because the manifest is
  // searched by it.
  EXPECT_FALSE(updater_target().empty());
#endif
}

TEST(Url, OriginsAndMalformedAddresses) {
  // Scheme and host come out in lower case, a port is kept, and path, query and fragment are
  // dropped. An address without a host gives an empty origin, and so do malformed ones: user info,
  // a port above 65535, an empty port or a space in the host.
  const std::pair<const char*, const char*> origins[] = {
      {"sweepkin://localhost/index.html", "sweepkin://localhost"},
      {"SWEEPKIN://LocalHost/x", "sweepkin://localhost"},
      {"http://localhost:1420/", "http://localhost:1420"},
      {"https://example.com", "https://example.com"},
      {"https://[::1]:8080/a?b#c", "https://[::1]:8080"},
      {"about:blank", ""},
      {"data:text/html,<p>", ""},
      {"file:///etc/passwd", ""},
      {"", ""},
      {"https://user@example.com/", ""},
      {"https://example.com:99999/", ""},
      {"https://example.com:/", ""},
      {"https://exa mple.com/", ""},
  };
  for (auto [uri, origin] : origins) EXPECT_EQ(origin_of(uri), origin) << uri;
}

TEST(Glob, MatchesLabelsAndAddresses) {
  // A pattern must cover the whole text and respects case. A star matches nothing or any run of
  // characters, slashes included, while a question mark takes exactly one, so m?in does not match
  // min.
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main*", "main-2", true},
      {"*", "", true},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"[mn]ain", "nain", true},
      {"[!m]ain", "main", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"https://*", "https://a/b?c", true},
      {"https://*", "http://a", false},
      {"mailto:*", "mailto:", true},
      {"*b*c", "abxbc", true},
      {"*b*c", "abxbd", false},
  };
  // In "*b*c" against abxbc the second star takes xb before the final c; abxbd fails because no c
  // ends the text.
  for (const auto& c : cases) EXPECT_EQ(Glob(c.pattern).matches(c.text), c.match) << c.pattern << " ~ " << c.text;
}
