#pragma once
// The holding folder and its parent, "Sweepkin Holding" in the home folder:
// the one way the parent is used, the holding folder known by its identity
// and found again in the Trash, and the parent removed once it is empty.
#include <cstdint>
#include <optional>
#include <string>

#include "src/cleanup/stored_files.hpp"

namespace sk {

class Platform;

// Removes the holding folder's parent when it is empty; failures are ignored.
void remove_holding_parent(const Platform& platform);

// The one way the app uses the holding folder's parent: it is made when
// `make` and missing, and it must be a real folder of the person's own, which
// is then kept private (0700), whatever made it or the file-creation mask.
// Another person who could write into it could swap a holding folder.
// Throws Failure in words when it is not the person's.
void use_holding_parent(const std::string& parent, bool make);

// The identity of a real folder of the person's own at `path`, or nothing
// (missing, a link, not a folder, or another's).
std::optional<FolderId> own_folder_id(const std::string& path);

// Why the folder at `path` is not the holding folder `session` made, or
// nothing when it is: it must be a real folder of the person's own and, when
// the record holds its identity, that same folder.
std::optional<std::string> holding_impostor(const Session& session, const std::string& path);

// Where the session's holding folder lies in the Trash: under its own name (a
// keep sent it), or inside the holding parent the person sent there while the
// clean-up waited (found by the Trash's record of where that came from).
// Empty when the Trash holds neither.
std::string holding_in_trash(const Session& session, const Platform& platform);

}  // namespace sk
