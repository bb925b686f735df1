// The clean-up's session: carrying out a plan (the carrier, carrier.cpp, does
// each operation), keeping it, putting it back and undoing it.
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
#include "src/cleanup/carry_out.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/base/beneath.hpp"
#include "core/base/fileio.hpp"
#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "core/cleanup/root_refusal.hpp"
#include "core/cleanup/walk_back.hpp"
#include "src/app_state.hpp"
#include "src/cleanup/carrier.hpp"
#include "src/cleanup/holding_folder.hpp"
#include "src/cleanup/holding_strays.hpp"
#include "src/cleanup/journal.hpp"
#include "src/cleanup/undo_policy.hpp"
#include "src/platform/platform.hpp"
#include "src/scan/scan_cache.hpp"

namespace sk {
namespace {

PlanOutcome apply_plan(const Plan& plan, const Session& session, const std::vector<std::string>& roots,
                       uint64_t started, Platform& platform, std::chrono::milliseconds git_limit) {
  crash_point("before making the session folder");
  make_missing_folders(path_parent(session.dir), 0700);
  if (::mkdir(c_path(session.dir), 0700) != 0) throw_os_error(errno);
  sync_quietly(platform, path_parent(session.dir));
  crash_point("after making the session folder");
  // Where every item lies and goes (the plan's roots), and the folders the
  // record shows the person.
  std::vector<std::string> works_in = plan.roots;
  for (const std::string& r : roots)
    if (std::none_of(works_in.begin(), works_in.end(), [&](const std::string& w) { return path_equal(w, r); }))
      works_in.push_back(r);
  record_roots(session.dir, works_in, platform);

  PlanOutcome out;
  out.pending = Pending{session, 0, 0, roots, started};
  size_t skipped = 0;
  {
    Journal journal = Journal::create(session.dir, platform);
    // Named before anything moves, marked under way: step 2 of the order
    // above. The check may take a while (git, every item's folders), so the
    // file says so at once, counting every item of the plan, and again once
    // the check has said which of them it skips.
    Pending under_way = out.pending;
    under_way.under_way = true;
    under_way.planned = plan.ops.size();
    save_pending(platform, under_way);

    const OwnPlaces own = own_places(platform);
    const PlanCheck check = check_ops(plan, own, git_limit);
    std::vector<bool> skip(plan.ops.size(), false);
    for (const auto& c : check.checks) {
      if (c.problem == Problem::will_rename) continue;
      out.skipped.push_back(c);
      if (c.index < skip.size() && !skip[c.index]) {
        skip[c.index] = true;
        ++skipped;
      }
    }
    if (skipped > 0) {
      under_way.planned = plan.ops.size() - skipped;
      save_pending(platform, under_way);
    }
    Carrier carrier(journal, platform, plan, own, session.holding);
    bool journal_broken = false;
    for (size_t i = 0; i < plan.ops.size(); ++i) {
      if (skip[i]) continue;
      const std::string source = lossy_utf8(plan.ops[i].source());
      if (journal_broken) {
        out.errors.push_back(source + ": not carried out, because the journal could not be written");
        continue;
      }
      try {
        carrier.carry_out(plan.ops[i]);
      } catch (const JournalError& e) {
        out.errors.push_back(source + ": " + e.what());
        journal_broken = true;
      } catch (const std::exception& e) {
        out.errors.push_back(source + ": " + e.what());
      }
      for (auto& e : carrier.errors) out.errors.push_back(std::move(e));
      carrier.errors.clear();
    }
    carrier.sync_touched();
    // Known from now on by its identity too: a folder put in its place is not it.
    out.pending.session.holding_id = own_folder_id(session.holding);
    out.pending.moved = carrier.moved;
    out.pending.held = carrier.held;
    out.pending.split = carrier.split;
    out.pending.parts = carrier.parts;
    if (journal_broken) {
      // A rename whose `done` could not be written still moved its item.
      try {
        set_in_place(out.pending, items_in_place(read_journal(session.dir)));
      } catch (const std::exception&) {
      }
    }
  }
  try {
    save_pending(platform, out.pending);
  } catch (const std::exception& e) {
    // The order above says why the clean-up still stands; the answer still
    // tells what was carried out.
    out.errors.push_back(lossy_utf8(cleanup_places(platform).pending_file()) + ": " + e.what());
  }
  clear_scan_cache(platform);
  return out;
}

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
WalkResult roll_back(const Pending& pending, Platform& platform, bool held_in_trash,
                     std::vector<std::string> more_notes = {}) {
  const std::string& session_dir = pending.session.dir;
  const std::vector<Entry> entries = read_journal(session_dir);
  if (journal_finished(entries)) throw Failure("session already finished");
  Journal journal = Journal::open(session_dir, platform);
  WalkBack how;
  how.home = cleanup_places(platform).home;
  how.held_in_trash = held_in_trash;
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
        Outcome{walk.items_back, walk.items_not_back, walk.made_again, walk.failures, walk.notes}));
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
  out.finished = finished;
  out.failures = std::move(walk.failures);
  out.notes = std::move(walk.notes);
  return out;
}

