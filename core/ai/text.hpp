#pragma once
// Unicode white space, scalar counting and control characters in the texts AI
// tools answer and in the names our prompts carry.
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
// Every control character written as a visible escape (\n, \r, \t, \xHH)
// and the Unicode line and paragraph separators as \u2028 and \u2029; invalid
// UTF-8 becomes U+FFFD. A name put into a prompt this way stays on its one
// line, however it was named.
std::string one_line(std::string_view s);

}  // namespace sk::ai_text
