#include "core/cleanup/plan_check.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/cleanup/git_check.hpp"
#include "core/cleanup/protected_places.hpp"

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

bool inside_roots(const std::string& path, const std::vector<std::string>& roots) {
  if (has_parent_component(path)) return false;
  for (const auto& root : roots)
    if (path_strictly_inside(path, root)) return true;
  return false;
}

namespace {

std::string join_components(const std::vector<std::string_view>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

// The path with every link resolved, the missing tail kept as written.
std::string resolve_existing(const std::string& path) {
  const auto parts = path_components(path);
  for (size_t n = parts.size(); n > 0; --n) {
    const std::string head = join_components(parts, n);
    if (has_nul(head)) break;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(head.c_str(), nullptr), &std::free);
    if (!real) continue;
    std::string out = real.get();
    for (size_t i = n; i < parts.size(); ++i) out = path_join(out, parts[i]);
    return out;
  }
  return path;
}

// The text form of a path for a finding.
std::string text_of(const std::string& path) { return lossy_utf8(path); }

// Places whose presence below a folder forbids moving or removing the folder,
// checked before walking it: the application's own places and the protected
// locations of the home folder.
std::vector<std::string> guarded_anchors(const OwnPlaces& own, const std::vector<std::string>& own_resolved) {
  std::vector<std::string> anchors = own_resolved;
  if (!own.home.empty()) {
    for (std::string_view entry : protected_locations) {
      const std::string place = path_join(own.home, entry);
      if (path_exists(place, false)) anchors.push_back(resolve_existing(place));
    }
  }
  return anchors;
}

// The protected place that taking the folder away would take with it, if any.
// A repository below it is no reason: the git test judges those.
// `source_is_folder`: whether the source itself (not followed) is a folder.
std::optional<std::string> protected_place_inside(const std::string& source, bool source_is_folder,
                                                  const std::string& resolved,
                                                  const std::vector<std::string>& anchors) {
  if (!source_is_folder) return std::nullopt;
  for (const auto& a : anchors)
    if (path_strictly_inside(a, resolved) && protected_location_of(a) != std::string_view(".git")) return a;
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::vector<std::string> stack{source};
  while (!stack.empty()) {
    const std::string folder = std::move(stack.back());
    stack.pop_back();
    std::unique_ptr<DIR, Closer> dir(::opendir(folder.c_str()));
    if (!dir) continue;
    std::vector<std::string> parts = path_component_texts(folder);
    parts.emplace_back();
    while (const dirent* d = ::readdir(dir.get())) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      parts.back() = lossy_utf8(d->d_name);
      const auto location = protected_location_ending(parts);
      const std::string child = path_join(folder, d->d_name);
      if (location && *location != ".git") return child;
      if (location) continue;
      bool is_dir = d->d_type == DT_DIR;
      if (d->d_type == DT_UNKNOWN) is_dir = is_folder(child, false);
      if (is_dir) stack.push_back(child);
    }
  }
  return std::nullopt;
}

bool in_own_place(const std::string& path, const std::string& resolved, const OwnPlaces& own,
                  const std::vector<std::string>& own_resolved) {
  for (size_t i = 0; i < own.places.size(); ++i) {
    if (path_starts_with(path, own.places[i]) || path_starts_with(resolved, own_resolved[i])) return true;
  }
  return false;
}

// Whether a move's destination lies in one of the app's own places, its cache folder included.
bool into_own_place(const std::string& to, const std::string& to_resolved, const OwnPlaces& own,
                    const std::vector<std::string>& own_resolved, const std::string& cache_resolved) {
  if (in_own_place(to, to_resolved, own, own_resolved)) return true;
  return !own.cache.empty() && (path_starts_with(to, own.cache) || path_starts_with(to_resolved, cache_resolved));
}

// The number a clash name adds at the least: " (2)".
constexpr size_t kClashRoom = 4;

