#pragma once
// The person's own files in a clean-up's holding folder: what they put there
// while it waited is theirs, so a keep, a put back or an undo takes it out to
// a folder of the home before the holding folder goes, and a put back or an
// undo says where. A disk the person mounted there is theirs too.
#include <cstdint>
#include <string>
#include <vector>

#include "core/cleanup/journal_entries.hpp"

namespace sk {

// The folder in the home that takes them (a clash name when something other
// than a folder stands there).
inline constexpr const char* kFoundFolderName = "Found in Sweepkin Holding";

struct StraysTaken {
  uint64_t moved = 0;
  std::vector<std::string> notes;     // where they are now, in words
  std::vector<std::string> failures;  // each one that could not be taken out: its path, ": " and why
};

// Moves each entry of the holding folder that is neither an item the session
// set aside (a `begin`'s new place, with all inside it) nor a folder the
// session made (those are gone into instead) into the found folder, at the same
// path below it as below the holding folder; a taken name gets the next clash
// name. Each move is a rename below the home folder that follows no link.
StraysTaken take_out_strays(const std::vector<Entry>& entries, const std::string& holding, const std::string& home);

// A disk mounted in the holding folder, at it or below (a folder mounted there
// a second time too), is no part of the clean-up: sent with the folder to the
// Trash, its files would go when the Trash is emptied. Its mount point, or
// empty when there is none (or the folder is not there).
std::string disk_inside(const std::string& holding);

}  // namespace sk
