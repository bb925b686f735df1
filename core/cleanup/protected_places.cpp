#include "core/cleanup/protected_places.hpp"

#include <algorithm>

#include "core/base/paths.hpp"

namespace sk {

namespace {

std::vector<std::string_view> pieces_of(std::string_view entry) {
  std::vector<std::string_view> pieces;
  size_t i = 0;
  while (i <= entry.size()) {
    size_t j = entry.find('/', i);
    if (j == std::string_view::npos) j = entry.size();
    pieces.push_back(entry.substr(i, j - i));
    i = j + 1;
  }
  return pieces;
}

// The protected locations split into their pieces, once.
const std::vector<std::vector<std::string_view>>& location_pieces() {
  static const std::vector<std::vector<std::string_view>> all = [] {
    std::vector<std::vector<std::string_view>> out;
    for (std::string_view entry : protected_locations) out.push_back(pieces_of(entry));
    return out;
  }();
  return all;
}

// Whether a name begins a location. A dozen names, compared by length first:
// cheaper than hashing every name of every path.
bool begins_a_location(std::string_view name) {
  static const std::vector<std::string_view> firsts = [] {
    std::vector<std::string_view> out;
    for (const auto& pieces : location_pieces())
      if (std::find(out.begin(), out.end(), pieces.front()) == out.end()) out.push_back(pieces.front());
    return out;
  }();
  for (const std::string_view f : firsts)
    if (f.size() == name.size() && f == name) return true;
  return false;
}

template <class Part>
bool run_at(const std::vector<Part>& parts, size_t start, const std::vector<std::string_view>& pieces) {
  for (size_t k = 0; k < pieces.size(); ++k)
    if (parts[start + k] != pieces[k]) return false;
  return true;
}

// Whether any name between two slashes begins a location, read off the text
// without splitting it: the names a path's components are taken from, so a
// path none of whose names begins one lies in no location. A plan checks
// every source and destination, nearly all of them in none.
bool any_name_begins_a_location(std::string_view path) {
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i && begins_a_location(path.substr(i, j - i))) return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

bool is_protected(std::string_view path) { return protected_location_of(path).has_value(); }

std::optional<std::string_view> protected_location_of(std::string_view path) {
  if (!any_name_begins_a_location(path)) return std::nullopt;
  // The locations are plain ASCII names: a name with bytes that are not UTF-8
  // matches none of them, raw or in its text form, so the raw names are compared.
  const std::vector<std::string_view> parts = path_components(path);
  // A location can only start at a name that begins one: most paths hold none.
  std::vector<size_t> starts;
  for (size_t i = 0; i < parts.size(); ++i)
    if (begins_a_location(parts[i])) starts.push_back(i);
  if (starts.empty()) return std::nullopt;
  const auto& all = location_pieces();
  for (size_t e = 0; e < all.size(); ++e) {
    if (all[e].size() > parts.size()) continue;
    for (const size_t start : starts)
      if (start + all[e].size() <= parts.size() && run_at(parts, start, all[e])) return protected_locations[e];
  }
  return std::nullopt;
}

std::optional<std::string_view> protected_location_ending(const std::vector<std::string>& parts) {
  const auto& all = location_pieces();
  for (size_t e = 0; e < all.size(); ++e) {
    if (all[e].size() > parts.size()) continue;
    if (run_at(parts, parts.size() - all[e].size(), all[e])) return protected_locations[e];
  }
  return std::nullopt;
}

}  // namespace sk
