// Carrying out a plan, the session's first phase: the session folder, its
// recorded folders and journal made, pending.json written, then each
// operation handed to the carrier (carrier.cpp). The write-ahead order is
// stated in carry_out.hpp.
#include "src/cleanup/carry_out.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/base/fileio.hpp"
#include "core/base/crash_point.hpp"
#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "core/cleanup/root_refusal.hpp"
#include "src/app_state.hpp"
#include "src/cleanup/carrier.hpp"
#include "src/cleanup/holding_folder.hpp"
#include "src/cleanup/journal.hpp"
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
    // Named before anything moves, marked under way: step 2 of the write-ahead
    // order (carry_out.hpp). The check may take a while (git, every item's folders), so the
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
    // The write-ahead order says why the clean-up still stands; the answer still
    // tells what was carried out.
    out.errors.push_back(lossy_utf8(cleanup_places(platform).pending_file()) + ": " + e.what());
  }
  clear_scan_cache(platform);
  return out;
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
}  // namespace sk
