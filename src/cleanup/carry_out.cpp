#include "src/cleanup/carry_out.hpp"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/base/beneath.hpp"
#include "core/base/fileio.hpp"
#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "core/cleanup/walk_back.hpp"
#include "src/app_state.hpp"
#include "src/cleanup/journal.hpp"
#include "src/json/analysis_reply.hpp"
#include "src/platform/platform.hpp"

namespace sk {
namespace {

void sync_quietly(const Platform& platform, const std::string& folder) {
  if (!folder.empty()) sync_folder(platform, folder);
}

// The holding folder and the folder above it are real folders of the home
// folder, or not there yet: a link in their place would send held items
// wherever it points.
void check_holding_folders(const std::string& holding) {
  for (const std::string& folder : {path_parent(holding), holding}) {
    struct stat st {};
    if (!stat_path(folder, st, false)) continue;
    if (S_ISLNK(st.st_mode))
      throw Failure("“" + lossy_utf8(folder) +
                    "” is a link, not a real folder, so nothing was moved. Remove the link and try again.");
    if (!S_ISDIR(st.st_mode))
      throw Failure("“" + lossy_utf8(folder) + "” is not a folder, so nothing was moved. Move it away and try again.");
  }
}

constexpr const char* kLinkOnTheWay = "not carried out, because a link now stands on its way";

// Carries out the operations of a checked plan, one after another.
class Carrier {
 public:
  Carrier(Journal& journal, const Platform& platform, const Plan& plan, const OwnPlaces& own,
          const std::string& holding)
      : journal_(journal),
        platform_(platform),
        plan_(plan),
        holding_(holding),
        places_(resolve_places(plan.roots, own)) {
    const CleanupPlaces places = cleanup_places(platform);
    for (const std::string& folder : {places.cache_dir, places.data_dir}) {
      if (folder.empty() || has_nul(folder)) continue;
      std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
      if (real) app_folders_.emplace_back(real.get());
    }
    // Opened once, before anything moves: a root whose path a link takes later
    // still leads to the folder it was. The holding folder lies in the home folder.
    std::vector<std::string> roots = plan.roots;
    if (!own.home.empty()) roots.push_back(own.home);
    for (const auto& r : roots) {
      TrustedFolder t;
      if (open_trusted(r, t) == 0) trusted_.push_back(std::move(t));
    }
  }

  // Chosen items carried out (a split one once), split items, and the entries those became.
  uint64_t moved = 0;
  uint64_t held = 0;
  uint64_t split = 0;
  uint64_t parts = 0;

  // Makes every rename and folder of the run durable: each folder they
  // touched is synced once, after the last operation, before the clean-up
  // is counted as done. The journal's own entries were synced one by one.
  void sync_touched() {
    crash_point("before syncing the folders of moved items");
    for (const auto& folder : touched_) sync_quietly(platform_, folder);
    crash_point("after syncing the folders of moved items");
  }

