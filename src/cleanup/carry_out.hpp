#pragma once
// Carrying out a clean-up plan under the journal, and keeping, putting back and
// undoing it. Every function here that changes the disk runs under the clean-up
// lock, so no two of them interleave, in this process or another.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/cleanup/plan_check.hpp"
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

// Where a removal is set aside: the holding folder, a folder named like the
// plan root that holds the item, then the item's path below that root.
std::string holding_place(const std::string& path, const std::vector<std::string>& roots, const std::string& holding);

// The clash name with number n: "photo.jpg" gives "photo (2).jpg".
std::string clash_name(const std::string& path, unsigned n);

// What a put back or an undo answers. An item is one the person chose (a move
// or a removal of the plan), counted once however many entries carrying it
// out took.
struct BackAnswer {
  uint64_t back = 0;                  // items back where they were
  uint64_t not_back = 0;              // items not back: each entry of them named in `failures` or `notes`
  uint64_t made_again = 0;            // entries made again meanwhile: the newer stays, the older went to the Trash
  bool finished = false;              // put back: nothing waits any more; undo: the record is finished
  std::vector<std::string> failures;  // each entry that could not go back: its path, ": " and why
  std::vector<std::string> notes;     // in words: what stays out for good and why, where the person's own files went
};

// Each git run of the plan's check may take `git_limit`.
PlanOutcome try_plan(const PlanRequest& request, const AppState& state, Platform& platform,
                     std::chrono::milliseconds git_limit = kGitTimeLimit);
void keep_session(Platform& platform);
// Put back ends when nothing failed (what was made again and what is named in
// notes keeps nothing waiting); otherwise the clean-up waits, holding what is left.
BackAnswer put_back_session(Platform& platform);
// An undo ends its record when nothing failed. Otherwise what could not go
// back stays where the clean-up left it (moved items in their new places,
// set-aside ones in the holding folder, which stays in its place), the record
// stays open with the number left, and a later undo takes them up.
BackAnswer undo_clean(uint64_t started, Platform& platform);

}  // namespace sk
