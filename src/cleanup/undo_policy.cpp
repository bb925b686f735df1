#include "src/cleanup/undo_policy.hpp"

#include <exception>

#include "core/base/fileio.hpp"
#include "core/cleanup/journal_entries.hpp"
#include "src/cleanup/holding_folder.hpp"
#include "src/cleanup/journal.hpp"

namespace sk {

std::optional<std::string> check_undo(const Kept& kept, const Platform& platform) {
  if (kept.undone) return "Already put back";
  if (!kept.held) return std::nullopt;
  const std::string& holding = kept.pending.session.holding;
  // A folder of its name that is not it is refused by the undo, in words.
  if (const TrashedHolding t = holding_in_trash(kept.pending.session, platform); t.found() || t.impostor)
    return std::nullopt;
  // An undo that stopped or partly failed has the holding folder back in its
  // place, or has its journal reopened: it can still be finished.
  if (path_exists(holding, true)) return std::nullopt;
  // A journal is read only where the record names the app's own session folder.
  if (record_refusal(kept.pending, platform)) return "The Trash was emptied, so the deleted items are gone";
  try {
    const auto entries = read_journal(kept.pending.session.dir);
    for (const auto& e : entries)
      if (e.step == Step::reopened) return std::nullopt;
  } catch (const std::exception&) {
  }
  return "The Trash was emptied, so the deleted items are gone";
}

}  // namespace sk
