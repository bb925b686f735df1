#pragma once
// The plan check: every move and removal of a plan is judged before anything
// happens (duplicate sources, places outside the plan's root or in protected
// places, vanished items, git work that would be lost, taken destinations, and
// what carrying out would fail on: names the file system refuses, a folder
// into itself, an item an earlier operation takes away, another disk mounted
// below an item).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/cleanup/git_check.hpp"
#include "core/records.hpp"

namespace sk {

struct PlanOp {
  enum class Kind : uint8_t { move, remove };
  Kind kind = Kind::move;
  std::string from;  // a move's source, or the path of a removal
  std::string to;    // a move's full new path; empty for a removal
  // A removal of a duplicate copy: what it and its kept copy were at the scan.
  std::optional<CopyWitness> witness;

  static PlanOp make_move(std::string from, std::string to) { return {Kind::move, std::move(from), std::move(to), {}}; }
  static PlanOp make_remove(std::string path, std::optional<CopyWitness> witness = {}) {
    return {Kind::remove, std::move(path), {}, std::move(witness)};
  }
  bool is_move() const { return kind == Kind::move; }
  const std::string& source() const { return from; }
};

struct Plan {
  std::vector<PlanOp> ops;         // moves in the given order, then removals
  std::vector<std::string> roots;  // the allowed roots
};

enum class Problem : uint8_t {
  source_missing,
  outside_allowed_roots,
  protected_,
  will_rename,
  duplicate_source,
  git_work,
  // The operation could not be carried out as the plan has it (a name the
  // file system refuses, a folder into itself, an item an earlier operation
  // takes away, an unreadable place, a duplicate whose kept copy would not
  // stay, another disk mounted at or below it); `detail` is the source, ": "
  // and the reason in words.
  not_possible
};
const char* problem_id(Problem p);

struct Check {
  uint64_t index = 0;
  Problem problem = Problem::source_missing;
  std::string detail;
  bool operator==(const Check&) const = default;
};

struct PlanCheck {
  uint64_t ops = 0;
  uint64_t moves = 0;
  uint64_t removes = 0;
  uint64_t bytes_to_free = 0;
  std::vector<Check> checks;
};

// Places of the application's own that no plan may reach into or take away:
// its data folder, the holding folder, the Trash. `home` anchors the protected
// locations when judging whether a folder holds one.
struct OwnPlaces {
  std::string home;
  std::vector<std::string> places;
  // A holding folder as long as a clean-up's is: removals land below it, so
  // their new paths must stay within the system's limit too. Empty: not judged.
  std::string holding;
  // The app's cache folder: what lies there goes without asking (the saved
  // scans are cleared after every clean-up), so nothing may be moved into it.
  // Its own items are refused while carrying out, and a folder that holds it
  // is set aside around it.
  std::string cache;
  // Why what is set aside could not go to the Trash when the clean-up is
  // kept, in words; empty when it can. Every removal is refused then, so that
  // no clean-up waits on a keep that cannot be done.
  std::string trash_refusal;
};

// Checks every operation; never fails and changes nothing on disk. Each git
// run of the git work check may take `git_limit`.
PlanCheck check_ops(const Plan& plan, const OwnPlaces& own = {}, std::chrono::milliseconds git_limit = kGitTimeLimit);

// A plan's roots and the application's own places, each also with its links
// resolved: resolved once for a whole run, not for every operation.
struct ResolvedPlaces {
  std::vector<std::string> roots;
  std::vector<std::string> roots_resolved;
  OwnPlaces own;
  std::vector<std::string> own_resolved;
  std::string cache_resolved;
};
ResolvedPlaces resolve_places(const std::vector<std::string>& roots, const OwnPlaces& own);

// The operation judged again against the disk as it stands now: whether its
// source, or a move's destination, has come to lie outside the roots or in a
// protected place (an earlier operation may have put a link in its way). The
// source, and a move's destination, are passed through resolve_parents by the
// caller at this moment (`to_resolved` unused for a removal).
std::optional<Problem> placement_problem(const PlanOp& op, const std::string& src_resolved,
                                         const std::string& to_resolved, const ResolvedPlaces& places);

// Why a duplicate copy may not go now, or nothing: it and the copy that stays
// (looked for at `kept_now`, where the plan's own moves took it) must be what
// the scan compared, with the same device, inode, length and time.
std::optional<std::string> copy_changed(const std::string& source, const CopyWitness& witness,
                                        const std::string& kept_now);

// Whether the path lies strictly inside one of the roots and has no "..".
bool inside_roots(const std::string& path, const std::vector<std::string>& roots);

// A file or folder by its disk and inode.
struct ItemId {
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The path with every symbolic link in its parent folders resolved; the last
// component is kept as it is (a link is judged as itself). Folders that do not
// exist yet are appended to the deepest existing one.
std::string resolve_parents(const std::string& path);

}  // namespace sk