  void carry_out(const PlanOp& op) {
    const std::string& source = op.source();
    const bool remove = !op.is_move();
    const std::string target = remove ? holding_place(source, plan_.roots, holding_) : op.to;
    struct stat st {};
    if (!stat_path(source, st, false)) throw_os_error(errno);
    // The folders on the item's way are resolved once for this operation, now
    // that every earlier one has run: the checks and the rename below go by the
    // same answer, and each resolution costs a system call per folder level.
    const std::string resolved = resolve_parents(source);
    const std::string to_resolved = remove ? std::string() : resolve_parents(target);
    // The plan was checked before anything moved; an earlier operation may
    // since have put a link where this one passes.
    if (const auto problem = placement_problem(op, resolved, to_resolved, places_))
      throw Failure(*problem == Problem::protected_
                        ? "not carried out, because its way now leads into a protected place"
                        : "not carried out, because its way now leads outside the scanned folder");
    if (remove) {
      // Checked again for each item: a link may have been put there meanwhile.
      check_holding_folders(holding_);
    }
    if (remove && landed_.count(path_key(resolved)) != 0)
      throw Failure("not carried out, because it now holds a file that this clean-up moved");
    // A duplicate copy goes only while it and the copy that stays are what the
    // scan compared: a changed "copy" may now hold the only one of its bytes.
    if (op.witness) {
      if (auto reason = copy_changed(source, *op.witness, where_now(op.witness->kept)))
        throw Failure("not carried out, because " + *reason);
    }
    // The app makes its own folders again at once (saved scans, thumbnails,
    // the web view's cache), so they never go: a folder that holds one is set
    // aside entry by entry around it.
    bool holds_own = false;
    for (const auto& own : app_folders_) {
      if (path_starts_with(resolved, own)) throw Failure("not carried out, because the app keeps its own files there");
      holds_own = holds_own || path_strictly_inside(own, resolved);
    }
    if (holds_own && remove && S_ISDIR(st.st_mode)) {
      // Counted once as chosen, also when an entry failed after others went.
      const uint64_t before = entries_;
      const auto count = [&] {
        if (entries_ == before) return;
        ++held;
        ++split;
        parts += entries_ - before;
      };
      try {
        set_aside_around(source, resolved, source);
      } catch (...) {
        count();
        throw;
      }
      count();
      return;
    }
    if (holds_own) throw Failure("not carried out, because it holds the app's own files");
    move_item(source, target, remove, st, resolved, to_resolved);
    ++(remove ? held : moved);
  }

 private:
  // Renames one item to its target (or a clash name of it) under the journal.
  // `resolved` and `to_resolved`: the source and the target through
  // resolve_parents, when the caller has just found them; empty, found here.
  // `part_of`: the item the person chose, when this is one entry of it.
  void move_item(const std::string& source, const std::string& target, bool remove, const struct stat& st,
                 const std::string& resolved = {}, const std::string& to_resolved = {},
                 const std::optional<std::string>& part_of = {}) {
    // Found before a folder is made for it: the folders are made through no
    // link, so they stand where this says; found after, a made folder swapped
    // for a link in between would be followed.
    const std::string target_resolved = to_resolved.empty() ? resolve_parents(target) : to_resolved;
    make_parent_folders(target);

    // The checks above went by name and can be outrun by a folder swapped for a
    // link; the rename goes between folders opened without following one, and
    // only for the item that was checked.
    PlaceAt from, to;
    pause_point("before opening an item's folders");
    open_or_throw(source, resolved.empty() ? resolve_parents(source) : resolved, from);
    open_or_throw(target, target_resolved, to);
    struct stat now {};
    if (const int err = stat_place(from, now)) throw_os_error(err);
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino)
      throw Failure("not carried out, because it changed while it was being checked");

    unsigned n = 1;
    std::string candidate = free_name(target, n);
    for (;;) {
      journal_.append(Entry::make_begin(source, candidate, remove, static_cast<uint64_t>(st.st_ino), part_of));
      crash_point("before moving an item");
      to.name = std::string(path_file_name(candidate));
      const int err = rename_place(from, to);
      crash_point("after moving an item");
      if (err == EEXIST) {
        // Something took the name after it was found free: take the next one.
        candidate = free_name(target, ++n);
        continue;
      }
      if (err != 0) throw_os_error(err);
      break;
    }
    note_touched(path_parent(candidate));
    note_touched(path_parent(source));
    // What a folder set aside holds, counted once it lies in the holding
    // folder, where no program writes into it any more.
    std::optional<TreeSize> held_size;
    if (remove && S_ISDIR(st.st_mode)) held_size = tree_size(candidate);
    journal_.append(Entry::make_done(source, candidate, held_size));
    // Where the item really is, links followed, and every folder above it, so
    // no later removal takes it away.
    if (!remove) {
      // A clash name stays in the target's folder.
      add_path_and_above(landed_, path_join(path_parent(target_resolved), path_file_name(candidate)));
      moved_to_[path_key(source)] = candidate;
    }
    ++entries_;
  }

