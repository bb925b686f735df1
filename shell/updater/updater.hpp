#pragma once
// The updater: reads the release manifest, offers a release newer than the
// running version, and downloads, verifies and installs it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"

namespace sk::shell {

struct Release {
  Semver version;
  std::string version_text;
  std::string notes;     // empty when the manifest gives none
  std::string pub_date;  // empty when the manifest gives none
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// "linux-x86_64", "darwin-aarch64", ...: the manifest entry this build takes.
std::string updater_target();

// Reads a manifest; nothing when its version is not newer than `current`.
// Throws Failure when it cannot be read or, for a newer version, when it has
// no archive for `target`.
std::optional<Release> read_manifest(std::string_view text, const Semver& current, std::string_view target);

// Checks what the release's signature says of it against what is offered.
// The signature's trusted comment holds tab-separated "name:value" fields, as
// scripts/sign-release writes them:
//   timestamp:1700000000<TAB>file:sweepkin.tar.gz<TAB>version:0.3.0<TAB>target:linux-x86_64
// The manifest is not signed, so its version alone could pass an older signed
// release off as a newer one. Throws Failure, in words for the person, unless
// the comment names once the manifest's version, newer than `current`, and
// `target`.
void check_signed_release(std::string_view comment, const Release& release, const Semver& current,
                          std::string_view target);

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  Semver current;
  std::string target = updater_target();
  std::string install_path;        // the program that an update replaces
  std::string ca_file;             // empty: the system's certificates
  long check_time_limit = 30;      // seconds
  long download_time_limit = 900;  // seconds
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : s_(std::move(settings)) {}

  // Asks the endpoints in order; the first that answers decides. Throws Failure.
  std::optional<Release> check() const;
  // Checks what the release's signature says of it (check_signed_release),
  // then downloads the archive, verifies its signature with the configured
  // key and installs it. Throws Failure, leaving the installed program
  // untouched.
  void download_and_install(const Release& release) const;

 private:
  UpdaterSettings s_;
};

}  // namespace sk::shell
