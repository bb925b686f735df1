#pragma once
// The names the organize planner gives folders and files: a label's pieces
// cleaned into folder names, and the numbered name of a clashing copy, each
// within the file system's name limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

// Longest name, in bytes, that the planner gives a folder or a file.
inline constexpr size_t kMaxNameBytes = 255;

// Iterates over the cleaned pieces of a label: split at " / ", trimmed of Unicode
// white space, "/", ":" and "\" made "-", control characters made "-", cut to
// 255 bytes; empty, "." and ".." pieces are skipped. Returns false at the end.
bool next_folder_segment(std::string_view label, size_t& pos, std::string& piece);
// All pieces of a label.
std::vector<std::string> folder_segments(std::string_view label);

// stem + suffix + ext within the name limit: the stem gives way first; when the
// extension leaves no room, the name is cut as a whole.
std::string fit_name(std::string_view stem, std::string_view suffix, std::string_view ext);

// The name given to the n-th clashing copy of `name` (n >= 2): "a (2).txt",
// "README (2)", ".profile (2)", "notes (2).", at most 255 bytes.
std::string numbered_name(std::string_view name, uint64_t n);

}  // namespace sk
