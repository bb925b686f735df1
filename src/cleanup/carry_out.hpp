#pragma once
// The clean-up's session, in the order of its phases, each a file of its own:
// carrying out a plan (carry_out.cpp; the carrier, carrier.cpp, does each
// operation), keeping it (keep.cpp) and putting it back or undoing it
// (put_back.cpp). Every command here that changes the disk runs under the
// clean-up lock, so no two of them interleave, in this process or another.
//
// The write-ahead order, stated here once: a stop at any point, a crash or a
// power cut, must leave a clean-up that the next command finds and can put
// back. Nothing below may be reordered, and no journal entry waits for
// another: each is written and synced by itself (Journal::append) before the
// step it announces, as a step the journal does not yet hold could not be
// walked back.
//
// Carrying out (apply_plan, then the carrier for each operation):
//   1. The session folder is made (exclusively: it is this clean-up's alone)
//      and the folder above it synced; the folders the clean-up works in are
//      written in it (roots.json, synced), then the journal is created in it
//      and the session folder synced. A put back trusts those folders, never
//      the ones pending.json names.
//   2. pending.json names the clean-up, its counts at zero, marked under way
//      with the number of items planned (written again once the check has
//      said which it skips), before anything moves: from here on the
//      clean-up waits, and a put back finds it.
//   3. Each operation, in plan order: a `mkdir` entry before each missing
//      folder it makes (from the top down), a `begin` entry before its rename
//      (another before each next clash name, when a name was taken meanwhile),
//      a `done` entry after it; only then is the item counted.
//   4. After the last operation, each folder that a rename or a made folder
//      touched is synced, once.
//   5. pending.json again, with the counts, no longer under way. Should this
//      write fail, the first one still names the clean-up and its reader
//      counts from the journal. A file still under way while no clean-up
//      command holds the lock is one whose carrying out was cut short.
//
// Keeping: what the person put into the holding folder is taken out of it
// (a stop part way leaves the rest to the next keep), the holding folder goes
// to the Trash, then `committed`, then the record in history.json, then
// pending.json goes. A stop before `committed` leaves the clean-up waiting
// with its folder in the Trash, which the next keep finds there and a put
// back brings back first; after it, settle_kept finishes the keep.
//
// Putting back and undoing (roll_back): an undo of a kept clean-up brings the
// holding folder back from the Trash, then writes `reopened` (with what the
// Trash thinned). What the person put into the holding folder is taken out of
// it before the walk back, while the session's items still show which entries
// are theirs. The walk back writes `merged` (after syncing the folder merged
// into) before it removes the emptied folder; then the folders it touched are
// synced and, when the walk ends, what is left goes to the Trash and
// `rolled_back`, with what the walk did, closes the journal last. Only after
// that does pending.json go (or, with items left, is written again) or the
// history mark the undo; a stop in between, or a history that cannot be
// written, is finished by settle_kept or by the next undo, which answers from
// that mark. A walk with failures writes no mark and sends nothing to the
// Trash: the holding folder stays in its place with what did not go back, and
// the next put back or undo takes it up.
//
// pending.json and history.json are replaced whole: the new text is synced
// before it is renamed into place (write_file_atomically). The folder syncs
// that follow the journal's creation and a state file's rename are best
// effort: the journal and the state files carry their own syncs.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cleanup/plan_check.hpp"
#include "src/cleanup/holding_folder.hpp"
#include "src/cleanup/plan_request.hpp"
#include "src/cleanup/stored_files.hpp"

namespace sk {

class Platform;

// The places of the application's own that the plan check keeps out of every plan.
OwnPlaces own_places(const Platform& platform);

struct PlanOutcome {
  Pending pending;
  std::vector<Check> skipped;
  std::vector<std::string> errors;
};

// What a put back or an undo answers. An item is one the person chose (a move
// or a removal of the plan), counted once however many entries carrying it
// out took.
struct BackAnswer {
  uint64_t back = 0;                  // items back where they were
  uint64_t not_back = 0;              // items not back: each entry of them named in `failures` or `notes`
  uint64_t made_again = 0;            // entries made again meanwhile: the newer stays, the older went to the Trash
  uint64_t gone = 0;                  // of `not_back`, items gone from where the clean-up put them (not answered)
  bool finished = false;              // put back: nothing waits any more; undo: the record is finished
  std::vector<std::string> failures;  // each entry that could not go back: its path, ": " and why
  std::vector<std::string> notes;     // in words: what stays out for good and why, where the person's own files went
};

// Each git run of the plan's check may take `git_limit`.
PlanOutcome try_plan(const PlanRequest& request, const AppState& state, Platform& platform,
                     std::chrono::milliseconds git_limit = kGitTimeLimit);
void keep_session(Platform& platform);
// A keep that stopped after marking its journal committed but before the
// history took its record is finished here: the record is added, pending.json
// removed. Call only under the clean-up lock; failures are left for next time.
void settle_kept(const Platform& platform);
// Put back ends when nothing failed (what was made again and what is named in
// notes keeps nothing waiting); otherwise the clean-up waits, holding what is left.
BackAnswer put_back_session(Platform& platform);
// An undo ends its record when nothing failed. Otherwise what could not go
// back stays where the clean-up left it (moved items in their new places,
// set-aside ones in the holding folder, which stays in its place), the record
// stays open with the number left, and a later undo takes them up.
BackAnswer undo_clean(uint64_t started, Platform& platform);

// Shared by the session's files, not by the commands.

// A record edited to name places this app did not make (keep would send
// another folder to the Trash, put back and undo would act elsewhere) is
// refused before anything moves (keep.cpp).
void check_record_is_ours(const Pending& pending, const Platform& platform);
// Takes the holding folder back from where holding_in_trash found it: a
// Trash under whatever name it has there, or a holding parent the person
// sent there, which comes back whole when nothing has taken its place
// meanwhile (put_back.cpp).
void restore_holding(const Session& session, const TrashedHolding& trashed, Platform& platform);

}  // namespace sk