  // Sets aside every entry of a real folder but the app's own folders, going
  // into the folders that lead to one; `resolved` is the folder's real path,
  // `chosen` the item of the plan that holds them all.
  void set_aside_around(const std::string& folder, const std::string& resolved, const std::string& chosen) {
    std::vector<std::string> names;
    {
      struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
      };
      std::unique_ptr<DIR, Closer> dir(::opendir(c_path(folder)));
      if (!dir) throw_os_error(errno);
      while (const dirent* d = ::readdir(dir.get())) {
        const std::string_view name = d->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
      }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string entry = path_join(folder, name), entry_resolved = path_join(resolved, name);
      struct stat st {};
      if (!stat_path(entry, st, false)) continue;  // gone meanwhile
      bool own = false, leads_to_own = false;
      for (const auto& f : app_folders_) {
        own = own || path_equal(f, entry_resolved);
        leads_to_own = leads_to_own || path_strictly_inside(f, entry_resolved);
      }
      if (own) continue;
      if (leads_to_own && S_ISDIR(st.st_mode))
        set_aside_around(entry, entry_resolved, chosen);
      else
        move_item(entry, holding_place(entry, plan_.roots, holding_), true, st, {}, {}, chosen);
    }
  }

  // A path under none of the roots (never so in a checked plan) is reached
  // from its own folder. `resolved`: the path through resolve_parents, found
  // for this operation; when its folder cannot be opened, the path is resolved
  // again, so the error is the one that folder gives now; but not past a link
  // met on the way, which, resolved afresh, could lead into another folder of
  // the root that no check saw.
  void open_or_throw(const std::string& path, const std::string& resolved, PlaceAt& at) const {
    const TrustedFolder* root = trusted_holding(path, trusted_);
    int err = root && !has_nul(path) ? open_place_in(*root, path_parent(resolved), path_file_name(path), at) : -1;
    if (err != 0 && err != ELOOP) err = root ? open_place(*root, path, at) : open_place(path_parent(path), path, at);
    if (err == ELOOP) throw Failure(kLinkOnTheWay);
    if (err != 0) throw_os_error(err);
  }

  // What is set aside is the person's alone: every folder made in the holding
  // folder, and the holding folders themselves, are private.
  void make_folder_or_throw(const std::string& path) const {
    TrustedFolder own;
    const TrustedFolder* root = trusted_holding(path, trusted_);
    int err = root ? 0 : open_trusted(path_parent(path), own);
    const mode_t mode = path_starts_with(path, path_parent(holding_)) ? 0700 : 0777;
    if (err == 0) err = make_folder_beneath(root ? *root : own, path, LevelWalk::any, mode);
    if (err == ELOOP) throw Failure(kLinkOnTheWay);
    if (err != 0) throw_os_error(err);
  }

  // Where an item of the scan stands now that this clean-up's moves have
  // run: the move of the item itself or of a folder above it, followed as
  // often as moves took it further.
  std::string where_now(const std::string& path) const {
    std::string now = path_key(path);
    for (size_t hops = 0; hops < moved_to_.size(); ++hops) {
      const auto parts = path_components(now);
      std::vector<std::string> heads;
      std::string head;
      for (const auto part : parts) {
        if (!head.empty() && head.back() != '/') head.push_back('/');
        head.append(part);
        heads.push_back(head);
      }
      bool followed = false;
      for (size_t n = heads.size(); n-- > 0 && !followed;) {
        const auto it = moved_to_.find(heads[n]);
        if (it == moved_to_.end()) continue;
        std::string next = path_key(it->second);
        for (size_t i = n + 1; i < parts.size(); ++i) next = path_join(next, parts[i]);
        now = std::move(next);
        followed = true;
      }
      if (!followed) break;
    }
    return now;
  }

  // The target itself when it is free, else the first free clash name after n.
  std::string free_name(const std::string& target, unsigned& n) {
    std::string candidate = n <= 1 ? target : clash_name(target, n);
    while (path_exists(candidate, false)) {
      if (++n > 100000) throw Failure("no free name left for " + lossy_utf8(target));
      candidate = clash_name(target, n);
    }
    return candidate;
  }

