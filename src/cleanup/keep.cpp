// Keeping a clean-up, the session's second phase: what the person put into
// the holding folder is taken out, the holding folder goes to the Trash, the
// journal says `committed`, the history takes the record (record_kept, the
// one place it is written) and pending.json goes; settle_kept finishes a keep
// that stopped after `committed`. The write-ahead order is stated in
// carry_out.hpp.
#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/system.hpp"
#include "core/base/text.hpp"
#include "src/cleanup/carry_out.hpp"
#include "src/cleanup/holding_folder.hpp"
#include "src/cleanup/holding_strays.hpp"
#include "src/cleanup/journal.hpp"
#include "src/platform/platform.hpp"

namespace sk {
namespace {

// The history takes a kept clean-up's record, newest first, the oldest
// beyond the limit dropped. Throws Failure as save_history does.
void record_kept(const Platform& platform, std::vector<Kept> history, const Pending& pending, bool held) {
  history.insert(history.begin(), Kept{pending, now_unix(), held, false});
  if (history.size() > kHistoryLimit) history.resize(kHistoryLimit);
  save_history(platform, history);
}

}  // namespace

void check_record_is_ours(const Pending& pending, const Platform& platform) {
  if (auto why = record_refusal(pending, platform)) throw Failure(*why);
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
    held = trashed.found() || std::any_of(entries.begin(), entries.end(),
                                          [](const Entry& e) { return e.step == Step::begin && e.remove; });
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
  // The history takes the record before pending.json goes (the write-ahead order).
  record_kept(platform, load_history(platform), *pending, held);
  remove_pending(platform);
  remove_holding_parent(platform);
}
void settle_kept(const Platform& platform) {
  const auto pending = read_pending_file(platform);
  if (!pending) return;
  std::vector<Entry> entries;
  try {
    entries = read_journal(pending->session.dir);
  } catch (const std::exception&) {
    return;
  }
  if (entries.empty()) return;
  if (entries.back().step == Step::rolled_back) {
    remove_pending(platform);
    return;
  }
  if (entries.back().step != Step::committed) return;
  std::vector<Kept> history = load_history(platform);
  bool recorded = false;
  for (const auto& k : history) recorded = recorded || k.pending.started == pending->started;
  if (!recorded) {
    bool held = holding_in_trash(pending->session, platform).found();
    for (const auto& e : entries) held = held || (e.step == Step::begin && e.remove);
    try {
      record_kept(platform, std::move(history), *pending, held);
    } catch (const std::exception&) {
      return;
    }
  }
  remove_pending(platform);
  remove_holding_parent(platform);
}

}  // namespace sk
