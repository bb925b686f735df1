#pragma once
// Whether a kept clean-up can still be undone, and the words when it cannot.
#include <optional>
#include <string>

#include "src/cleanup/stored_files.hpp"

namespace sk {

class Platform;

// Why a kept clean-up cannot be undone (already undone, its holding folder
// gone from the Trash), or nothing. Whether the record is the app's own at all
// is record_refusal's (stored_files.hpp); this reads the journal only of one that is.
std::optional<std::string> check_undo(const Kept& kept, const Platform& platform);

}  // namespace sk