  // Every missing folder above the target, from the top down, each announced in
  // the journal before it is made. Answers whether any was missing.
  bool make_parent_folders(const std::string& target) {
    std::vector<std::string> missing;
    for (std::string p = path_parent(target); !p.empty(); p = path_parent(p)) {
      if (path_exists(p, true)) break;
      missing.push_back(p);
      if (p == "/") break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      journal_.append(Entry::make_mkdir(*it));
      crash_point("before making a folder");
      make_folder_or_throw(*it);
      crash_point("after making a folder");
      note_touched(path_parent(*it));
    }
    return !missing.empty();
  }

  void note_touched(std::string folder) {
    if (!folder.empty() && touched_seen_.insert(folder).second) touched_.push_back(std::move(folder));
  }

  // Adds the path and every folder above it, in their normal forms.
  static void add_path_and_above(std::unordered_set<std::string>& set, const std::string& path) {
    std::string prefix;
    for (const auto part : path_components(path)) {
      if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
      prefix.append(part);
      set.insert(prefix);
    }
  }

  Journal& journal_;
  const Platform& platform_;
  const Plan& plan_;
  const std::string& holding_;
  // The folders the plan's paths are reached from: its roots and the home folder.
  std::vector<TrustedFolder> trusted_;
  // The roots and the app's own places, each resolved once before anything moves.
  ResolvedPlaces places_;
  // Where the moves landed, links followed, and every folder above.
  std::unordered_set<std::string> landed_;
  // Folders in which items were renamed or folders made, each once, in the order met.
  std::vector<std::string> touched_;
  std::unordered_set<std::string> touched_seen_;
  std::vector<std::string> app_folders_;  // real paths of the app's cache and data folders
  // Each carried-out move: its source in normal form, and where it went.
  std::unordered_map<std::string, std::string> moved_to_;
  uint64_t entries_ = 0;  // renames made
};

PlanOutcome apply_plan(const Plan& plan, const Session& session, const std::vector<std::string>& roots,
                       uint64_t started, Platform& platform) {
  crash_point("before making the session folder");
  make_missing_folders(session.dir, 0700);
  sync_quietly(platform, path_parent(session.dir));
  crash_point("after making the session folder");

  PlanOutcome out;
  out.pending = Pending{session, 0, 0, roots, started};
  {
    Journal journal = Journal::create(session.dir, platform);
    // The clean-up is named before anything moves, so whatever happens from
    // here on, a put back finds it.
    save_pending(platform, out.pending);

    const OwnPlaces own = own_places(platform);
    const PlanCheck check = check_ops(plan, own);
    std::vector<bool> skip(plan.ops.size(), false);
    for (const auto& c : check.checks) {
      if (c.problem == Problem::will_rename) continue;
      out.skipped.push_back(c);
      if (c.index < skip.size()) skip[c.index] = true;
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
    }
    carrier.sync_touched();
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
    // The items have moved and the journal records each one; the pending.json
    // written before they moved names the clean-up, and its reader takes the
    // counts from the journal. The answer still tells what was carried out.
    out.errors.push_back(lossy_utf8(cleanup_places(platform).pending_file()) + ": " + e.what());
  }
  clear_scan_cache(platform);
  return out;
}