// A record edited to name places this app did not make (keep would send
// another folder to the Trash, put back and undo would act elsewhere) is
// refused before anything moves.
void check_record_is_ours(const Pending& pending, const Platform& platform) {
  if (auto why = record_refusal(pending, platform)) throw Failure(*why);
}

// Readies the holding folder's place for a command: its parent private, and
// a folder standing there the one this clean-up made. Answers whether one stands there.
bool check_holding_in_place(const Session& session) {
  use_holding_parent(path_parent(session.holding), false);
  if (!path_exists(session.holding, false)) return false;
  if (auto why = holding_impostor(session, session.holding)) throw Failure(*why);
  return true;
}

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

OwnPlaces own_places(const Platform& platform) {
  const CleanupPlaces places = cleanup_places(platform);
  OwnPlaces own;
  own.home = places.home;
  for (const std::string& p : {places.data_dir, places.holding_parent()})
    if (!p.empty()) own.places.push_back(p);
  for (const std::string& p : platform.trash_dirs())
    if (!p.empty()) own.places.push_back(p);
  own.cache = places.cache_dir;
  if (!places.home.empty()) own.trash_refusal = platform.trash_refusal(places.holding_parent());
  // Named by a start time of ten digits, as clean-ups are for centuries to come.
  if (!places.home.empty()) own.holding = path_join(places.holding_parent(), kHoldingPrefix + std::string(10, '0'));
  return own;
}

std::string clash_name(const std::string& path, unsigned n) {
  const std::string name(path_file_name(path));
  const size_t dot = name.rfind('.');
  const bool all_stem = dot == std::string::npos || dot == 0;
  const std::string stem = all_stem ? name : name.substr(0, dot);
  const std::string ext = all_stem ? std::string() : name.substr(dot);
  return path_join(path_parent(path), stem + " (" + std::to_string(n) + ")" + ext);
}

std::string holding_place(const std::string& path, const std::vector<std::string>& roots, const std::string& holding) {
  for (const auto& root : roots) {
    const auto below = path_below(path, root);
    if (!below) continue;
    std::string out = holding;
    const std::string_view root_name = path_file_name(root);
    if (!root_name.empty()) out = path_join(out, root_name);
    for (std::string_view c : *below) out = path_join(out, c);
    return out;
  }
  return path_join(holding, path_file_name(path));
}

PlanOutcome try_plan(const PlanRequest& request, const AppState& state, Platform& platform,
                     std::chrono::milliseconds git_limit) {
  const CleanupLock lock = CleanupLock::acquire(platform);
  settle_kept(platform);
  if (load_pending(platform)) throw Failure("Finish the last clean-up first (keep it or put it back).");
  const std::vector<std::string> roots = state.roots.get();
  const Plan plan = build_plan(request, state);
  uint64_t started = now_unix();
  if (started == 0) throw Failure("The clock reads a date before 1970; set the date and time, then try again.");
  const CleanupPlaces places = cleanup_places(platform);
  if (places.data_dir.empty()) throw Failure("no app data folder");
  if (places.home.empty()) throw Failure("no home folder");
  const auto session_of = [&](uint64_t s) {
    return Session{path_join(places.sessions_dir(), std::to_string(s)),
                   path_join(places.holding_parent(), kHoldingPrefix + std::to_string(s))};
  };
  // A clean-up is named by the second it starts, and the history knows it by
  // that number: a second another clean-up took already (one just kept, or put
  // back) gives this one the next free second.
  std::set<uint64_t> recorded;
  for (const Kept& k : load_history(platform)) recorded.insert(k.pending.started);
  Session session = session_of(started);
  for (int tries = 0;
       recorded.count(started) != 0 || path_exists(session.dir, false) || path_exists(session.holding, false);
       ++tries) {
    if (tries >= 1000) throw Failure("No free name for a new clean-up in the app's sessions folder.");
    session = session_of(++started);
  }
  // Both paths go into pending.json; find out now, before anything is made.
  if (!is_valid_utf8(session.dir) || !is_valid_utf8(session.holding))
    throw Failure("path contains invalid UTF-8 characters");
  // The readers of pending.json take only absolute paths, so a clean-up
  // recorded with any other could never be found again to put it back.
  bool absolute = is_absolute_path(session.dir) && is_absolute_path(session.holding);
  for (const auto& r : roots) absolute = absolute && is_absolute_path(r);
  if (!absolute) throw Failure("A clean-up needs full folder paths; one of its folders is given as a relative path.");
  // Any folder the person can choose, but not the system's own nor another
  // user's: said by the check already, and refused here before anything is made.
  for (const auto* list : {&plan.roots, &roots})
    for (const auto& r : *list)
      if (auto why = root_refusal(r, places.home)) throw Failure(*why + ", so nothing was done.");
  check_holding_folders(session.holding);
  use_holding_parent(places.holding_parent(), false);
  return apply_plan(plan, session, roots, started, platform, git_limit);
}

