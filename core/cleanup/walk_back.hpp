#pragma once
// The clean-up's records on disk and the walks over them: the protected places
// no clean-up may touch, the entries of a session's journal, and the backward
// walk that returns every item of a session to where it was.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sk {

// Places that hold credentials, mail, libraries, browsers and the like, relative
// to a home folder, pieces separated by "/".
inline constexpr std::array<std::string_view, 32> protected_locations = {
    ".ssh",
    ".gnupg",
    ".aws",
    ".azure",
    ".kube",
    ".docker",
    ".netrc",
    ".password-store",
    "Library/Keychains",
    "Library/Group Containers/2BUA8C4S2C.com.1password",
    "Library/Application Support/1Password",
    "Library/Application Support/Bitwarden",
    "Library/Application Support/KeePassXC",
    "Library/Mail",
    "Library/Messages",
    "Library/Calendars",
    "Library/Application Support/AddressBook",
    "Library/Group Containers/group.com.apple.notes",
    "Pictures/Photos Library.photoslibrary",
    "Music/Music",
    "Music/iTunes",
    "Library/Mobile Documents",
    "Library/CloudStorage",
    "Library/Application Support/Google/Chrome",
    "Library/Application Support/BraveSoftware",
    "Library/Application Support/Microsoft Edge",
    "Library/Application Support/Arc",
    "Library/Application Support/Firefox",
    "Library/Safari",
    ".claude",
    ".codex",
    ".git",
};

// True when the pieces of some protected location occur as a run of whole,
// consecutive components anywhere in the path (case-sensitive).
bool is_protected(std::string_view path);
// The first protected location (in table order) that the path lies in, or nothing.
std::optional<std::string_view> protected_location_of(std::string_view path);
// The first protected location whose run of pieces ends exactly at the last of
// these component texts: what a walk asks of each entry it meets, the folders
// above having been asked already.
std::optional<std::string_view> protected_location_ending(const std::vector<std::string>& parts);

// One record of a session's journal.
enum class Step : uint8_t { mkdir, begin, done, committed, rolled_back, reopened, merged };

struct Entry {
  Step step = Step::committed;
  std::string path;     // mkdir
  std::string from;     // begin, done, merged
  std::string to;       // begin, done, merged
  bool remove = false;  // begin: set aside into the holding folder, not moved into place
  // begin: the item's inode when the entry was written; a put back returns only
  // the item that is really ours. Absent in journals that did not record it.
  std::optional<uint64_t> ino;

  static Entry make_mkdir(std::string path) { return Entry{Step::mkdir, std::move(path), {}, {}, false, {}}; }
  static Entry make_begin(std::string from, std::string to, bool remove, uint64_t ino) {
    return Entry{Step::begin, {}, std::move(from), std::move(to), remove, ino};
  }
  static Entry make_done(std::string from, std::string to) {
    return Entry{Step::done, {}, std::move(from), std::move(to), false, {}};
  }
  // The item of the `begin` with this `from` and `to` was a folder that went
  // back into the folder standing at its former place: every entry of it is
  // there now, and the emptied folder at `to` is about to go.
  static Entry make_merged(std::string from, std::string to) {
    return Entry{Step::merged, {}, std::move(from), std::move(to), false, {}};
  }
  static Entry make(Step s) { return Entry{s, {}, {}, {}, false, {}}; }
  bool operator==(const Entry&) const = default;
};

// The value of "step" for each kind.
const char* step_tag(Step s);

// A journal is finished when its last entry is `committed` or `rolled_back`.
bool journal_finished(const std::vector<Entry>& entries);

// What walking a session's journal backwards did.
struct WalkResult {
  // One text per item that could not go back: its path in the new place, ": "
  // and the reason, in the order met (last entry first).
  std::vector<std::string> failures;
  // Set-aside items that were deleted from the Trash, each in plain words with
  // the path the person knows. They cannot come back, and they keep no
  // session open: there is nothing left to try again.
  std::vector<std::string> gone;
  // Folders in which items were renamed, to be synced before the walk is recorded.
  std::vector<std::string> touched;
  // Items of the session still at their new places after the walk.
  uint64_t moved = 0;
  uint64_t held = 0;
};

// How many items of a session stand at their new places now, by kind: every
// `begin` whose item is there (the same inode, when the entry recorded one),
// whether or not its `done` made it to the journal.
struct InPlace {
  uint64_t moved = 0;
  uint64_t held = 0;
  bool operator==(const InPlace&) const = default;
};
InPlace items_in_place(const std::vector<Entry>& entries);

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
  std::vector<std::string> trusted;
};

// Returns each item recorded by a `begin` to its former place and removes each
// folder the session made once it is empty (after its `.DS_Store`, unless that
// file is one the session itself moved: what could not go back is never deleted). An item is
// moved back only when it is still at its new place (the same inode, when the
// entry recorded one) and its former place is free; an item that is neither
// there nor back at its former place, or whose former place is taken, is
// reported. A folder whose former place holds a folder again goes back into it
// entry by entry: each entry whose name is free there moves in, a folder meets
// a folder of its name the same way, and every other entry stays where it is
// and is reported; once nothing stays, the emptied folder goes. Never creates a
// folder and never replaces an existing item. Each path is reached from the
// innermost of `how.trusted` that holds it without following a link below that
// folder (see core/base/beneath.hpp), so a folder swapped for a link cannot
// lead an item elsewhere.
WalkResult walk_back(const std::vector<Entry>& entries, const WalkBack& how = {});

}  // namespace sk
