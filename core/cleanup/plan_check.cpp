// The plan check: its disk tests and its stages. Divisions, in this order:
//   - the problems' ids (`problem_id`);
//   - what the disk says beyond one status: the folders a move would make
//     (`made_folder_refused`), the bytes a removal frees (`total_length`), and
//     `copy_changed`, which carrying out asks again per duplicate copy;
//   - the check's stages, defined in the order they run, then `check_ops`.
// Where an operation's paths lie (the roots, the protected places, the app's
// own) is judged in placement.cpp, which carrying out asks again too.
//
// The check runs in stages, in this order:
//   1. places_of: the plan's roots and the app's own places, resolved once;
//   2. resolver_for: every folder the operations' paths lie in, resolved once;
//   3. look_at_each: what each operation's own paths and the disk say of it;
//   4. reach_of: what the whole plan takes away and where its moves go;
//   5. Judge: each operation in the plan's order, its tests in this order:
//      placement (twice, a root no clean-up works in, outside the roots,
//      protected), taken_before,
//      source_state, carrying_out, git_work; the first finding stops the rest.
// Each stage needs the ones before it. Stages 2 and 3 only read, and nothing
// changes on disk while the plan is checked, so they look at all operations at
// once on the pool. Stage 5 must keep the plan's order, and its tests theirs:
// the order decides which finding an operation gets, and git is asked last,
// only about what passed everything else.
#include "core/cleanup/plan_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/mounts.hpp"
#include "core/base/paths.hpp"
#include "core/base/pool.hpp"
#include "core/base/text.hpp"
#include "core/cleanup/folders_above.hpp"
#include "core/cleanup/git_check.hpp"
#include "core/cleanup/parent_resolver.hpp"
#include "core/cleanup/placement.hpp"
#include "core/cleanup/protected_places.hpp"
#include "core/cleanup/refusals.hpp"
#include "core/cleanup/root_refusal.hpp"

