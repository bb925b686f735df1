#include "core/base/paths.hpp"

#include <algorithm>
#include <cstring>

#include "core/base/error.hpp"
#include "core/base/text.hpp"

namespace sk {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  Components c(path);
  for (std::string_view part; c.next(part);) out.push_back(part);
  return out;
}

bool skip_components(Components& path, std::string_view root) {
  Components r(root);
  std::string_view a, b;
  while (r.next(b))
    if (!path.next(a) || a != b) return false;
  return true;
}

std::vector<std::string> path_component_texts(std::string_view path) {
  std::vector<std::string> out;
  for (std::string_view c : path_components(path)) out.push_back(lossy_utf8(c));
  return out;
}

int path_compare(std::string_view a, std::string_view b) {
  Components ca(a), cb(b);
  std::string_view x, y;
  for (;;) {
    const bool more_a = ca.next(x), more_b = cb.next(y);
    if (!more_a || !more_b) return more_a == more_b ? 0 : (more_a ? 1 : -1);
    const int c = x.compare(y);
    if (c != 0) return c < 0 ? -1 : 1;
  }
}

bool path_equal(std::string_view a, std::string_view b) { return path_compare(a, b) == 0; }

std::optional<std::vector<std::string_view>> path_below(std::string_view path, std::string_view root) {
  auto cp = path_components(path);
  const auto cr = path_components(root);
  if (cr.size() > cp.size() || !std::equal(cr.begin(), cr.end(), cp.begin())) return std::nullopt;
  cp.erase(cp.begin(), cp.begin() + static_cast<std::ptrdiff_t>(cr.size()));
  return cp;
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
  Components p(path);
  return skip_components(p, prefix);
}

bool path_strictly_inside(std::string_view path, std::string_view root) {
  Components p(path);
  std::string_view rest;
  return skip_components(p, root) && p.next(rest);
}

bool path_is_normal(std::string_view path) {
  // No "//", no "/./", no "/" or "/." at the end of more than "/": looked at
  // once per separator, as the analysis asks it of every path several times.
  const char* at = path.data();
  const char* const end = at + path.size();
  while (at != end) {
    const void* found = std::memchr(at, '/', static_cast<size_t>(end - at));
    if (found == nullptr) return true;
    const char* slash = static_cast<const char*>(found);
    const char* next = slash + 1;
    if (next == end) return path.size() == 1;
    if (*next == '/' || (*next == '.' && (next + 1 == end || next[1] == '/'))) return false;
    at = next;
  }
  return true;
}

std::string path_key(std::string_view path) {
  // Most paths come from a walk and are already normal: keep them as they are.
  if (path_is_normal(path)) return std::string(path);
  std::string key;
  for (std::string_view c : path_components(path)) {
    if (!key.empty() && key.back() != '/') key.push_back('/');
    key.append(c);
  }
  return key;
}

bool has_parent_component(std::string_view path) {
  Components p(path);
  std::string_view c;
  while (p.next(c))
    if (c == "..") return true;
  return false;
}

std::string path_join(std::string_view base, std::string_view name) {
  // One allocation of the exact size: a walk joins a path for every file it keeps.
  const bool separator = !base.empty() && base.back() != '/';
  std::string out;
  out.reserve(base.size() + (separator ? 1 : 0) + name.size());
  out.append(base);
  if (separator) out.push_back('/');
  out.append(name);
  return out;
}

std::string_view path_file_name(std::string_view path) {
  // A path that ends in a plain name needs no reading component by component:
  // a walk asks this of every folder it enters.
  const size_t slash = path.rfind('/');
  const std::string_view tail = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  if (!tail.empty() && tail != "." && tail != "..") return tail;
  const auto c = path_components(path);
  if (c.empty()) return {};
  const std::string_view last = c.back();
  if (last == "/" || last == "." || last == "..") return {};
  return last;
}

std::string path_parent(std::string_view path) {
  auto c = path_components(path);
  if (c.size() <= 1) return {};
  c.pop_back();
  std::string out;
  for (std::string_view part : c) {
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(part);  // the root component is "/" itself
  }
  return out;
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/' && !has_nul(path); }

bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

const char* c_path(const std::string& path) {
  if (has_nul(path)) throw Failure("file name contained an unexpected NUL byte");
  return path.c_str();
}

}  // namespace sk
