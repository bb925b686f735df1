#include "src/cleanup/carry_out.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <unordered_map>

#include "core/actions.hpp"
#include "core/base/fileio.hpp"
#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "src/app_state.hpp"
#include "src/cleanup/journal.hpp"
#include "src/platform/platform.hpp"

namespace sk {
namespace {

constexpr size_t kListed = 200;

bool lstat_ok(const std::string& path, struct stat* st = nullptr) {
  struct stat ignored {};
  return path.find('\0') == std::string::npos && ::lstat(path.c_str(), st ? st : &ignored) == 0;
}

bool stat_ok(const std::string& path) {
  struct stat st {};
  return !path.empty() && path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

void sync_quietly(const Platform& platform, const std::string& folder) {
  if (!folder.empty()) sync_folder(platform, folder);
}

// The holding folder and the folder above it are real folders of the home
// folder, or not there yet: a link in their place would send held items
// wherever it points.
void check_holding_folders(const std::string& holding) {
  for (const std::string& folder : {path_parent(holding), holding}) {
    struct stat st {};
    if (!lstat_ok(folder, &st)) continue;
    if (S_ISLNK(st.st_mode))
      throw Failure("“" + lossy_utf8(folder) +
                    "” is a link, not a real folder, so nothing was moved. Remove the link and try again.");
    if (!S_ISDIR(st.st_mode))
      throw Failure("“" + lossy_utf8(folder) + "” is not a folder, so nothing was moved. Move it away and try again.");
  }
}

// Carries out the operations of a checked plan, one after another.
class Carrier {
 public:
  Carrier(Journal& journal, const Platform& platform, const Plan& plan, const OwnPlaces& own,
          const std::string& holding)
      : journal_(journal), platform_(platform), plan_(plan), own_(own), holding_(holding) {}

  uint64_t moved = 0;
  uint64_t held = 0;

  void carry_out(const PlanOp& op) {
    const std::string& source = op.source();
    const bool remove = !op.is_move();
    const std::string target = remove ? holding_place(source, plan_.roots, holding_) : op.to;
    struct stat st {};
    if (!lstat_ok(source, &st)) throw_os_error(path_has_nul(source) ? EINVAL : errno);
    // The plan was checked before anything moved; an earlier operation may
    // since have put a link where this one passes.
    if (const auto problem = placement_problem(op, plan_.roots, own_))
      throw Failure(*problem == Problem::protected_
                        ? "not carried out, because its way now leads into a protected place"
                        : "not carried out, because its way now leads outside the scanned folder");
    if (remove) {
      // Checked again for each item: a link may have been put there meanwhile.
      check_holding_folders(holding_);
      const std::string resolved = resolve_parents(source);
      // Both paths are resolved and so written alike: a plain prefix test
      // passes over most places cheaply.
      for (const auto& place : landed_)
        if (place.starts_with(resolved) && path_starts_with(place, resolved))
          throw Failure("not carried out, because it now holds a file that this clean-up moved");
    }
    // A duplicate copy goes only while it and the copy that stays are what the
    // scan compared: a changed "copy" may now hold the only one of its bytes.
    if (op.witness) {
      if (auto reason = copy_changed(source, *op.witness, where_now(op.witness->kept)))
        throw Failure("not carried out, because " + *reason);
    }
    make_parent_folders(target);

    unsigned n = 1;
    std::string candidate = free_name(target, n);
    for (;;) {
      journal_.append(Entry::make_begin(source, candidate, remove, static_cast<uint64_t>(st.st_ino)));
      crash_point("before moving an item");
      const int err = rename_noreplace(source, candidate);
      crash_point("after moving an item");
      if (err == EEXIST) {
        // Something took the name after it was found free: take the next one.
        candidate = free_name(target, ++n);
        continue;
      }
      if (err != 0) throw_os_error(err);
      break;
    }
    sync_quietly(platform_, path_parent(candidate));
    sync_quietly(platform_, path_parent(source));
    journal_.append(Entry::make_done(source, candidate));
    // Where the item really is, links followed, so no later removal takes it away.
    if (!remove) {
      landed_.push_back(resolve_parents(candidate));
      moved_to_[path_key(source)] = candidate;
    }
    ++(remove ? held : moved);
  }

 private:
  static bool path_has_nul(const std::string& p) { return p.find('\0') != std::string::npos; }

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
    while (lstat_ok(candidate)) {
      if (++n > 100000) throw Failure("no free name left for " + lossy_utf8(target));
      candidate = clash_name(target, n);
    }
    return candidate;
  }

  // Every missing folder above the target, from the top down, each announced in
  // the journal before it is made.
  void make_parent_folders(const std::string& target) {
    std::vector<std::string> missing;
    for (std::string p = path_parent(target); !p.empty(); p = path_parent(p)) {
      if (stat_ok(p)) break;
      missing.push_back(p);
      if (p == "/") break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      journal_.append(Entry::make_mkdir(*it));
      crash_point("before making a folder");
      if (::mkdir(c_path(*it), 0777) != 0) {
        const int err = errno;
        struct stat st {};
        if (!(err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode))) throw_os_error(err);
      }
      crash_point("after making a folder");
      sync_quietly(platform_, path_parent(*it));
    }
  }