namespace sk {

const char* problem_id(Problem p) {
  switch (p) {
    case Problem::source_missing: return "source_missing";
    case Problem::outside_allowed_roots: return "outside_allowed_roots";
    case Problem::protected_: return "protected";
    case Problem::will_rename: return "will_rename";
    case Problem::duplicate_source: return "duplicate_source";
    case Problem::git_work: return "git_work";
    case Problem::not_possible: return "not_possible";
  }
  return "";
}

namespace {

// Why the file system would refuse a folder a move makes on the way to its
// destination, whose folder is `folder`: the folders the move would make are
// new names too, and the first folder that exists ends them. `exists` tells
// whether a folder on the way is there, asked once per folder for the whole plan.
template <class Exists>
std::optional<std::string> made_folder_refused(const std::string& folder, Exists exists) {
  const auto parts = path_components(folder);
  for (size_t n = parts.size(); n > 1; --n) {
    if (exists(join_components(parts, n))) break;
    if (has_control_character(parts[n - 1]))
      return std::string("a folder it would make holds a line break or another control character in its name");
  }
  return std::nullopt;
}

// The sum of the lengths of the files at and below a path (links by their own
// length), on the path's own disk only; the folder `except` (the app's cache,
// which carrying out leaves in place) adds nothing.
uint64_t total_length(const std::string& path, const std::optional<ItemId>& except = {}) {
  uint64_t sum = 0;
  std::vector<std::string> stack{path};
  std::vector<std::string> names;
  std::optional<dev_t> disk;
  while (!stack.empty()) {
    const std::string p = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    if (!stat_path(p, st, false)) continue;
    // Another disk mounted below is no part of what goes.
    if (!disk) disk = st.st_dev;
    if (st.st_dev != *disk) continue;
    if (except && S_ISDIR(st.st_mode) && except->device == static_cast<uint64_t>(st.st_dev) &&
        except->inode == static_cast<uint64_t>(st.st_ino))
      continue;
    if (!S_ISDIR(st.st_mode)) {
      sum += static_cast<uint64_t>(st.st_size);
      continue;
    }
    if (list_folder(p, names) != 0) continue;
    for (const auto& n : names) stack.push_back(path_join(p, n));
  }
  return sum;
}

}  // namespace

std::optional<std::string> copy_changed(const std::string& source, const CopyWitness& witness,
                                        const std::string& kept_now) {
  const std::optional<FileStamp> copy = file_stamp(source);
  const std::optional<FileStamp> kept = file_stamp(kept_now);
  if (!kept) return std::string("the copy that stays is gone");
  if (!copy || *copy != witness.copy || *kept != witness.kept_stamp)
    return std::string("it or the copy that stays changed since the scan");
  return std::nullopt;
}

namespace {

// What the app's own places and the plan's roots are, resolved once.
struct Places {
  // Why no clean-up may work in one of the plan's roots, in words; nothing when it may.
  std::optional<std::string> root_refused;
  std::vector<std::string> roots_resolved;
  std::vector<std::string> own_resolved;
  std::string cache_resolved;
  std::vector<std::string> anchors;  // what no folder taken away may hold
  // The disk the holding folder lies on: a removal is a rename into it.
  std::optional<dev_t> holding_device;
  // The app's cache folder, which carrying out leaves where it is.
  std::optional<ItemId> cache_id;
  // Every mount point and every folder above one, in normal form, each with
  // the mount point it leads to (the first one listed).
  std::unordered_map<std::string, std::string> toward_mounts;
  // The mount points as listed, and the one the holding folder lies in (empty
  // when the list could not be read or there is no holding folder to judge by).
  std::vector<std::string> mounts;
  std::string holding_mount;
};

// Stage: the plan's roots and the app's own places, each resolved once.
Places places_of(const Plan& plan, const OwnPlaces& own) {
  Places places;
  for (const auto& r : plan.roots) {
    places.roots_resolved.push_back(resolve_existing(r));
    if (!places.root_refused) places.root_refused = root_refusal(r, own.home);
  }
  for (const auto& p : own.places) places.own_resolved.push_back(resolve_existing(p));
  if (!own.cache.empty()) places.cache_resolved = resolve_existing(own.cache);
  places.anchors = guarded_anchors(own, places.own_resolved);
  if (!own.holding.empty()) {
    struct stat st {};
    if (!first_existing_above(own.holding, st).empty()) places.holding_device = st.st_dev;
  }
  if (!own.cache.empty()) {
    struct stat st {};
    if (stat_path(own.cache, st, true))
      places.cache_id = ItemId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
  // Read once for the whole plan: the system's list is short, a plan long.
  places.mounts = mount_points();
  for (const std::string& point : places.mounts) {
    // A folder already there came with every folder above it.
    std::string at = path_key(point);
    while (places.toward_mounts.emplace(at, point).second && up_one(at)) {
    }
  }
  if (!own.holding.empty()) places.holding_mount = mount_holding(resolve_existing(own.holding), places.mounts);
  return places;
}

// Stage: every folder the operations' paths lie in, resolved at once.
ParentResolver resolver_for(const Plan& plan) {
  ParentResolver resolve;
  for (const PlanOp& op : plan.ops) {
    resolve.note(op.from);
    if (op.is_move()) resolve.note(op.to);
    if (op.witness) resolve.note(op.witness->kept);
  }
  resolve.resolve_noted();
  return resolve;
}

// What one operation's paths and the disk say of it alone, before it is
// judged in its turn.
struct Facts {
  std::string src_resolved;          // the source with the links in its folders resolved
  std::string to_resolved;           // the same for a move's destination
  std::string src_key;               // the source in normal form
  std::string resolved_key;          // its resolved form in normal form
  std::string src_parent;            // the folder it lies in
  std::string to_parent;             // a move's: the folder it goes to
  bool outside = false;              // the source or destination lies outside the roots
  bool source_guarded = false;       // the source lies in a protected place or the app's own
  bool destination_guarded = false;  // a move's destination does, or in the app's cache
  int source_errno = 0;              // 0: the source's status below was read
  mode_t mode = 0;
  dev_t device = 0;
  bool destination_taken = false;
  std::optional<std::string> name_refused;  // why a move's new name would be refused
};

// Stage: what each operation's own paths and the disk say of it. Nothing
// changes on disk while the plan is checked, so each is asked once, and all
// operations are looked at together.
std::vector<Facts> look_at_each(const Plan& plan, const OwnPlaces& own, const Places& places,
                                const ParentResolver& resolve) {
  std::vector<Facts> facts(plan.ops.size());
  for_each_index(plan.ops.size(), [&](size_t i) {
    const PlanOp& op = plan.ops[i];
    Facts& f = facts[i];
    f.src_resolved = resolve(op.from);
    // Most paths lie in no linked folder: their resolved form is the same text.
    const bool src_plain = f.src_resolved == op.from;
    f.src_key = path_key(op.from);
    f.resolved_key = src_plain ? f.src_key : path_key(f.src_resolved);
    f.src_parent = path_parent(op.from);
    f.outside = !inside_roots(op.from, plan.roots) || !inside_roots(f.src_resolved, places.roots_resolved);
    f.source_guarded = is_protected(op.from) || (!src_plain && is_protected(f.src_resolved)) ||
                       in_own_place(op.from, f.src_resolved, own, places.own_resolved);
    struct stat st {};
    f.source_errno = stat_path(op.from, st, false) ? 0 : errno;
    f.mode = st.st_mode;
    f.device = st.st_dev;
    if (!op.is_move()) return;
    f.to_resolved = resolve(op.to);
    f.to_parent = path_parent(op.to);
    f.outside = f.outside || !inside_roots(op.to, plan.roots) || !inside_roots(f.to_resolved, places.roots_resolved);
    f.destination_guarded = is_protected(op.to) || (f.to_resolved != op.to && is_protected(f.to_resolved)) ||
                            into_own_place(op.to, f.to_resolved, own, places.own_resolved, places.cache_resolved);
    // A destination whose folder is not there is not there either: most moves
    // go into folders the clean-up makes, and are not asked of the disk again.
    f.destination_taken = resolve.may_exist(op.to) && path_exists(op.to, false);
    f.name_refused = destination_name_refused(op.to, f.destination_taken);
  });
  return facts;
}

// What the whole plan takes away and where its moves go, known before any
// operation is judged.
struct Reach {
  // What the plan sets aside, so that no duplicate goes with the copy that
  // should stay; and of those, the ones a move's destination lies at or
  // below, so that no removal takes a moved item away with it. Only removals
  // look at them.
  std::unordered_set<std::string> removed;
  std::unordered_set<std::string> toward_destinations;
  // The sources that lie above other sources: only they can take a later
  // operation's item away with them (a plan that moves files has none).
  std::unordered_set<std::string> folder_sources;
};

// Stage: the plan's reach, from every operation's paths. A path's resolved
// form is looked at only where a link made it differ, and each climb to the
// folders above a path ends at the first folder already met, so that a plan
// of a million moves out of a few folders costs a lookup or two per move.
Reach reach_of(const Plan& plan, const std::vector<Facts>& facts) {
  Reach out;
  // Every folder above a source of the plan (as written and resolved), in
  // normal form: a folder that an earlier operation takes away is one of them.
  std::unordered_set<std::string> above_sources;
  for (size_t i = 0; i < plan.ops.size(); ++i) {
    const Facts& f = facts[i];
    add_folders_above(above_sources, f.src_key);
    if (f.resolved_key != f.src_key) add_folders_above(above_sources, f.resolved_key);
    if (!plan.ops[i].is_move()) {
      out.removed.insert(f.src_key);
      out.removed.insert(f.resolved_key);
    }
  }
  // Which removals lie at or above a move's destination: climbed from each
  // destination and looked up among the few removals, rather than every
  // destination's folders gathered for the removals to look up.
  if (!out.removed.empty()) {
    // A folder shorter than every removal is none of them, nor is any above it.
    size_t shortest = SIZE_MAX;
    for (const std::string& r : out.removed) shortest = std::min(shortest, r.size());
    for (size_t i = 0; i < plan.ops.size(); ++i) {
      const PlanOp& op = plan.ops[i];
      if (!op.is_move()) continue;
      const std::string& to_resolved = facts[i].to_resolved;
      for (const std::string* to : {&op.to, &to_resolved}) {
        if (to == &to_resolved && to_resolved == op.to) continue;
        std::string at = path_key(*to);
        do
          if (out.removed.count(at) != 0) out.toward_destinations.insert(at);
        while (up_one(at) && at.size() >= shortest);
      }
    }
  }
  if (!above_sources.empty()) {
    for (const Facts& f : facts)
      for (const std::string* key : {&f.src_key, &f.resolved_key})
        if (above_sources.count(*key) != 0) out.folder_sources.insert(*key);
  }
  return out;
}

// A finding that stops an operation, before it has its index.
struct Finding {
  Problem problem;
  std::string detail;
};

// Stage: each operation in the plan's order. What it learns from one
// operation holds for the later ones: the first of two names for one item
// stands, and what an operation takes away is gone by a later one's turn.
// Its tests run in an order that decides which finding an operation gets.
class Judge {
 public:
  Judge(const Plan& plan, const OwnPlaces& own, const Places& places, const ParentResolver& resolve, const Reach& reach,
        std::chrono::milliseconds git_limit)
      : plan_(plan), own_(own), places_(places), resolve_(resolve), reach_(reach), git_limit_(git_limit) {
    seen_.reserve(plan.ops.size());
  }

  void judge(size_t index, const Facts& f, PlanCheck& out) {
    const PlanOp& op = plan_.ops[index];
    std::optional<Finding> stop = placement(op, f);
    if (!stop) stop = not_possible(op, taken_before(op, f));
    if (!stop) stop = source_state(op, f);
    if (!stop) stop = not_possible(op, carrying_out(op, f));
    if (!stop) stop = git_work(op, f);
    if (stop) {
      out.checks.push_back(Check{index, stop->problem, std::move(stop->detail)});
      return;
    }
    const char* how = op.is_move() ? "moves" : "sets aside";
    // Only a source above another can be looked up here.
    if (reach_.folder_sources.count(f.src_key) != 0) taken_.emplace(f.src_key, how);
    if (reach_.folder_sources.count(f.resolved_key) != 0) taken_.emplace(f.resolved_key, how);
    if (op.is_move()) {
      ++out.moves;
      if (f.destination_taken) out.checks.push_back(Check{index, Problem::will_rename, text_of(op.to)});
    } else {
      ++out.removes;
      out.bytes_to_free += total_length(op.from, places_.cache_id);
    }
  }

 private:
  static std::optional<Finding> not_possible(const PlanOp& op, std::optional<std::string> reason) {
    if (!reason) return std::nullopt;
    return Finding{Problem::not_possible, text_of(op.from) + ": " + *reason};
  }

  // Twice in the plan, in a folder no clean-up works in, outside its roots,
  // or in or toward a protected place.
  std::optional<Finding> placement(const PlanOp& op, const Facts& f) {
    // One item is one item also when a linked folder names it a second way.
    if (!seen_.insert(f.resolved_key).second) return Finding{Problem::duplicate_source, text_of(op.from)};
    if (places_.root_refused) return Finding{Problem::not_possible, text_of(op.from) + ": " + *places_.root_refused};
    if (f.outside) return Finding{Problem::outside_allowed_roots, text_of(op.from)};
    bool guarded = f.source_guarded;
    if (!guarded) {
      // The person sees why a folder of their own is refused: the place inside.
      const bool folder = f.source_errno == 0 && S_ISDIR(f.mode);
      if (auto inside = protected_place_inside(op.from, folder, f.src_resolved, places_.anchors))
        return Finding{Problem::protected_, text_of(op.from) + ": holds the protected place " + text_of(*inside)};
    }
    if (!guarded && op.is_move()) guarded = f.destination_guarded;
    if (!guarded && !op.is_move())
      guarded =
          reach_.toward_destinations.count(f.src_key) != 0 || reach_.toward_destinations.count(f.resolved_key) != 0;
    if (guarded) return Finding{Problem::protected_, text_of(op.from)};
    return std::nullopt;
  }

  // By the time this operation comes, an earlier one has taken the folder it lies in away.
  std::optional<std::string> taken_before(const PlanOp& op, const Facts& f) {
    if (taken_.empty() || !(under_a_source(f.src_key) || under_a_source(f.resolved_key))) return std::nullopt;
    std::string folder;
    const char* how = nullptr;
    const auto earlier = [&](const std::string& at) {
      const auto it = taken_.find(at);
      if (it == taken_.end()) return false;
      folder = at;
      how = it->second;
      return true;
    };
    if (any_folder_above(path_components(op.from), earlier) ||
        any_folder_above(path_components(f.src_resolved), earlier))
      return "it lies in " + text_of(folder) + ", which this clean-up " + how + " before it";
    return std::nullopt;
  }

  // Whether a folder above the source is one the plan takes, asked once per folder.
  bool under_a_source(const std::string& key) {
    if (reach_.folder_sources.empty()) return false;
    std::string folder = key;
    if (!up_one(folder)) return false;
    auto it = below_a_source_.find(folder);
    if (it == below_a_source_.end()) {
      std::string at = folder;
      bool found = false;
      do found = reach_.folder_sources.count(at) != 0;
      while (!found && up_one(at));
      it = below_a_source_.emplace(std::move(folder), found).first;
    }
    return it->second;
  }

  static std::optional<Finding> source_state(const PlanOp& op, const Facts& f) {
    if (f.source_errno == 0) return std::nullopt;
    if (auto reason = unreadable_reason(f.source_errno)) return not_possible(op, reason);
    return Finding{Problem::source_missing, text_of(op.from)};
  }

  // What the rename itself would fail on, or a duplicate whose kept copy would not stay.
  std::optional<std::string> carrying_out(const PlanOp& op, const Facts& f) {
    if (auto reason = mount_inside(op, f)) return reason;
    const bool is_dir = S_ISDIR(f.mode);
    const bool stays_in_its_folder = op.is_move() && path_equal(f.src_parent, f.to_parent);
    if (auto reason = folders_.refusal_from(op.from, f.src_parent, is_dir && !stays_in_its_folder)) return reason;
    if (op.is_move()) {
      if (f.name_refused) return f.name_refused;
      auto made = made_folders_.find(f.to_parent);
      if (made == made_folders_.end())
        made = made_folders_
                   .emplace(f.to_parent,
                            made_folder_refused(
                                f.to_parent, [this](std::string folder) { return folder_exists(std::move(folder)); }))
                   .first;
      if (made->second) return made->second;
      if (is_dir && (path_strictly_inside(op.to, op.from) || path_strictly_inside(f.to_resolved, f.src_resolved)))
        return std::string("a folder cannot be moved into itself");
      if (auto reason = folders_.refusal_toward(f.to_parent, f.device)) return reason;
      return other_mount(op, f, mount_of(path_parent(f.to_resolved)));
    }
    if (holding_length(op.from, plan_.roots, own_.holding) >= PATH_MAX)
      return std::string("its place in the holding folder would be longer than the system allows");
    if (!own_.trash_refusal.empty()) return own_.trash_refusal + ", so it cannot be set aside";
    if (places_.holding_device && f.device != *places_.holding_device)
      return std::string(
          "it lies on another disk than the holding folder in your home folder, so it cannot be set aside");
    if (auto reason = other_mount(op, f, places_.holding_mount)) return reason;
    if (op.witness) return kept_copy_gone(op);
    return std::nullopt;
  }

  // A rename works only within one mount. A folder mounted a second time
  // (bind-mounted, onto itself or elsewhere) has its disk's device number, so
  // only the mount table tells that the item and its new place lie in two.
  // `target_mount`: the mount its new place lies in; empty when not known.
  std::optional<std::string> other_mount(const PlanOp& op, const Facts& f, const std::string& target_mount) {
    if (target_mount.empty()) return std::nullopt;
    const std::string& source_mount = mount_of(path_parent(f.src_resolved));
    if (source_mount.empty() || path_equal(source_mount, target_mount)) return std::nullopt;
    // Named is the mount that only one of the two lies in: the deeper one.
    const bool source_deeper = !path_strictly_inside(target_mount, source_mount);
    const std::string at = text_of(source_deeper ? source_mount : target_mount);
    if (!op.is_move())
      return source_deeper ? "it lies in " + at +
                                 ", which is mounted apart from the holding folder in your home folder, so it "
                                 "cannot be set aside"
                           : "the holding folder in your home folder lies in " + at +
                                 ", which is mounted apart from where it lies, so it cannot be set aside";
    return source_deeper ? "it lies in " + at + ", which is mounted apart from its new place, so it cannot be moved"
                         : "its new place lies in " + at +
                               ", which is mounted apart from where it lies, so it "
                               "cannot be moved";
  }

  // The mount a folder (a real path) lies in, asked once per folder.
  const std::string& mount_of(const std::string& folder) {
    static const std::string none;
    if (places_.mounts.empty()) return none;
    auto it = mount_of_.find(folder);
    if (it == mount_of_.end()) it = mount_of_.emplace(folder, mount_holding(folder, places_.mounts)).first;
    return it->second;
  }

  // Another disk mounted at the item or below it would go with it: set aside,
  // into the Trash at the keep, where emptying the Trash deletes its files.
  std::optional<std::string> mount_inside(const PlanOp& op, const Facts& f) const {
    if (places_.toward_mounts.empty()) return std::nullopt;
    const auto it = places_.toward_mounts.find(f.resolved_key);
    if (it == places_.toward_mounts.end()) return std::nullopt;
    const char* how = op.is_move() ? "so it cannot be moved" : "so it cannot be set aside";
    if (path_equal(it->second, f.resolved_key)) return std::string("another disk is mounted there, ") + how;
    return "another disk is mounted inside it, at " + text_of(it->second) + ", " + how;
  }

  // Whether each folder on the way to a destination exists, by folder.
  bool folder_exists(std::string folder) {
    auto it = folders_there_.find(folder);
    if (it == folders_there_.end()) {
      const bool there = path_exists(folder, false);
      it = folders_there_.emplace(std::move(folder), there).first;
    }
    return it->second;
  }

  // The kept copy is where the scan found it: nothing has moved yet.
  std::optional<std::string> kept_copy_gone(const PlanOp& op) const {
    if (auto reason = copy_changed(op.from, *op.witness, op.witness->kept)) return reason;
    const std::string kept_resolved = resolve_(op.witness->kept);
    const auto kept_key = path_key(op.witness->kept);
    const auto kept_resolved_key = path_key(kept_resolved);
    const auto set_aside = [&](const std::string& at) { return reach_.removed.count(at) != 0; };
    if (reach_.removed.count(kept_key) != 0 || reach_.removed.count(kept_resolved_key) != 0 ||
        any_folder_above(path_components(kept_key), set_aside) ||
        any_folder_above(path_components(kept_resolved_key), set_aside))
      return std::string("the copy that stays is set aside by this clean-up too");
    return std::nullopt;
  }

  // The repository an item belongs to is the one it really lies in, also
  // when a linked folder leads to it. Only a folder, or a link that may lead
  // to one, can hold a repository.
  std::optional<Finding> git_work(const PlanOp& op, const Facts& f) {
    if (auto reason = git_reason(f.src_resolved, git_dirs_, S_ISDIR(f.mode) || S_ISLNK(f.mode), git_limit_))
      return Finding{Problem::git_work, text_of(op.from) + ": " + *reason};
    return std::nullopt;
  }

  const Plan& plan_;
  const OwnPlaces& own_;
  const Places& places_;
  const ParentResolver& resolve_;
  const Reach& reach_;
  const std::chrono::milliseconds git_limit_;
  // The items met so far, by their resolved form in the facts, which outlive the judge.
  std::unordered_set<std::string_view> seen_;
  // Sources that earlier operations of this plan take away (moved or set
  // aside), in normal form, each with the words for what happens to it.
  std::unordered_map<std::string, const char*> taken_;
  std::unordered_map<std::string, bool> below_a_source_;
  GitDirs git_dirs_;
  WritableFolders folders_;
  std::unordered_map<std::string, bool> folders_there_;
  // Why a folder a move would make is refused, by the destination's folder.
  std::unordered_map<std::string, std::optional<std::string>> made_folders_;
  std::unordered_map<std::string, std::string> mount_of_;
};

}  // namespace

// The stages, in the order the head of this file gives.
PlanCheck check_ops(const Plan& plan, const OwnPlaces& own, std::chrono::milliseconds git_limit) {
  PlanCheck out;
  out.ops = plan.ops.size();
  const Places places = places_of(plan, own);
  const ParentResolver resolve = resolver_for(plan);
  const std::vector<Facts> facts = look_at_each(plan, own, places, resolve);
  const Reach reach = reach_of(plan, facts);
  Judge judge(plan, own, places, resolve, reach, git_limit);
  for (size_t index = 0; index < plan.ops.size(); ++index) judge.judge(index, facts[index], out);
  return out;
}

}  // namespace sk
