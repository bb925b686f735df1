// Putting a clean-up back and undoing a kept one, the session's last phase.
// In this order:
//   1. The holding folder taken back from the Trash (`restore_holding`),
//      shared with keep.cpp.
//   2. The reversal a put back and an undo share (`roll_back`, which walks
//      the journal backwards and sends the person's files to the Trash under
//      a free name, `trash_under_free_name`), and its answer (`answer_of`).
//   3. Where a put back or an undo starts from: the holding folder brought
//      back from the Trash (`bring_holding_back`), a kept session opened
//      again (`reopen_session`), how far an earlier undo came (`undo_stage`).
//   4. The commands: `put_back_session`, `undo_clean`.
// The write-ahead order is stated in carry_out.hpp.
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/base/beneath.hpp"
#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/cleanup/walk_back.hpp"
#include "src/cleanup/carrier.hpp"
#include "src/cleanup/carry_out.hpp"
#include "src/cleanup/holding_folder.hpp"
#include "src/cleanup/holding_strays.hpp"
#include "src/cleanup/journal.hpp"
#include "src/cleanup/undo_policy.hpp"
#include "src/platform/platform.hpp"
#include "src/scan/scan_cache.hpp"

namespace sk {

// Takes the holding folder back from where holding_in_trash found it: a
// Trash under whatever name it has there, or a holding parent the person
// sent there, which comes back whole when nothing has taken its place
// meanwhile.
void restore_holding(const Session& session, const TrashedHolding& trashed, Platform& platform) {
  if (auto why = holding_impostor(session, trashed.path)) throw Failure(*why);
  const std::string parent = path_parent(session.holding);
  if (trashed.inside_parent && !path_exists(parent, false)) {
    platform.restore_from_trash(path_parent(trashed.path), parent);
    use_holding_parent(parent, false);
    return;
  }
  use_holding_parent(parent, true);
  if (!trashed.inside_parent) return platform.restore_from_trash(trashed.path, session.holding);
  crash_point("before taking back from the Trash");
  if (const int err = rename_noreplace(trashed.path, session.holding)) throw_os_error(err);
  crash_point("after taking back from the Trash");
  sync_quietly(platform, parent);
}

namespace {

// Sends a file of the person's to the Trash. The Trash takes one item of a
// name, so a name it holds already is first exchanged for a free clash name in
// the file's folder; a file that cannot go stays where it is.
void trash_under_free_name(const std::string& file, const std::vector<std::string>& trusted, Platform& platform) {
  const auto in_trash = [&](const std::string& p) {
    return !platform.trashed_item(std::string(path_file_name(p))).empty();
  };
  std::string free = file;
  for (unsigned n = 2; in_trash(free) || (free != file && path_exists(free, false)); ++n) {
    if (n > 1000) return;
    free = clash_name(file, n);
  }
  try {
    // Reached through no link: a folder swapped for one sends nothing of
    // another place to the Trash.
    PlaceAt at, to;
    if (open_place(trusted_root(file, trusted), file, at) != 0) return;
    if (free != file && (open_place(trusted_root(free, trusted), free, to) != 0 || rename_place(at, to) != 0)) return;
    platform.move_to_trash(free);
  } catch (const std::exception&) {
    // It stays, and so does its folder.
  }
}

// Reverses a session by walking its journal backwards. When every item is back
// (or was deleted from the Trash, which nothing can undo), what is left in the
// holding folder (the older copies of what was made again) goes to the Trash,
// the empty holding parent goes and `rolled_back` closes the journal. When an
// item could not go back, the holding folder stays in its place with what did
// not, and the session stays open for the next try. A closing step that fails
// (a full disk) is named among the failures, after what the walk did: the
// session stays open, and the next try, finding the items back, finishes it.
// `more_notes` join the walk's own notes in its answer and its mark.
WalkResult roll_back(const Pending& pending, Platform& platform, bool held_in_trash, bool undo,
                     std::vector<std::string> more_notes = {}) {
  const std::string& session_dir = pending.session.dir;
  const std::vector<Entry> entries = read_journal(session_dir);
  if (journal_finished(entries)) throw Failure("session already finished");
  Journal journal = Journal::open(session_dir, platform);
  WalkBack how;
  how.home = cleanup_places(platform).home;
  how.held_in_trash = held_in_trash;
  // A kept clean-up has no Keep left to end it: an undo ends for what is gone.
  how.end_gone = undo;
  // The folders the clean-up's paths are reached from without following a
  // link: the home folder (which holds the holding folder) and the folders
  // the clean-up recorded when it started.
  how.trusted = trusted_roots(pending);
  if (!how.home.empty()) how.trusted.push_back(how.home);
  how.holding = pending.session.holding;
  how.record = [&](const Entry& e) {
    sync_quietly(platform, e.from);
    journal.append(e);
  };
  how.trash = [&](const std::string& file) { trash_under_free_name(file, how.trusted, platform); };
  // Before the walk, while every item of the session still lies at its new
  // place: what else is in the holding folder is the person's.
  StraysTaken strays = take_out_strays(entries, pending.session.holding, how.home);
  WalkResult walk = walk_back(entries, how);
  for (auto& n : strays.notes) walk.notes.push_back(std::move(n));
  for (auto& f : strays.failures) walk.failures.push_back(std::move(f));
  for (auto& note : more_notes) walk.notes.push_back(std::move(note));
  for (const auto& folder : walk.touched) sync_quietly(platform, folder);
  if (!walk.failures.empty()) return walk;
  // What is left is sent whole, as keep sends it; a stop before the journal's
  // mark leaves it in the Trash, from where the next try brings it back
  // first. With nothing of the clean-up's left, a folder the person filled
  // stays, as any folder the clean-up made does.
  const std::string& holding = pending.session.holding;
  if ((walk.made_again > 0 || walk.held > 0) && path_exists(holding, false)) {
    try {
      platform.move_to_trash(holding);
    } catch (const std::exception& e) {
      walk.failures.push_back(lossy_utf8(holding) + ": could not go to the Trash, " + e.what());
      return walk;
    }
  }
  remove_holding_parent(platform);
  try {
    // The mark says what the walk did: asked again after a stop before the
    // history took it, the answer is this one.
    journal.append(Entry::make_rolled_back(
        Outcome{walk.items_back, walk.items_not_back, walk.made_again, walk.failures, walk.notes, walk.items_gone}));
  } catch (const std::exception& e) {
    walk.failures.push_back(lossy_utf8(path_join(session_dir, "journal.jsonl")) + ": " + e.what());
  }
  return walk;
}

BackAnswer answer_of(const Outcome& told) {
  BackAnswer out;
  out.back = told.back;
  out.not_back = told.not_back;
  out.made_again = told.made_again;
  out.gone = told.gone;
  out.finished = true;
  out.failures = told.failures;
  out.notes = told.notes;
  return out;
}

BackAnswer answer_of(WalkResult& walk, bool finished) {
  BackAnswer out;
  out.back = walk.items_back;
  out.not_back = walk.items_not_back;
  out.made_again = walk.made_again;
  out.gone = walk.items_gone;
  out.finished = finished;
  out.failures = std::move(walk.failures);
  out.notes = std::move(walk.notes);
  return out;
}
// Where the holding folder was before a put back or an undo walks back.
enum class HoldingWas {
  in_place,
  in_trash,  // brought back from the Trash
  gone,      // nowhere: never made, or sent to the Trash and deleted there
};

// A keep that stopped after sending the holding folder to the Trash left it
// there while the clean-up still waits, and the person may have sent it, or
// the holding parent with it, there by hand: it comes back to its place
// first, as an undo brings it back. A folder in the Trash that only bears its
// name is not it, and stays there.
HoldingWas bring_holding_back(const Session& session, Platform& platform) {
  if (check_holding_in_place(session)) return HoldingWas::in_place;
  const TrashedHolding trashed = holding_in_trash(session, platform);
  if (!trashed.found()) return HoldingWas::gone;
  restore_holding(session, trashed, platform);
  return HoldingWas::in_trash;
}

// Makes a kept session open again: its holding folder comes back from the
// Trash (unless an earlier undo already brought it back) and the journal says
// so. Answers the words for each folder set aside that came back smaller
// than it went: a Trash client deleted part of it.
std::vector<std::string> reopen_session(const Kept& kept, Platform& platform) {
  const Session& session = kept.pending.session;
  std::vector<std::string> thinned;
  // Also for a record that says nothing was held: a keep of an older version
  // did not look for the folder inside a holding parent sent to the Trash.
  const TrashedHolding trashed = holding_in_trash(session, platform);
  if (trashed.found() && path_exists(session.holding, false)) throw Failure("the holding folder already exists");
  const bool in_place = check_holding_in_place(session);
  if (kept.held || trashed.found()) {
    if (trashed.found()) {
      restore_holding(session, trashed, platform);
    } else if (!in_place) {
      throw Failure(trashed.impostor ? *trashed.impostor : "The Trash was emptied, so the deleted items are gone");
    }
    // Before anything goes back: after that, no folder is whole to count.
    thinned = thinned_in_trash(read_journal(session.dir), cleanup_places(platform).home);
  }
  Journal journal = Journal::open(session.dir, platform);
  journal.append(Entry::make_reopened(thinned));
  return thinned;
}

// Where the undo of a kept clean-up stands, by its journal.
enum class UndoStage {
  not_kept,   // never kept, or put back before it could be
  kept,       // kept, and no undo begun
  under_way,  // reopened since it was kept; the walk back stopped or left items out
  walked,     // reopened and walked back to its end, the history not yet told
};

UndoStage undo_stage(const std::vector<Entry>& entries) {
  if (entries.empty()) return UndoStage::not_kept;
  if (entries.back().step == Step::committed) return UndoStage::kept;
  bool kept = false, reopened = false;
  for (const Entry& e : entries) {
    if (e.step == Step::committed) {
      kept = true;
      reopened = false;
    }
    if (e.step == Step::reopened && kept) reopened = true;
  }
  // After `reopened` come only the walk back's own entries, which may be any.
  if (!reopened) return UndoStage::not_kept;
  return entries.back().step == Step::rolled_back ? UndoStage::walked : UndoStage::under_way;
}
}  // namespace

BackAnswer put_back_session(Platform& platform) {
  const CleanupLock lock = CleanupLock::acquire(platform);
  settle_kept(platform);
  const auto pending = load_pending(platform);
  if (!pending) throw Failure("Nothing is waiting.");
  check_record_is_ours(*pending, platform);
  // Items set aside that are missing from a holding folder the Trash gave
  // back, or that went with one the Trash no longer holds, were deleted there.
  const HoldingWas was = bring_holding_back(pending->session, platform);
  WalkResult walk = roll_back(*pending, platform, was != HoldingWas::in_place, false);
  clear_scan_cache(platform);
  const bool finished = walk.failures.empty();
  if (finished) {
    remove_pending(platform);
  } else {
    // The clean-up still waits, holding only what did not go back.
    Pending left = *pending;
    set_in_place(left, InPlace{walk.moved, walk.held});
    try {
      save_pending(platform, left);
    } catch (const std::exception&) {
      // Its reader counts from the journal and the disk when the file lags.
    }
  }
  return answer_of(walk, finished);
}

BackAnswer undo_clean(uint64_t started, Platform& platform) {
  const CleanupLock lock = CleanupLock::acquire(platform);
  settle_kept(platform);
  if (load_pending(platform)) throw Failure("Finish the clean-up that is waiting for your OK first.");
  std::vector<Kept> history = load_history(platform);
  size_t index = 0;
  while (index < history.size() && history[index].pending.started != started) ++index;
  if (index == history.size()) throw Failure("Not found in history.");
  const Kept& kept = history[index];
  check_record_is_ours(kept.pending, platform);
  if (auto refusal = check_undo(kept, platform)) throw Failure(*refusal);
  const std::vector<Entry> entries = read_journal(kept.pending.session.dir);
  const UndoStage stage = undo_stage(entries);
  if (stage == UndoStage::not_kept) throw Failure("this clean-up was not kept, nothing to undo");

  BackAnswer answer;
  if (stage == UndoStage::walked) {
    // Walked to its end before; only the history was not told. Its mark says
    // what the walk did; a mark that does not (an earlier version's) counts
    // the items the person chose.
    if (entries.back().outcome) {
      answer = answer_of(*entries.back().outcome);
    } else {
      answer.back = chosen_items(entries);
      answer.finished = true;
    }
  } else {
    std::vector<std::string> thinned;
    if (stage == UndoStage::kept) {
      thinned = reopen_session(kept, platform);
    } else {
      // An undo that stopped part way goes on from where it left off, whatever
      // the walk back had written last; what the Trash thinned was counted
      // when it reopened, before anything went back.
      for (const Entry& e : entries)
        if (e.step == Step::reopened) thinned = e.notes;
      bring_holding_back(kept.pending.session, platform);
    }
    // What could not go back is named and stays where the clean-up left it,
    // the set-aside items in the holding folder in its place: the record
    // stays open, and a later undo takes up what is left.
    WalkResult walk = roll_back(kept.pending, platform, kept.held, true, std::move(thinned));
    const bool finished = walk.failures.empty();
    answer = answer_of(walk, finished);
  }
  remove_holding_parent(platform);
  clear_scan_cache(platform);
  history[index].undone = answer.finished;
  // What is gone is left nowhere: a record whose only missing items are gone
  // is simply put back.
  history[index].left = answer.not_back - answer.gone;
  try {
    save_history(platform, history);
  } catch (const std::exception&) {
    // The journal's mark already says whether the undo ended and what it
    // did: the history shows it so, and the next undo asked answers it
    // again and writes the record then.
  }
  return answer;
}
}  // namespace sk
