#pragma once
// The holding folder and its parent, "Sweepkin Holding" in the home folder:
// where a removal is set aside in it and the clash names a taken name gets,
// the one way the parent is used, the holding folder known by its identity,
// readied in its place and found again in the Trash, and the parent removed
// once it is empty.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/cleanup/stored_files.hpp"

namespace sk {

class Platform;

// Where a removal is set aside: the holding folder, a folder named like the
// plan root that holds the item, then the item's path below that root.
std::string holding_place(const std::string& path, const std::vector<std::string>& roots, const std::string& holding);

// The clash name with number n: "photo.jpg" gives "photo (2).jpg".
std::string clash_name(const std::string& path, unsigned n);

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

// Where the session's holding folder lies in the Trash, and how it got there.
struct TrashedHolding {
  // This clean-up's own holding folder (holding_impostor finds nothing
  // against it); empty when no Trash holds it.
  std::string path;
  // It lies inside a holding parent the person sent to the Trash.
  bool inside_parent = false;
  // When none is this clean-up's but a folder stands in the Trash under its
  // name: why that folder is not it, in words.
  std::optional<std::string> impostor;
  bool found() const { return !path.empty(); }
};

// Looks in every Trash folder for the session's holding folder: under its own
// name (a keep sent it), under whatever name the Trash gave it (the person
// sent it there while the Trash held another of that name), and inside the
// holding parent the person sent there, each found by the Trash's record of
// where it came from and taken only when it is that very folder.
TrashedHolding holding_in_trash(const Session& session, const Platform& platform);

// Readies the holding folder's place for a command: its parent private, and
// a folder standing there the one this clean-up made. Answers whether one stands there.
bool check_holding_in_place(const Session& session);

}  // namespace sk