// A byte below a blank, DEL, or a UTF-8 control character of the C1 range:
// names with them break lines in every list that shows them, and a file
// manager shows them as something else.
bool has_control_character(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Why the file system would refuse a move's destination, or nothing: a name
// too long, a path too long, a control character in a name that the move
// gives (its own name and the folders it makes). `exists` tells whether a folder
// on the way is there, asked once per folder for the whole plan.
template <class Exists>
std::optional<std::string> destination_refused(const std::string& to, bool taken, Exists exists) {
  const auto parts = path_components(to);
  const std::string_view name = parts.empty() ? std::string_view() : parts.back();
  for (const auto part : parts)
    if (part.size() > NAME_MAX) return "a name in its new place is longer than " + std::to_string(NAME_MAX) + " bytes";
  if (taken && name.size() + kClashRoom > NAME_MAX)
    return "its new name is taken, and with a number added to keep both it would be longer than " +
           std::to_string(NAME_MAX) + " bytes";
  if (to.size() + (taken ? kClashRoom : 0) >= PATH_MAX)
    return std::string("its new path is longer than the system allows");
  if (has_control_character(name)) return std::string("its new name holds a line break or another control character");
  // The folders the move would make are new names too; the first folder
  // that exists ends them.
  for (size_t n = parts.size() < 2 ? 0 : parts.size() - 1; n > 1; --n) {
    if (exists(join_components(parts, n))) break;
    if (has_control_character(parts[n - 1]))
      return std::string("a folder it would make holds a line break or another control character in its name");
  }
  return std::nullopt;
}

// The length of a removal's path in the holding folder: below it, a folder
// named like the root that holds the item, then the item's path below that
// root. 0 when there is no holding folder to judge by.
size_t holding_length(const std::string& source, const std::vector<std::string>& roots, const std::string& holding) {
  if (holding.empty()) return 0;
  for (const auto& root : roots) {
    const auto below = path_below(source, root);
    if (!below) continue;
    size_t length = holding.size() + 1 + path_file_name(root).size();
    for (const auto part : *below) length += 1 + part.size();
    return length;
  }
  return 0;
}

// Why a source that cannot be read is not simply gone, or nothing when it is.
std::optional<std::string> unreadable_reason(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return std::nullopt;
    case EACCES:
    case EPERM: return std::string("the folder it lies in cannot be read, so it cannot be moved");
    case ENAMETOOLONG: return std::string("its path is longer than the system allows");
    default: return "it cannot be read: " + os_error_text(err);
  }
}

// Every folder above a path, in its normal form, from the top down: a
// folder an earlier operation takes away takes the path with it.
template <class Visit>
bool any_folder_above(const std::vector<std::string_view>& parts, Visit visit) {
  std::string prefix;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
    prefix.append(parts[i]);
    if (visit(prefix)) return true;
  }
  return false;
}

// The folder above a path in normal form, in place; false when there is none.
bool up_one(std::string& normal) {
  const size_t slash = normal.rfind('/');
  if (slash == std::string::npos || normal == "/") return false;
  normal.resize(slash == 0 ? 1 : slash);
  return true;
}

// Adds the path and every folder above it, in their normal forms. A folder
// already there came with every folder above it, so the climb ends at it.
void add_path_and_above(std::unordered_set<std::string>& set, const std::string& path) {
  std::string at = path_key(path);
  while (!at.empty() && set.insert(at).second && up_one(at)) {
  }
}

// The first item that exists on the way to `path`, from its folder up (the
// folders below it would be made), with its status; empty when none does.
std::string first_existing_above(const std::string& path, struct stat& st) {
  std::string folder = path_parent(path);
  while (!folder.empty() && !stat_path(folder, st, true)) {
    std::string up = path_parent(folder);
    if (up == folder) return {};
    folder = std::move(up);
  }
  return folder;
}

