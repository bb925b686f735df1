#pragma once
// The backward walk over a session's journal that returns every item of the
// session to where it was.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/cleanup/journal_entries.hpp"

namespace sk {

// What walking a session's journal backwards did.
struct WalkResult {
  // One text per item that could not go back: its path in the new place, ": "
  // and the reason, in the order met (last entry first).
  std::vector<std::string> failures;
  // Items that stay out for good, each in plain words with the path the person
  // knows: set-aside items deleted from the Trash, moved items the person
  // changed since (their work stays where it is), moved items whose former
  // place something else took (they stay in their new place). They keep no session open:
  // there is nothing left to try again.
  std::vector<std::string> notes;
  // Folders in which items were renamed, to be synced before the walk is recorded.
  std::vector<std::string> touched;
  // Items of the session still at their new places after the walk.
  uint64_t moved = 0;
  uint64_t held = 0;
  // The items the person chose (each move or removal of the plan, counted once
  // however many entries carrying it out took) that are back now, and those
  // that are not: a failure or a note names each entry of those. An item
  // whose renames were never taken (carrying out stopped before them, or they
  // failed) is neither: it never left.
  uint64_t items_back = 0;
  uint64_t items_not_back = 0;
  // Of those not back, the items an undo found gone (`WalkBack::end_gone`).
  uint64_t items_gone = 0;
  // Entries of items set aside that something made again in their place while
  // the clean-up waited: the newer ones stay, the held older ones are left in
  // the holding folder to go to the Trash. They keep no session open.
  uint64_t made_again = 0;
};

// How a walk back goes about its work.
struct WalkBack {
  // The home folder, to name a gone item as "~/…".
  std::string home;
  // The holding folder came back from the Trash: a set-aside item missing from
  // it was deleted there.
  bool held_in_trash = false;
  // Writes an entry to the journal (synced) before the step it announces;
  // throws when it cannot.
  std::function<void(const Entry&)> record;
  // The folders the walk trusts as named: the plan's roots and the home folder.
  // It acts only below them, and never in a protected place: an entry naming
  // any other place is refused.
  std::vector<std::string> trusted;
  // The session's holding folder: where every item set aside lies.
  std::string holding;
  // Sends a file of the person's to the Trash; one that cannot go stays where
  // it is. Unset, such a file stays.
  std::function<void(const std::string&)> trash;
  // An undo: a moved item that is gone from where the clean-up put it (the
  // person deleted it or took it away) can never come back, so it is named in
  // `notes` and keeps nothing open. Only an item that is gone counts so, never
  // one out of reach for now (see `gone_from`). A put back leaves it a
  // failure: the clean-up waits, and the person may put it back by hand.
  bool end_gone = false;
};

// The failure text of an entry that names a place the walk does not act on.
inline constexpr const char* kOutsideText = "refused, because the clean-up's journal names a place outside its folders";
// The same for a place no clean-up touches (core/cleanup/protected_places.hpp).
inline constexpr const char* kProtectedText = "refused, because the clean-up's journal names a protected place";

// Returns each item recorded by a `begin` to its former place and removes each
// folder the session made once it is empty (after sending its `.DS_Store` to
// the Trash through `how.trash`, unless that file is one the session itself
// moved: only the person writes one on this system, and what could not go back
// is never deleted).
//
// An item is moved back only when it is still at its new place (the same inode,
// when the entry recorded one) and its former place is free. A moved item whose
// former place is taken, or on whose way back something else stands where a
// folder was, stays in its new place and is named in `notes`; so does one in
// whose new place another now stands (the person saved over it). A moved item
// that is neither at its new place nor back is reported. An item set aside
// whose former place something made again stays held, counted in
// `made_again`; when the file standing there is the older of the two (by
// modification time), they change places first, so the newer is the one in
// place (a `swapped` entry written before) and `notes` names the one that now
// waits in the holding folder; when that cannot be told both stay, named in
// `notes`. One whose way back a file blocks is reported,
// naming that file.
//
// A folder whose former place holds a folder again goes back into it entry by
// entry: each entry whose name is free there moves in, a folder meets a folder
// of its name the same way, and every other entry stays where it is (named in
// `notes`, counted as made again, or reported); once nothing stays, the
// emptied folder goes.
//
// Every path in a failure or a note is written as the app shows names that are
// not valid UTF-8 (lossy_utf8), so no answer fails on one.
//
// The only folders it makes are those above an item's former place that are
// gone (they stood there when the clean-up started). It never replaces an
// existing item. It acts only below `how.trusted`, an item set aside only in
// `how.holding`, and never into or out of a protected place: an entry naming
// another place is refused. Each path is reached
// from the innermost of `how.trusted` that holds it without following a link
// below that folder (see core/base/beneath.hpp), so a folder swapped for a link
// cannot lead an item elsewhere.
WalkResult walk_back(const std::vector<Entry>& entries, const WalkBack& how = {});

// Whether nothing stands at `path` because it is gone, not because it is out
// of reach for now: at each level up to a folder that is there, the system
// answers that nothing of that name is there, and that folder is a real
// folder at or below `within`, on the device `dev`, and in the same mount as
// `within`. A disk not mounted now (its mount point holds nothing, on another
// device), a folder another disk or a second mount now covers, and a folder
// that cannot be searched are out of reach.
bool gone_from(const std::string& path, const std::string& within, uint64_t dev);

// How many items the person chose a journal's `begin` entries carried out.
uint64_t chosen_items(const std::vector<Entry>& entries);

// What lies below a folder, no link followed; what cannot be read counts as nothing.
TreeSize tree_size(const std::string& folder);

// For each folder set aside whose `done` recorded what it held, and which now
// holds fewer entries or bytes at its place in the holding folder (just back
// from the Trash): "some files inside ~/… had been deleted from the Trash".
std::vector<std::string> thinned_in_trash(const std::vector<Entry>& entries, const std::string& home);

}  // namespace sk
