#pragma once
// Unicode white space and scalar counting for the texts AI tools answer.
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

}  // namespace sk::ai_text
