#pragma once
// The version of a release, as the manifest, the signed comment and the
// running program state it, ordered by semantic-versioning precedence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sk::shell {

// A semantic version: major.minor.patch, an optional pre-release after "-" and
// optional build metadata after "+" (which does not take part in ordering).
struct Semver {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers
  std::string build;

  static std::optional<Semver> parse(std::string_view text);
  // <0, 0, >0 by precedence.
  int compare(const Semver& other) const;
  std::string text() const;
};

}  // namespace sk::shell
