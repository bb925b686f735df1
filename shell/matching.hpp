#pragma once
// What the shell matches addresses and labels with when it decides what a
// page may call and where it may go (`permissions.hpp`, the navigation rule):
// a URL's parts and origin, and glob patterns over window labels and URLs.
#include <optional>
#include <string>
#include <string_view>

namespace sk::shell {

// scheme://host[:port]/path...; only what the shell needs of a URL.
struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case, may be empty
  std::string port;    // empty when none
  std::string rest;    // path, query and fragment

  static std::optional<Url> parse(std::string_view text);
  // "scheme://host[:port]"
  std::string origin() const;
};

// The origin of a page address, or empty when it has none.
std::string origin_of(std::string_view uri);

// A glob pattern over labels: "*" any run, "?" one character, "[...]" a set.
class Glob {
 public:
  // Throws Failure when the pattern does not compile.
  explicit Glob(std::string pattern);
  bool matches(std::string_view text) const;
  const std::string& text() const { return pattern_; }

 private:
  std::string pattern_;
};

}  // namespace sk::shell