// Whether a folder can take and give up entries: the rename of an item
// changes the folder it leaves and the folder it enters. Asked once per folder.
class WritableFolders {
 public:
  // Why nothing can be moved into the folder that would hold `path`, or
  // nothing: the first folder that exists on its way must be a folder,
  // writable, and on the disk the item lies on (`device`), since items are
  // renamed, never copied.
  std::optional<std::string> refusal_toward(const std::string& path, dev_t device) {
    std::string parent = path_parent(path);
    auto found = above_.find(parent);
    if (found == above_.end()) {
      Above above;
      above.folder = first_existing_above(path, above.st);
      found = above_.emplace(std::move(parent), std::move(above)).first;
    }
    const std::string& folder = found->second.folder;
    const struct stat& st = found->second.st;
    if (folder.empty()) return std::nullopt;
    if (!S_ISDIR(st.st_mode))
      return "its new place lies under " + lossy_utf8(folder) + ", which is a file, not a folder";
    if (!writable(folder))
      return "the folder " + lossy_utf8(folder) + " cannot be written to, so nothing can be moved into it";
    if (st.st_dev != device)
      return std::string("its new place is on another disk, and items are only moved within one disk");
    return std::nullopt;
  }
  // Why an item cannot leave its folder for another, or nothing: that folder
  // must be writable, and so must the item when it is a folder (its ".." entry
  // changes).
  std::optional<std::string> refusal_from(const std::string& path, bool is_folder) {
    if (!writable(path_parent(path)))
      return std::string("the folder it lies in cannot be written to, so it cannot be moved");
    if (is_folder && !writable(path))
      return std::string("it is a folder that cannot be written to, so it cannot be moved to another folder");
    return std::nullopt;
  }

 private:
  bool writable(const std::string& folder) {
    const auto it = known_.find(folder);
    if (it != known_.end()) return it->second;
    const bool ok = has_nul(folder) || ::access(folder.c_str(), W_OK | X_OK) == 0;
    return known_.emplace(folder, ok).first->second;
  }
  std::unordered_map<std::string, bool> known_;
  // The first item that exists above each destination's folder, by that folder.
  struct Above {
    std::string folder;
    struct stat st {};
  };
  std::unordered_map<std::string, Above> above_;
};

}  // namespace

std::string resolve_parents(const std::string& path) {
  const auto parts = path_components(path);
  if (parts.size() <= 1) return path;
  const std::string parent = join_components(parts, parts.size() - 1);
  return path_join(resolve_existing(parent), parts.back());
}

uint64_t total_length(const std::string& path) {
  uint64_t sum = 0;
  std::vector<std::string> stack{path};
  std::vector<std::string> names;
  while (!stack.empty()) {
    const std::string p = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    if (!stat_path(p, st, false)) continue;
    if (!S_ISDIR(st.st_mode)) {
      sum += static_cast<uint64_t>(st.st_size);
      continue;
    }
    if (!list_folder(p, names)) continue;
    for (const auto& n : names) stack.push_back(path_join(p, n));
  }
  return sum;
}

ResolvedPlaces resolve_places(const std::vector<std::string>& roots, const OwnPlaces& own) {
  ResolvedPlaces out{roots, {}, own, {}, {}};
  for (const auto& r : roots) out.roots_resolved.push_back(resolve_existing(r));
  for (const auto& p : own.places) out.own_resolved.push_back(resolve_existing(p));
  if (!own.cache.empty()) out.cache_resolved = resolve_existing(own.cache);
  return out;
}

std::optional<Problem> placement_problem(const PlanOp& op, const ResolvedPlaces& places) {
  return placement_problem(op, resolve_parents(op.from), op.is_move() ? resolve_parents(op.to) : std::string(), places);
}

std::optional<Problem> placement_problem(const PlanOp& op, const std::string& src_resolved,
                                         const std::string& to_resolved, const ResolvedPlaces& places) {
  const OwnPlaces& own = places.own;
  const std::vector<std::string>& roots_resolved = places.roots_resolved;
  const std::vector<std::string>& own_resolved = places.own_resolved;
  if (!inside_roots(src_resolved, roots_resolved) || (op.is_move() && !inside_roots(to_resolved, roots_resolved)))
    return Problem::outside_allowed_roots;
  if (is_protected(src_resolved) || in_own_place(op.from, src_resolved, own, own_resolved)) return Problem::protected_;
  if (op.is_move() &&
      (is_protected(to_resolved) || into_own_place(op.to, to_resolved, own, own_resolved, places.cache_resolved)))
    return Problem::protected_;
  return std::nullopt;
}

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

