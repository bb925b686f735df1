/*
 * Resolves the links in a path that may not fully exist: realpath gets ever shorter heads of it,
 * and the components cut off are joined back on unresolved.
 */
#include "core/cleanup/parent_resolver.hpp"

#include <cstdlib>
#include <memory>

namespace sk {

std::string join_components(const std::vector<std::string_view>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    // A first component "/" gets no second slash: "/" and "a" give "/a".
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

std::string resolve_existing(const std::string& path, bool* whole) {
  const auto parts = path_components(path);
  if (whole) *whole = false;
  for (size_t n = parts.size(); n > 0; --n) {
    const std::string head = join_components(parts, n);
    // realpath would stop at the NUL and resolve a different path, so the input goes back
    // unchanged.
    if (has_nul(head)) break;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(head.c_str(), nullptr), &std::free);
    if (!real) continue;
    std::string out = real.get();
    if (whole) *whole = n == parts.size();
    for (size_t i = n; i < parts.size(); ++i) out = path_join(out, parts[i]);
    return out;
  }
  return path;
}

}  // namespace sk
