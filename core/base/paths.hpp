#pragma once
// Paths are bytes. They are compared component by component: repeated and trailing
// separators do not count, a "." inside the path is dropped, each component is
// compared bytewise.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

// Components under POSIX rules: the root as "/", a leading "." kept as ".",
// ".." kept, every other "." dropped, empty components dropped.
std::vector<std::string_view> path_components(std::string_view path);

bool path_is_normal(std::string_view path);

// The components of a path one at a time, by the same rules as path_components
// (the root as "/", a leading "." kept, every other "." and every empty
// component dropped), without allocating: these run once per file of a scan,
// and for every operation of a plan.
class Components {
 public:
  explicit Components(std::string_view path) : p_(path), root_(!path.empty() && path[0] == '/') {}
  bool next(std::string_view& out) {
    if (root_) {
      root_ = false;
      first_ = false;
      while (i_ < p_.size() && p_[i_] == '/') ++i_;
      out = p_.substr(0, 1);
      return true;
    }
    while (i_ < p_.size()) {
      size_t j = p_.find('/', i_);
      if (j == std::string_view::npos) j = p_.size();
      const std::string_view part = p_.substr(i_, j - i_);
      i_ = j;
      while (i_ < p_.size() && p_[i_] == '/') ++i_;
      if (part.empty()) continue;
      const bool keep = !(part == "." && !first_);
      first_ = false;
      if (keep) {
        out = part;
        return true;
      }
    }
    return false;
  }

  // `skip_root` for a fresh reader, decided from the bytes where they are
  // enough: a path of a scan either starts with the root's bytes or differs from
  // them inside a name. Null when only the components can tell (either is not in
  // normal form where they part). Runs for every file of a scan against every
  // root, so the root's form is checked in the same pass as the comparison.
  std::optional<bool> skip_root_bytes(std::string_view root) {
    if (i_ != 0 || !first_ || root.empty()) return std::nullopt;
    if (root == "/") {
      if (p_.empty() || p_[0] != '/') return false;
      std::string_view slash;
      return next(slash);
    }
    // A root component that is empty or "." would be skipped, not compared;
    // a root with none compares byte for byte.
    if (root.back() == '/' || !path_is_normal(root)) return std::nullopt;
    size_t k = 0;
    if (p_.size() >= root.size() && std::memcmp(p_.data(), root.data(), root.size()) == 0) {
      k = root.size();
    } else {
      const size_t n = std::min(root.size(), p_.size());
      while (k < n && p_[k] == root[k]) ++k;
    }
    if (k == root.size()) {
      if (k < p_.size() && p_[k] != '/') return false;  // the path's name goes on
      i_ = k;
      while (i_ < p_.size() && p_[i_] == '/') ++i_;
      root_ = false;
      first_ = false;
      return true;
    }
    if (k == p_.size()) return false;  // the path ends inside the root
    // An extra separator or a "." component in the path could still line up.
    if (p_[k] == '/' || (p_[k] == '.' && (k == 0 || p_[k - 1] == '/'))) return std::nullopt;
    return false;
  }

 private:
  std::string_view p_;
  size_t i_ = 0;
  bool root_;
  bool first_ = true;
};

// Moves `path` past the components of `root`, compared one by one; false when
// they do not begin it (`path` is then left anywhere).
bool skip_components(Components& path, std::string_view root);

// The same components as text (invalid UTF-8 replaced by U+FFFD).
std::vector<std::string> path_component_texts(std::string_view path);

bool path_equal(std::string_view a, std::string_view b);
// Negative, zero or positive: ordering by components, each compared bytewise.
int path_compare(std::string_view a, std::string_view b);
inline bool path_less(std::string_view a, std::string_view b) { return path_compare(a, b) < 0; }

// True when `prefix`'s components are the first components of `path` (equal paths too).
bool path_starts_with(std::string_view path, std::string_view prefix);
// True when `path` lies strictly below `root`.
bool path_strictly_inside(std::string_view path, std::string_view root);
// The components of `path` below `root`, or nothing when it does not lie under it.
std::optional<std::vector<std::string_view>> path_below(std::string_view path, std::string_view root);

// A path written in its normal form (components joined by one "/"): two paths
// are equal component by component exactly when their keys are equal.
std::string path_key(std::string_view path);
// Whether the path already is its own key (no repeated separators, no "."
// components, no trailing separator).
bool path_is_normal(std::string_view path);

// A path a stored record may name: absolute, without a NUL byte. An empty or
// relative one would be taken relative to wherever the process happens to run.
bool is_absolute_path(std::string_view path);

// True when any component is "..".
bool has_parent_component(std::string_view path);

// Joins with one "/" unless `base` already ends with one (or is empty).
std::string path_join(std::string_view base, std::string_view name);

// The last component when it is an ordinary name; empty for "/", ".", "..", "".
std::string_view path_file_name(std::string_view path);

// The path without its last component, written normally ("//a//b" gives "/a");
// "/" for a child of the root, empty for the root or a single relative name.
std::string path_parent(std::string_view path);

// Whether the path holds a NUL byte: a system call would read it cut short
// there, so such a path is never handed to one.
bool has_nul(std::string_view path);

// The path as a C string for a system call; refuses an embedded NUL with a Failure.
const char* c_path(const std::string& path);

}  // namespace sk
