#pragma once
// The entries of a session's journal, and what they tell: whether the session
// finished, and how many of its items stand at their new places now.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sk {

// How many entries lie below a folder, and the bytes of those that are not folders.
struct TreeSize {
  uint64_t entries = 0;
  uint64_t bytes = 0;
  bool operator==(const TreeSize&) const = default;
};

// What a walk back did, in the words and counts its answer gives: written with
// the journal's closing mark, so the answer is the same every time it is asked.
struct Outcome {
  uint64_t back = 0;
  uint64_t not_back = 0;
  uint64_t made_again = 0;
  std::vector<std::string> failures;
  std::vector<std::string> notes;
  // Of `not_back`, the items that are gone (the person deleted them or took
  // them away): none is left anywhere the clean-up put it.
  uint64_t gone = 0;
  bool operator==(const Outcome&) const = default;
};

// One record of a session's journal.
enum class Step : uint8_t { mkdir, begin, done, committed, rolled_back, reopened, merged, swapped };

struct Entry {
  Step step = Step::committed;
  std::string path;     // mkdir
  std::string from;     // begin, done, merged, swapped
  std::string to;       // begin, done, merged, swapped
  bool remove = false;  // begin: set aside into the holding folder, not moved into place
  // begin: the item's inode when the entry was written; a put back returns only
  // the item that is really ours. Absent in journals that did not record it.
  std::optional<uint64_t> ino;
  // begin: the device the item lay on, as its inode; an undo tells by it that
  // an item is gone rather than on a disk that is not there now. Absent in
  // journals that did not record it.
  std::optional<uint64_t> dev;
  // begin: the item the person chose, when carrying out set it aside entry by
  // entry (around the app's own folders) rather than whole; absent otherwise.
  std::optional<std::string> part_of;
  // done: what a folder set aside held once it lay in the holding folder, so
  // an undo can tell that some of it was deleted from the Trash. Absent for a
  // file, for a move, and in journals that did not record it.
  std::optional<TreeSize> held;
  // rolled_back: what the walk back that ends here did. Absent in journals
  // that did not record it.
  std::optional<Outcome> outcome;
  // reopened: each folder set aside that came back from the Trash smaller than
  // it went, in words; counted before anything goes back, so an undo taken up
  // again later still tells it.
  std::vector<std::string> notes;

  static Entry make_mkdir(std::string path) {
    return Entry{Step::mkdir, std::move(path), {}, {}, false, {}, {}, {}, {}, {}, {}};
  }
  static Entry make_begin(std::string from, std::string to, bool remove, uint64_t ino,
                          std::optional<std::string> part_of = {}, std::optional<uint64_t> dev = {}) {
    return Entry{Step::begin, {}, std::move(from), std::move(to), remove, ino, dev, std::move(part_of), {}, {}, {}};
  }
  static Entry make_done(std::string from, std::string to, std::optional<TreeSize> held = {}) {
    return Entry{Step::done, {}, std::move(from), std::move(to), false, {}, {}, {}, held, {}, {}};
  }
  // The item of the `begin` with this `from` and `to` was a folder that went
  // back into the folder standing at its former place: every entry of it is
  // there now, and the emptied folder at `to` is about to go.
  static Entry make_merged(std::string from, std::string to) {
    return Entry{Step::merged, {}, std::move(from), std::move(to), false, {}, {}, {}, {}, {}, {}};
  }
  // The item of the `begin` with this `from` and `to`, set aside, is about to
  // change places with an older copy standing at its former place: the newer
  // goes back, the older waits in the holding folder for the Trash.
  static Entry make_swapped(std::string from, std::string to) {
    return Entry{Step::swapped, {}, std::move(from), std::move(to), false, {}, {}, {}, {}, {}, {}};
  }
  static Entry make(Step s) { return Entry{s, {}, {}, {}, false, {}, {}, {}, {}, {}, {}}; }
  static Entry make_rolled_back(Outcome outcome) {
    return Entry{Step::rolled_back, {}, {}, {}, false, {}, {}, {}, {}, std::move(outcome), {}};
  }
  static Entry make_reopened(std::vector<std::string> notes) {
    return Entry{Step::reopened, {}, {}, {}, false, {}, {}, {}, {}, {}, std::move(notes)};
  }
  bool operator==(const Entry&) const = default;
};

// The value of "step" for each kind.
const char* step_tag(Step s);

// A journal is finished when its last entry is `committed` or `rolled_back`.
bool journal_finished(const std::vector<Entry>& entries);

// How many items of a session stand at their new places now, by kind: every
// `begin` whose item is there (the same inode, when the entry recorded one),
// whether or not its `done` made it to the journal.
struct InPlace {
  uint64_t moved = 0;
  uint64_t held = 0;
  bool operator==(const InPlace&) const = default;
};
InPlace items_in_place(const std::vector<Entry>& entries);

}  // namespace sk