  Journal& journal_;
  const Platform& platform_;
  const Plan& plan_;
  const OwnPlaces& own_;
  const std::string& holding_;
  std::vector<std::string> landed_;
  // Each carried-out move: its source in normal form, and where it went.
  std::unordered_map<std::string, std::string> moved_to_;
};

PlanOutcome apply_plan(const Plan& plan, const Session& session, const std::vector<std::string>& roots,
                       uint64_t started, Platform& platform) {
  crash_point("before making the session folder");
  make_missing_folders(session.dir);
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
    out.pending.moved = carrier.moved;
    out.pending.held = carrier.held;
    if (journal_broken) {
      // A rename whose `done` could not be written still moved its item.
      try {
        const InPlace now = items_in_place(read_journal(session.dir));
        out.pending.moved = now.moved;
        out.pending.held = now.held;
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
// the empty holding parent goes and `rolled_back` closes the journal.
WalkResult roll_back(const std::string& session_dir, Platform& platform) {
  const std::vector<Entry> entries = read_journal(session_dir);
  if (journal_finished(entries)) throw Failure("session already finished");
  WalkResult walk = walk_back(entries);
  for (const auto& folder : walk.touched) sync_quietly(platform, folder);
  Journal journal = Journal::open(session_dir, platform);
  if (walk.failures.empty()) {
    remove_holding_parent(platform);
    journal.append(Entry::make(Step::rolled_back));
  }
  return walk;
}

// Makes a kept session open again: its holding folder comes back from the
// Trash (unless an earlier undo already brought it back) and the journal says so.
void reopen_session(const Kept& kept, Platform& platform) {
  const Session& session = kept.pending.session;
  if (kept.held) {
    const std::string trashed = platform.trashed_item(std::string(path_file_name(session.holding)));
    if (!trashed.empty()) {
      if (stat_ok(session.holding)) throw Failure("the holding folder already exists");
      make_missing_folders(path_parent(session.holding));
      platform.restore_from_trash(trashed, session.holding);
    } else if (!stat_ok(session.holding)) {
      throw Failure("The Trash was emptied, so the deleted items are gone");
    }
  }
  Journal journal = Journal::open(session.dir, platform);
  journal.append(Entry::make(Step::reopened));
}

}  // namespace

OwnPlaces own_places(const Platform& platform) {
  const CleanupPlaces places = cleanup_places(platform);
  OwnPlaces own;
  own.home = places.home;
  for (const std::string& p : {places.data_dir, places.holding_parent(), platform.trash_dir()})
    if (!p.empty()) own.places.push_back(p);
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
  std::set<std::string> wanted;
  for (const auto& r : request.removes) wanted.insert(path_key(r));
  const std::set<std::string> rest(request.rest_groups.begin(), request.rest_groups.end());
  state.delete_groups.with([&](const std::vector<DeleteGroup>& groups) {
    for (const auto& g : groups) {
      const bool rest_group = rest.count(g.id) != 0;
      for (size_t k = 0; k < g.items.size(); ++k) {
        const std::string& p = g.items[k].path;
        if ((rest_group && k >= kListed) || (k < kListed && !wanted.empty() && wanted.count(path_key(p)) != 0))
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
  const uint64_t started = now_unix();
  if (started == 0) throw Failure("The clock reads a date before 1970; set the date and time, then try again.");
  const CleanupPlaces places = cleanup_places(platform);
  if (places.data_dir.empty()) throw Failure("no app data folder");
  if (places.home.empty()) throw Failure("no home folder");
  const Session session{path_join(places.sessions_dir(), std::to_string(started)),
                        path_join(places.holding_parent(), kHoldingPrefix + std::to_string(started))};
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
  if (journal_finished(read_journal(session.dir))) throw Failure("session already finished");
  const bool holding_there = stat_ok(session.holding);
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

std::vector<std::string> put_back_session(Platform& platform) {
  const CleanupLock lock = CleanupLock::acquire(platform);
  settle_kept(platform);
  const auto pending = load_pending(platform);
  if (!pending) throw Failure("Nothing is waiting.");
  WalkResult walk = roll_back(pending->session.dir, platform);
  clear_scan_cache(platform);
  if (walk.failures.empty()) {
    remove_pending(platform);
  } else {
    // The clean-up still waits, holding only what did not go back.
    Pending left = *pending;
    left.moved = walk.moved;
    left.held = walk.held;
    try {
      save_pending(platform, left);
    } catch (const std::exception&) {
      // Its reader counts from the journal and the disk when the file lags.
    }
  }
  return std::move(walk.failures);
}

std::vector<std::string> undo_clean(uint64_t started, Platform& platform) {
  const CleanupLock lock = CleanupLock::acquire(platform);
  settle_kept(platform);
  if (load_pending(platform)) throw Failure("Finish the clean-up that is waiting for your OK first.");
  std::vector<Kept> history = load_history(platform);
  size_t index = 0;
  while (index < history.size() && history[index].pending.started != started) ++index;
  if (index == history.size()) throw Failure("Not found in history.");
  const Kept& kept = history[index];
  if (auto refusal = check_undo(kept, platform)) throw Failure(*refusal);
  const std::string& dir = kept.pending.session.dir;
  const std::vector<Entry> entries = read_journal(dir);
  bool reopened = false;
  for (const auto& e : entries) reopened = reopened || e.step == Step::reopened;
  const Step last = entries.empty() ? Step::mkdir : entries.back().step;

  std::vector<std::string> failures;
  if (!(last == Step::rolled_back && reopened)) {
    if (entries.empty() || (last != Step::committed && last != Step::reopened))
      throw Failure("this clean-up was not kept, nothing to undo");
    // A journal that ends `reopened` belongs to an undo that stopped or partly
    // failed: it goes on from where that one left off.
    if (last == Step::committed) reopen_session(kept, platform);
    failures = roll_back(dir, platform).failures;
  }
  remove_holding_parent(platform);
  clear_scan_cache(platform);
  if (failures.empty()) {
    history[index].undone = true;
    save_history(platform, history);
  }
  return failures;
}

}  // namespace sk
