/*
 * Splits an address into a lower-cased scheme and host, a port and the remainder, and matches text
 * against glob patterns. Url::parse answers nullopt for what it refuses, and origin_of builds on
 * it, turning both a refusal and an empty host into an empty string. A Glob checks its pattern's
 * brackets once, when constructed; glob_match then scans sets without testing for a missing
 * bracket, so no pattern may reach it unchecked.
 */
#include "shell/matching.hpp"

#include <algorithm>

#include "core/base/error.hpp"
#include "core/base/text.hpp"

namespace sk::shell {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Url u;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // A scheme starts with a letter; digits, "+", "-" and "." may follow, so "h2:" passes and
    // "2h:" does not.
    if (!(alpha || (i > 0 && (is_digit(c) || c == '+' || c == '-' || c == '.')))) return std::nullopt;
  }
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  u.scheme = ascii_lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") {
    u.rest = std::string(rest);
    return u;
  }
  rest.remove_prefix(2);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  u.rest = end == std::string_view::npos ? "" : std::string(rest.substr(end));
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials in our URLs
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = ascii_lower(authority.substr(0, close + 1));
    authority.remove_prefix(close + 1);
    if (!authority.empty() && authority.front() != ':') return std::nullopt;
    if (!authority.empty()) u.port = std::string(authority.substr(1));
  } else {
    const size_t pc = authority.find(':');
    u.host = ascii_lower(authority.substr(0, pc));
    if (pc != std::string_view::npos) u.port = std::string(authority.substr(pc + 1));
  }
  // The order matters: std::stoul throws on text without digits or out of its range, so digits and
  // length are checked first. "65535" passes, "65536" does not.
  if (!u.port.empty() && (!all_digits(u.port) || u.port.size() > 5 || std::stoul(u.port) > 65535)) return std::nullopt;
  // In both branches a colon with nothing after it, as in "//host:", leaves the port empty and is
  // refused here.
  if (u.port.empty() && authority.find(':') != std::string_view::npos) return std::nullopt;
  return u;
}

std::string Url::origin() const {
  std::string o = scheme + "://" + host;
  if (!port.empty()) o += ":" + port;
  return o;
}

std::string origin_of(std::string_view uri) {
  const auto u = Url::parse(uri);
  if (!u || u->host.empty()) return {};
  return u->origin();
}

Glob::Glob(std::string pattern) : pattern_(std::move(pattern)) {
  if (pattern_.empty()) throw Failure("an empty pattern");
  for (size_t i = 0; i < pattern_.size(); ++i) {
    if (pattern_[i] == ']') throw Failure("\"]\" without \"[\" at position " + std::to_string(i));
    if (pattern_[i] != '[') continue;
    size_t j = i + 1;
    if (j < pattern_.size() && pattern_[j] == '!') ++j;
    if (j < pattern_.size() && pattern_[j] == ']') throw Failure("an empty set at position " + std::to_string(i));
    while (j < pattern_.size() && pattern_[j] != ']') ++j;
    if (j >= pattern_.size()) throw Failure("\"[\" without \"]\" at position " + std::to_string(i));
    i = j;
  }
}

namespace {
// On a mismatch the last "*" takes one more character and matching resumes after it: "*ab" on
// "aab" fails at the second "a", then the "*" takes the first "a" and "ab" fits the rest.
bool glob_match(std::string_view p, std::string_view t) {
  // Iterative matching with one backtrack point for the last "*".
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  auto one = [&](size_t& i, char c) -> bool {  // matches pattern element at i against c; advances i
    if (p[i] == '?') {
      ++i;
      return true;
    }
    if (p[i] != '[') return p[i++] == c;
    size_t j = i + 1;
    const bool negate = p[j] == '!';
    if (negate) ++j;
    bool hit = false;
    for (; p[j] != ']'; ++j) {
      // A range needs a character on both sides of the "-": "[a-c]" takes "b", while in "[a-]" the
      // "-" stands for itself.
      if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
        hit |= c >= p[j] && c <= p[j + 2];
        j += 2;
      } else {
        hit |= p[j] == c;
      }
    }
    i = j + 1;
    return hit != negate;
  };
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
      continue;
    }
    size_t next = pi;
    if (pi < p.size() && one(next, t[ti])) {
      pi = next;
      ++ti;
      continue;
    }
    if (star == std::string_view::npos) return false;
    pi = star + 1;
    ti = ++mark;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}
}  // namespace

bool Glob::matches(std::string_view text) const { return glob_match(pattern_, text); }

}  // namespace sk::shell