// Reverses a session by walking its journal backwards. When every item is back
// (or was deleted from the Trash, which nothing can undo), or when `to_the_end`,
// what is left in the holding folder (the older copies of what was made again,
// and what could not go back) goes to the Trash, the empty holding parent goes
// and `rolled_back` closes the journal.
WalkResult roll_back(const Pending& pending, Platform& platform, bool held_in_trash, bool to_the_end) {
  const std::string& session_dir = pending.session.dir;
  const std::vector<Entry> entries = read_journal(session_dir);
  if (journal_finished(entries)) throw Failure("session already finished");
  Journal journal = Journal::open(session_dir, platform);
  WalkBack how;
  how.home = cleanup_places(platform).home;
  how.held_in_trash = held_in_trash;
  // The folders the clean-up's paths are reached from without following a
  // link: the home folder (which holds the holding folder) and the roots.
  how.trusted = pending.roots;
  if (!how.home.empty()) how.trusted.push_back(how.home);
  how.holding = pending.session.holding;
  how.record = [&](const Entry& e) {
    sync_quietly(platform, e.from);
    journal.append(e);
  };
  WalkResult walk = walk_back(entries, how);
  for (const auto& folder : walk.touched) sync_quietly(platform, folder);
  if (walk.failures.empty() || to_the_end) {
    // What is left is sent whole, as keep sends it; a stop before the
    // journal's mark leaves it in the Trash, from where the next try brings it
    // back first. With nothing of the clean-up's left, a folder the person
    // filled stays, as any folder the clean-up made does.
    const bool left = walk.made_again > 0 || !walk.failures.empty();
    if (left && path_exists(pending.session.holding, false)) platform.move_to_trash(pending.session.holding);
    remove_holding_parent(platform);
    journal.append(Entry::make(Step::rolled_back));
  }
  return walk;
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

// The holding folder a record names is one this app makes: a folder of
// "Sweepkin Holding" in the home folder, named for its clean-up. Any other
// would have keep send it to the Trash, or put back and undo fill it.
void check_holding_is_ours(const Session& session, const Platform& platform) {
  const std::string parent = cleanup_places(platform).holding_parent();
  const std::string_view name = path_file_name(session.holding);
  if (!parent.empty() && !has_parent_component(session.holding) && path_equal(path_parent(session.holding), parent) &&
      name.starts_with(kHoldingPrefix))
    return;
  throw Failure("This clean-up's record names “" + lossy_utf8(session.holding) +
                "” as its holding folder, which is not one this app made, so nothing was done.");
}

// A keep that stopped after sending the holding folder to the Trash left it
// there while the clean-up still waits: it comes back to its place first, as
// an undo brings it back. Answers whether it did.
bool bring_holding_back(const Session& session, Platform& platform) {
  if (path_exists(session.holding, true)) return false;
  const std::string trashed = platform.trashed_item(std::string(path_file_name(session.holding)));
  if (trashed.empty()) return false;
  make_missing_folders(path_parent(session.holding));
  platform.restore_from_trash(trashed, session.holding);
  return true;
}

// Makes a kept session open again: its holding folder comes back from the
// Trash (unless an earlier undo already brought it back) and the journal says
// so. Answers the words for each folder set aside that came back smaller
// than it went: a Trash client deleted part of it.
std::vector<std::string> reopen_session(const Kept& kept, Platform& platform) {
  const Session& session = kept.pending.session;
  std::vector<std::string> thinned;
  if (kept.held) {
    const std::string trashed = platform.trashed_item(std::string(path_file_name(session.holding)));
    if (!trashed.empty()) {
      if (path_exists(session.holding, true)) throw Failure("the holding folder already exists");
      make_missing_folders(path_parent(session.holding));
      platform.restore_from_trash(trashed, session.holding);
    } else if (!path_exists(session.holding, true)) {
      throw Failure("The Trash was emptied, so the deleted items are gone");
    }
    // Before anything goes back: after that, no folder is whole to count.
    thinned = thinned_in_trash(read_journal(session.dir), cleanup_places(platform).home);
  }
  Journal journal = Journal::open(session.dir, platform);
  journal.append(Entry::make(Step::reopened));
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
  for (const std::string& p : {places.data_dir, places.holding_parent(), platform.trash_dir()})
    if (!p.empty()) own.places.push_back(p);
  own.cache = places.cache_dir;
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

Plan build_plan(const PlanRequest& request, const AppState& state) {
  const std::string root = state.scan_root.get();
  if (root.empty()) throw Failure("Run a scan first.");
  Plan plan;
  for (const auto& m : request.moves) plan.ops.push_back(PlanOp::make_move(m.from, m.to));
  if (!request.style.empty()) {
    const std::shared_ptr<const HeldStyles> held = state.styles.get();
    if (!held || held->analysis_id != request.analysis_id) throw Failure(kStalePlanText);
    const auto style =
        std::find_if(held->styles.begin(), held->styles.end(), [&](const Style& s) { return s.id == request.style; });
    if (style == held->styles.end()) throw Failure(kUnknownStyleText);
    plan.ops.reserve(style->moves);
    for_each_move(*style, [&](std::string_view from, std::string_view to, std::string_view, bool) {
      plan.ops.push_back(PlanOp::make_move(std::string(from), std::string(to)));
    });
  }
  std::set<std::string> wanted;
  for (const auto& r : request.removes) wanted.insert(path_key(r));
  const std::set<std::string> rest(request.rest_groups.begin(), request.rest_groups.end());
  state.delete_groups.with([&](const std::vector<DeleteGroup>& groups) {
    for (const auto& g : groups) {
      const bool rest_group = rest.count(g.id) != 0;
      for (size_t k = 0; k < g.items.size(); ++k) {
        const std::string& p = g.items[k].path;
        if ((rest_group && k >= kReplyItemsPerGroup) ||
            (k < kReplyItemsPerGroup && !wanted.empty() && wanted.count(path_key(p)) != 0))
          plan.ops.push_back(PlanOp::make_remove(p, g.items[k].witness));
      }
    }
    return 0;
  });
  plan.roots = {root};
  return plan;
}

PlanOutcome try_plan(const PlanRequest& request, const AppState& state, Platform& platform) {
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
  check_holding_folders(session.holding);
  return apply_plan(plan, session, roots, started, platform);
}

void keep_session(Platform& platform) {
  const CleanupLock lock = CleanupLock::acquire(platform);
  settle_kept(platform);
  const auto pending = load_pending(platform);
  if (!pending) throw Failure("Nothing is waiting.");
  const Session& session = pending->session;
  check_holding_is_ours(session, platform);
  if (journal_finished(read_journal(session.dir))) throw Failure("session already finished");
  const bool holding_there = path_exists(session.holding, true);
  // A keep that stopped after the Trash move left the folder there already.
  const bool held = holding_there || !platform.trashed_item(std::string(path_file_name(session.holding))).empty();
  if (holding_there) platform.move_to_trash(session.holding);
  {
    Journal journal = Journal::open(session.dir, platform);
    journal.append(Entry::make(Step::committed));
  }
  // The history takes the record before pending.json goes: a stop in between
  // leaves pending.json naming a committed clean-up, which settle_kept finishes.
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
  check_holding_is_ours(pending->session, platform);
  const bool from_trash = bring_holding_back(pending->session, platform);
  WalkResult walk = roll_back(*pending, platform, from_trash, false);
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
  check_holding_is_ours(kept.pending.session, platform);
  if (auto refusal = check_undo(kept, platform)) throw Failure(*refusal);
  const std::vector<Entry> entries = read_journal(kept.pending.session.dir);
  const UndoStage stage = undo_stage(entries);
  if (stage == UndoStage::not_kept) throw Failure("this clean-up was not kept, nothing to undo");

  BackAnswer answer;
  if (stage == UndoStage::walked) {
    // Walked to its end before; only the history was not told.
    answer.back = chosen_items(entries);
    answer.finished = true;
  } else {
    std::vector<std::string> thinned;
    if (stage == UndoStage::kept) {
      thinned = reopen_session(kept, platform);
    } else {
      // An undo that stopped part way goes on from where it left off, whatever
      // the walk back had written last.
      bring_holding_back(kept.pending.session, platform);
    }
    // What could not go back is named and stays where the clean-up left it:
    // trying again would meet the same failure, so the undo ends here.
    WalkResult walk = roll_back(kept.pending, platform, kept.held, true);
    for (auto& t : thinned) walk.notes.push_back(std::move(t));
    answer = answer_of(walk, true);
  }
  remove_holding_parent(platform);
  clear_scan_cache(platform);
  history[index].undone = true;
  save_history(platform, history);
  return answer;
}

}  // namespace sk
