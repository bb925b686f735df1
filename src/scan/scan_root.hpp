#pragma once
#include <string_view>

#include "src/app_state.hpp"

namespace sk {

// Whether a path the page sent lies inside the last finished scan's root, on the
// text of the paths alone. Only absolute paths pass: a relative one could reach
// a child program as an option.
bool is_within_scan_root(const AppState& state, std::string_view path);

}  // namespace sk
