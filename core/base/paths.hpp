#pragma once
// Paths are bytes. They are compared component by component: repeated and trailing
// separators do not count, a "." inside the path is dropped, each component is
// compared bytewise.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

// Components under POSIX rules: the root as "/", a leading "." kept as ".",
// ".." kept, every other "." dropped, empty components dropped.
std::vector<std::string_view> path_components(std::string_view path);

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
