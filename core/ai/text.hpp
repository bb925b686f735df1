#pragma once
// Unicode white space, scalar counting and control characters in the texts AI
// tools answer.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sk::ai_text {

// Without Unicode white space at either end.
std::string trim(std::string_view s);
// The first `count` Unicode scalar values (all of them when there are fewer).
std::string first_scalars(std::string_view s, std::size_t count);
// The pieces between runs of Unicode white space.
std::vector<std::string_view> words(std::string_view s);
// Terminal escape sequences (colour, cursor moves, titles) removed whole, and
// every other control character, NUL among them, replaced by `in_place`: what
// a tool wrote for a terminal, made fit to show on the page.
std::string without_controls(std::string_view s, std::string_view in_place);

}  // namespace sk::ai_text
