/*
 * Finds a newer release through the configured endpoints and installs it once its signature has
 * been checked. A manifest becomes a Release only when its version ranks above the running one,
 * and the caller hands that Release back to be installed. Installing then treats it as a mere
 * claim: the signed comment must agree with it before the archive is fetched, and the archive must
 * verify before it replaces anything. Each refusal is a Failure, and the Updater itself keeps no
 * state between calls beyond its settings.
 */
#include "shell/updater/updater.hpp"

#include <boost/json.hpp>

#include "core/base/error.hpp"
#include "shell/updater/https.hpp"
#include "shell/updater/install.hpp"
#include "shell/updater/minisign.hpp"

namespace sk::shell {

namespace json = boost::json;

namespace {
// Size limits handed to https_get, 1 MiB for a manifest and 1 GiB for an archive; each reply is
// held whole in memory as a string.
constexpr std::size_t kManifestMax = 1 << 20;
constexpr std::size_t kArchiveMax = std::size_t{1} << 30;

// A missing key and a value that is not a string both read as empty, so a numeric "url" is refused
// by read_manifest just as an absent one is.
std::string optional_text(const json::object& o, std::string_view key) {
  const json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}
}  // namespace

// Settled when the program is compiled, not when it runs: an x86_64 build asks for the x86_64
// archive whatever processor it runs on. The text must match the manifest's platform key and the
// signed target exactly.
std::string updater_target() {
#if defined(__APPLE__)
  const char* os = "darwin";
#elif defined(_WIN32)
  const char* os = "windows";
#else
  const char* os = "linux";
#endif
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#elif defined(__i386__)
  const char* arch = "i686";
#else
  const char* arch = "unknown";
#endif
  return std::string(os) + "-" + arch;
}

std::optional<Release> read_manifest(std::string_view text, const Semver& current, std::string_view target) {
  boost::system::error_code ec;
  const json::value doc = json::parse(text, ec);
  if (ec || !doc.is_object()) throw Failure("the update manifest is not a JSON object");
  const json::object& m = doc.get_object();
  const json::value* version = m.if_contains("version");
  if (version == nullptr || !version->is_string()) throw Failure("the update manifest names no version");
  Release r;
  r.version_text = std::string(version->get_string());
  const auto parsed = Semver::parse(r.version_text);
  if (!parsed) throw Failure("the update manifest's version " + r.version_text + " is not a semantic version");
  r.version = *parsed;
  // Answered before the platform entries are looked at, so a manifest that offers nothing newer is
  // no error even when it lacks this target.
  if (r.version.compare(current) <= 0) return std::nullopt;
  r.notes = optional_text(m, "notes");
  r.pub_date = optional_text(m, "pub_date");

  // Without "platforms" the archive's fields are read from the top level. Once "platforms" is
  // present, the top level is no fallback: a missing entry for the target throws.
  const json::object* entry = &m;
  if (const json::value* platforms = m.if_contains("platforms")) {
    const json::value* e = platforms->is_object() ? platforms->get_object().if_contains(target) : nullptr;
    if (e == nullptr || !e->is_object()) throw Failure("the update manifest has no entry for " + std::string(target));
    entry = &e->get_object();
  }
  r.url = optional_text(*entry, "url");
  r.signature = optional_text(*entry, "signature");
  if (r.url.empty() || r.signature.empty())
    throw Failure("the update manifest gives no archive with a signature for " + std::string(target));
  return r;
}

void check_signed_release(std::string_view comment, const Release& release, const Semver& current,
                          std::string_view target) {
  // Views into the caller's comment, empty until the field is met. A field "version:" with nothing
  // after the colon still counts as named, and then fails as a version that does not parse.
  std::optional<std::string_view> version, signed_target;
  while (!comment.empty()) {
    const size_t tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    comment = tab == std::string_view::npos ? std::string_view() : comment.substr(tab + 1);
    // Split at the first colon only, so a value may hold more of them. Fields without a colon and
    // unknown names such as "timestamp" are passed over, which leaves room for new ones.
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = field.substr(0, colon);
    std::optional<std::string_view>* slot = name == "version" ? &version : name == "target" ? &signed_target : nullptr;
    if (slot == nullptr) continue;
    // Named twice, it would say whatever a reader taking the other one hears.
    if (*slot)
      throw Failure("the update's signature names its " + std::string(name) + " twice, so it is not installed");
    *slot = field.substr(colon + 1);
  }
  if (!version) throw Failure("the update's signature does not say which version it is, so it is not installed");
  const std::optional<Semver> signed_version = Semver::parse(*version);
  if (!signed_version || signed_version->compare(release.version) != 0)
    throw Failure("the update was signed as version " + std::string(*version) + " but offered as version " +
                  release.version_text + ", so it is not installed");
  // Tested here as well as in read_manifest, because download_and_install takes whatever Release
  // its caller passes, not just one that check() has answered.
  if (signed_version->compare(current) <= 0)
    throw Failure("the update's version " + std::string(*version) + " is not newer than the running version " +
                  current.text() + ", so it is not installed");
  if (!signed_target)
    throw Failure("the update's signature does not say which system it is for, so it is not installed");
  if (*signed_target != target)
    throw Failure("the update was signed for " + std::string(*signed_target) + ", not for this system (" +
                  std::string(target) + "), so it is not installed");
}

std::optional<Release> Updater::check() const {
  if (s_.endpoints.empty()) throw Failure("no update endpoint is configured");
  std::string last_error;
  for (const auto& endpoint : s_.endpoints) {
    std::string text;
    // Only a failed request moves on to the next endpoint. The manifest is read outside this
    // block, so one that is malformed, or has nothing newer, ends the check without asking the
    // rest.
    try {
      text = https_get({endpoint, "application/json", s_.check_time_limit, kManifestMax, s_.ca_file});
    } catch (const Failure& e) {
      last_error = e.what();
      continue;
    }
    return read_manifest(text, s_.current, s_.target);
  }
  // Reached only when every endpoint failed; the message is that of the last one tried.
  throw Failure(last_error);
}

void Updater::download_and_install(const Release& release) const {
  // The key, what the signature says of the release and the program's folder
  // are checked first: none of a broken key, a release that is not the one
  // offered and a program the updater may not replace downloads anything.
  const MinisignKey key = parse_minisign_key(s_.pubkey);
  // signed_comment verifies the comment before its fields are believed, and needs no archive to do
  // so.
  check_signed_release(signed_comment(key, release.signature), release, s_.current, s_.target);
  check_replaceable(s_.install_path);
  const std::string archive =
      https_get({release.url, "application/octet-stream", s_.download_time_limit, kArchiveMax, s_.ca_file});
  // Must stay between the download and the install: the checks above covered the comment, and this
  // is the first to cover the archive's own bytes. The comment it answers can be dropped, since
  // the same signature and key were used above.
  verify_minisign(key, release.signature, archive);
  install_update(archive, s_.install_path);
}

}  // namespace sk::shell