// resolve_parents for many paths at one moment: the operations of a plan
// share their folders, and each folder is resolved once.
class ParentResolver {
 public:
  std::string operator()(const std::string& path) {
    // A normal path's folder is the text before its last slash, looked up
    // without building it.
    if (path_is_normal(path)) {
      const size_t slash = path.rfind('/');
      if (slash == std::string::npos || path == "/") return path;
      const std::string_view whole = path;
      return path_join(resolved(whole.substr(0, slash == 0 ? 1 : slash)), whole.substr(slash + 1));
    }
    const auto parts = path_components(path);
    if (parts.size() <= 1) return path;
    return path_join(resolved(join_components(parts, parts.size() - 1)), parts.back());
  }

 private:
  const std::string& resolved(std::string_view folder) {
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
      std::string key(folder);
      std::string real = resolve_existing(key);
      it = folders_.emplace(std::move(key), std::move(real)).first;
    }
    return it->second;
  }
  struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, ViewHash, std::equal_to<>> folders_;
};

}  // namespace

PlanCheck check_ops(const Plan& plan, const OwnPlaces& own) {
  PlanCheck out;
  // Nothing changes on disk while the plan is checked.
  ParentResolver resolve;
  GitDirs git_dirs;
  WritableFolders folders;
  // The disk the holding folder lies on: a removal is a rename into it.
  std::optional<dev_t> holding_device;
  if (!own.holding.empty()) {
    struct stat st {};
    if (!first_existing_above(own.holding, st).empty()) holding_device = st.st_dev;
  }
  out.ops = plan.ops.size();

  std::vector<std::string> roots_resolved;
  for (const auto& r : plan.roots) roots_resolved.push_back(resolve_existing(r));
  std::vector<std::string> own_resolved;
  for (const auto& p : own.places) own_resolved.push_back(resolve_existing(p));
  const std::string cache_resolved = own.cache.empty() ? std::string() : resolve_existing(own.cache);
  const std::vector<std::string> anchors = guarded_anchors(own, own_resolved);
  // Where the moves go and every folder above, so that no removal takes a
  // moved item away with it; and what the plan sets aside, so that no
  // duplicate goes with the copy that should stay.
  // Each path is resolved once: a source, or a move's destination.
  std::vector<std::string> resolved(plan.ops.size());
  // A move's source resolved, kept for its turn.
  std::vector<std::string> from_resolved(plan.ops.size());
  std::unordered_set<std::string> toward_destinations;
  std::unordered_set<std::string> removed;
  // Only removals look at where the moves go and at what is set aside.
  const bool any_removal =
      std::any_of(plan.ops.begin(), plan.ops.end(), [](const PlanOp& op) { return !op.is_move(); });
  // Every folder above a source of the plan (as written and resolved), in
  // normal form: a folder that an earlier operation takes away is one of them.
  std::unordered_set<std::string> above_sources;
  const auto add_above = [&](const std::string& path) {
    std::string at = path_key(path);
    // A folder already there came with every folder above it.
    while (up_one(at) && above_sources.insert(at).second) {
    }
  };
  for (size_t i = 0; i < plan.ops.size(); ++i) {
    const PlanOp& op = plan.ops[i];
    if (op.is_move()) {
      from_resolved[i] = resolve(op.from);
      resolved[i] = resolve(op.to);
      add_above(op.from);
      add_above(from_resolved[i]);
      if (any_removal) {
        add_path_and_above(toward_destinations, op.to);
        add_path_and_above(toward_destinations, resolved[i]);
      }
    } else {
      resolved[i] = resolve(op.from);
      removed.insert(path_key(op.from));
      removed.insert(path_key(resolved[i]));
      add_above(op.from);
      add_above(resolved[i]);
    }
  }
  // The sources that lie above other sources: only they can take a later
  // operation's item away with them (a plan that moves files has none).
  std::unordered_set<std::string> folder_sources;
  if (!above_sources.empty()) {
    for (size_t i = 0; i < plan.ops.size(); ++i) {
      const PlanOp& op = plan.ops[i];
      const std::string& other = op.is_move() ? from_resolved[i] : resolved[i];
      for (const std::string* p : {&op.from, &other}) {
        std::string key = path_key(*p);
        if (above_sources.count(key) != 0) folder_sources.insert(std::move(key));
      }
    }
  }
  // Whether a folder above the path is such a source, asked once per folder.
  std::unordered_map<std::string, bool> below_a_source;
  const auto under_a_source = [&](const std::string& path) {
    if (folder_sources.empty()) return false;
    std::string folder = path_key(path);
    if (!up_one(folder)) return false;
    auto it = below_a_source.find(folder);
    if (it == below_a_source.end()) {
      std::string at = folder;
      bool found = false;
      do found = folder_sources.count(at) != 0;
      while (!found && up_one(at));
      it = below_a_source.emplace(std::move(folder), found).first;
    }
    return it->second;
  };
  // Sources that earlier operations of this plan take away (moved or set
  // aside), in normal form, each with the words for what happens to it.
  std::unordered_map<std::string, const char*> taken;

  // Whether each folder on the way to a destination exists, by folder.
  std::unordered_map<std::string, bool> folders_there;
  const auto folder_exists = [&](std::string folder) {
    auto it = folders_there.find(folder);
    if (it == folders_there.end()) {
      const bool there = path_exists(folder, false);
      it = folders_there.emplace(std::move(folder), there).first;
    }
    return it->second;
  };

  std::unordered_set<std::string> seen;
  seen.reserve(plan.ops.size());
  for (size_t index = 0; index < plan.ops.size(); ++index) {
    const PlanOp& op = plan.ops[index];
    const std::string& src = op.source();
    // The source's text form, made only for a finding.
    const auto detail = [&] { return text_of(src); };
    auto finding = [&](Problem p, std::string d) { out.checks.push_back(Check{index, p, std::move(d)}); };
    auto not_possible = [&](const std::string& reason) { finding(Problem::not_possible, detail() + ": " + reason); };

    // One item is one item also when a linked folder names it a second way.
    const std::string& src_resolved = op.is_move() ? from_resolved[index] : resolved[index];
    const std::string src_key = path_key(src), resolved_key = path_key(src_resolved);
    if (!seen.insert(resolved_key).second) {
      finding(Problem::duplicate_source, detail());
      continue;
    }
    const std::string to_resolved = op.is_move() ? resolved[index] : std::string();
    if (!inside_roots(src, plan.roots) || !inside_roots(src_resolved, roots_resolved) ||
        (op.is_move() && (!inside_roots(op.to, plan.roots) || !inside_roots(to_resolved, roots_resolved)))) {
      finding(Problem::outside_allowed_roots, detail());
      continue;
    }
    // The source's own status, asked once and only when a test needs it.
    struct stat st {};
    int source_errno = -1;
    const auto source_stat = [&] {
      if (source_errno < 0) source_errno = stat_path(src, st, false) ? 0 : errno;
      return source_errno == 0;
    };
    bool guarded =
        is_protected(src) || is_protected(src_resolved) || in_own_place(src, src_resolved, own, own_resolved);
    if (!guarded) {
      // The person sees why a folder of their own is refused: the place inside.
      if (auto inside = protected_place_inside(src, source_stat() && S_ISDIR(st.st_mode), src_resolved, anchors)) {
        finding(Problem::protected_, detail() + ": holds the protected place " + text_of(*inside));
        continue;
      }
    }
    if (!guarded && op.is_move())
      guarded = is_protected(op.to) || is_protected(to_resolved) ||
                into_own_place(op.to, to_resolved, own, own_resolved, cache_resolved);
    if (!guarded && !op.is_move())
      guarded = toward_destinations.count(src_key) != 0 || toward_destinations.count(resolved_key) != 0;
    if (guarded) {
      finding(Problem::protected_, detail());
      continue;
    }
    // By the time this operation comes, an earlier one has taken the folder
    // it lies in away.
    if (!taken.empty() && (under_a_source(src) || under_a_source(src_resolved))) {
      std::string folder;
      const char* how = nullptr;
      const auto earlier = [&](const std::string& f) {
        const auto it = taken.find(f);
        if (it == taken.end()) return false;
        folder = f;
        how = it->second;
        return true;
      };
      if (any_folder_above(path_components(src), earlier) || any_folder_above(path_components(src_resolved), earlier)) {
        not_possible("it lies in " + text_of(folder) + ", which this clean-up " + how + " before it");
        continue;
      }
    }
    if (!source_stat()) {
      if (auto reason = unreadable_reason(source_errno))
        not_possible(*reason);
      else
        finding(Problem::source_missing, detail());
      continue;
    }
    const bool stays_in_its_folder = op.is_move() && path_equal(path_parent(src), path_parent(op.to));
    if (auto reason = folders.refusal_from(src, S_ISDIR(st.st_mode) && !stays_in_its_folder)) {
      not_possible(*reason);
      continue;
    }
    const bool destination_taken = op.is_move() && path_exists(op.to, false);
    if (op.is_move()) {
      if (auto reason = destination_refused(op.to, destination_taken, folder_exists)) {
        not_possible(*reason);
        continue;
      }
      if (S_ISDIR(st.st_mode) &&
          (path_strictly_inside(op.to, src) || path_strictly_inside(to_resolved, src_resolved))) {
        not_possible("a folder cannot be moved into itself");
        continue;
      }
      if (auto reason = folders.refusal_toward(op.to, st.st_dev)) {
        not_possible(*reason);
        continue;
      }
    } else if (const auto held_at = holding_length(src, plan.roots, own.holding); held_at >= PATH_MAX) {
      not_possible("its place in the holding folder would be longer than the system allows");
      continue;
    } else if (holding_device && st.st_dev != *holding_device) {
      not_possible("it lies on another disk than the holding folder in your home folder, so it cannot be set aside");
      continue;
    } else if (op.witness) {
      // The kept copy is where the scan found it: nothing has moved yet.
      std::optional<std::string> reason = copy_changed(src, *op.witness, op.witness->kept);
      if (!reason) {
        const std::string kept_resolved = resolve(op.witness->kept);
        const auto kept_key = path_key(op.witness->kept);
        const auto kept_resolved_key = path_key(kept_resolved);
        const auto set_aside = [&](const std::string& f) { return removed.count(f) != 0; };
        if (removed.count(kept_key) != 0 || removed.count(kept_resolved_key) != 0 ||
            any_folder_above(path_components(kept_key), set_aside) ||
            any_folder_above(path_components(kept_resolved_key), set_aside))
          reason = "the copy that stays is set aside by this clean-up too";
      }
      if (reason) {
        not_possible(*reason);
        continue;
      }
    }
    // The repository an item belongs to is the one it really lies in, also
    // when a linked folder leads to it.
    // Only a folder, or a link that may lead to one, can hold a repository.
    if (auto reason = git_reason(src_resolved, git_dirs, S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))) {
      finding(Problem::git_work, detail() + ": " + *reason);
      continue;
    }
    const char* how = op.is_move() ? "moves" : "sets aside";
    // Only a source above another can be looked up here.
    if (folder_sources.count(src_key) != 0) taken.emplace(src_key, how);
    if (folder_sources.count(resolved_key) != 0) taken.emplace(resolved_key, how);
    if (op.is_move()) {
      ++out.moves;
      if (destination_taken) finding(Problem::will_rename, text_of(op.to));
    } else {
      ++out.removes;
      out.bytes_to_free += total_length(src);
    }
  }
  return out;
}

}  // namespace sk