void keep_session(Platform& platform) {
  const CleanupLock lock = CleanupLock::acquire(platform);
  settle_kept(platform);
  const auto pending = load_pending(platform);
  if (!pending) throw Failure("Nothing is waiting.");
  const Session& session = pending->session;
  check_record_is_ours(*pending, platform);
  const std::vector<Entry> entries = read_journal(session.dir);
  if (journal_finished(entries)) throw Failure("session already finished");
  bool holding_there = check_holding_in_place(session);
  bool held = holding_there;
  if (!holding_there) {
    // A keep that stopped after the Trash move, or the person, sent it to a
    // Trash already, where an undo finds it by the Trash's record; one
    // inside a holding parent the person sent there comes back first, so
    // that it goes as itself. One the Trash no longer holds was deleted
    // there: the record says it was held, and an undo says the items are gone.
    const TrashedHolding trashed = holding_in_trash(session, platform);
    if (trashed.inside_parent) {
      restore_holding(session, trashed, platform);
      holding_there = true;
    }
    // The record's count of held items is told from the disk, which no longer
    // shows them: the journal says whether anything was set aside.
    held = trashed.found() ||
           std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.step == Step::begin && e.remove; });
  }
  if (holding_there) {
    // Only what the clean-up set aside goes to the Trash. A disk mounted in
    // the folder stays with the clean-up waiting, whole; what the person put
    // there is taken out first, as a put back does. Asked again just before
    // the move, as a mount may come at any time.
    const auto refuse_disk_inside = [&] {
      const std::string point = disk_inside(session.holding);
      if (!point.empty())
        throw Failure(
            "Another disk is mounted inside the holding folder, at “" + lossy_utf8(point) +
            "”, and would go to the Trash with it, so the clean-up still waits. Unmount it, then keep again.");
    };
    refuse_disk_inside();
    const StraysTaken strays = take_out_strays(entries, session.holding, cleanup_places(platform).home);
    if (!strays.failures.empty()) {
      std::string why = strays.failures.front();
      if (strays.failures.size() > 1) why += " (and " + std::to_string(strays.failures.size() - 1) + " more)";
      throw Failure(why +
                    ", so the holding folder stays where it is. Move what you put there out of it, then keep again.");
    }
    refuse_disk_inside();
    platform.move_to_trash(session.holding);
  }
  {
    Journal journal = Journal::open(session.dir, platform);
    journal.append(Entry::make(Step::committed));
  }
  // The history takes the record before pending.json goes (the order above).
  std::vector<Kept> history = load_history(platform);
  history.insert(history.begin(), Kept{*pending, now_unix(), held, false});
  if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
  save_history(platform, history);
  remove_pending(platform);
  remove_holding_parent(platform);
}

BackAnswer put_back_session(Platform& platform) {
  const CleanupLock lock = CleanupLock::acquire(platform);
  settle_kept(platform);
  const auto pending = load_pending(platform);
  if (!pending) throw Failure("Nothing is waiting.");
  check_record_is_ours(*pending, platform);
  // Items set aside that are missing from a holding folder the Trash gave
  // back, or that went with one the Trash no longer holds, were deleted there.
  const HoldingWas was = bring_holding_back(pending->session, platform);
  WalkResult walk = roll_back(*pending, platform, was != HoldingWas::in_place);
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
    WalkResult walk = roll_back(kept.pending, platform, kept.held, std::move(thinned));
    const bool finished = walk.failures.empty();
    answer = answer_of(walk, finished);
  }
  remove_holding_parent(platform);
  clear_scan_cache(platform);
  history[index].undone = answer.finished;
  history[index].left = answer.not_back;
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
