#pragma once
// Whether a kept clean-up can still be undone, and the words when it cannot.
#include <optional>
#include <string>

#include "src/cleanup/stored_files.hpp"

namespace sk {

class Platform;

// Why a kept clean-up cannot be undone, or nothing.
std::optional<std::string> check_undo(const Kept& kept, const Platform& platform);

}  // namespace sk
