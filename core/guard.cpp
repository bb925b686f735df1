/*
 * Judges the moves and removals of a plan and records what speaks against them. check_ops takes
 * the operations in plan order and puts each through a chain of tests: duplicates, allowed roots,
 * protected places, existence, then git. The first refusal ends the chain, and only operations
 * that pass are counted. Paths are compared both as written and with links resolved, so roots and
 * own places must be resolved before the comparisons. The git tests run the git program and treat
 * its failure as a reason to refuse. placement_problem repeats just the root and protection tests
 * for a single operation.
 */
#include "core/guard.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "core/actions.hpp"
#include "core/base/error.hpp"
#include "core/base/paths.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"

// POSIX leaves this declaration to the program; environment_without_git reads it.
extern char** environ;

namespace sk {

const char* problem_id(Problem p) {
  switch (p) {
    case Problem::source_missing: return "source_missing";
    case Problem::outside_allowed_roots: return "outside_allowed_roots";
    case Problem::protected_: return "protected";
    case Problem::will_rename: return "will_rename";
    case Problem::duplicate_source: return "duplicate_source";
    case Problem::git_work: return "git_work";
  }
  return "";
}

// The comparison is textual, so a path with a parent component is refused before it starts. A root
// is not inside itself, and an empty list of roots admits nothing.
bool inside_roots(const std::string& path, const std::vector<std::string>& roots) {
  if (has_parent_component(path)) return false;
  for (const auto& root : roots)
    if (path_strictly_inside(path, root)) return true;
  return false;
}

namespace {

// Looks at the entry itself, so a link counts as present even when its target is gone. A path with
// a NUL byte is refused because c_str() would end there and a different, shorter path would be
// examined.
bool lstat_ok(const std::string& path, struct stat* st = nullptr) {
  struct stat ignored {};
  if (path.find('\0') != std::string::npos) return false;
  return ::lstat(path.c_str(), st ? st : &ignored) == 0;
}

// Follows links, unlike lstat_ok: a link that leads nowhere answers false.
bool stat_ok(const std::string& path, struct stat* st = nullptr) {
  struct stat ignored {};
  if (path.find('\0') != std::string::npos) return false;
  return ::stat(path.c_str(), st ? st : &ignored) == 0;
}

// Lists a folder's entry names without "." and ".."; false when it cannot be listed.
bool list_folder(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  if (path.find('\0') != std::string::npos) return false;
  struct Closer {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, Closer> dir(::opendir(path.c_str()));
  if (!dir) return false;
  while (const dirent* d = ::readdir(dir.get())) {
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    names.emplace_back(d->d_name);
  }
  return true;
}

// The separator is left out after a part that already ends in one, so "/", "a", "b" gives "/a/b"
// and not "//a/b". `count` must not exceed the number of parts.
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
  // Tries the longest head first and drops one component per failure. With /a/link leading to /b
  // and nothing named new in it, /a/link/new/x fails twice, then /a/link resolves to /b and the
  // answer is /b/new/x.
  for (size_t n = parts.size(); n > 0; --n) {
    const std::string head = join_components(parts, n);
    if (head.find('\0') != std::string::npos) break;
    // With a null buffer realpath allocates the result by malloc, so it has to be released with
    // free.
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

// Number of lines of an output: a last line without a line break counts.
size_t line_count(const std::string& out) {
  size_t n = 0;
  for (char c : out)
    if (c == '\n') ++n;
  // "a\nb" holds one line break but two lines; the unfinished last line is added here.
  if (!out.empty() && out.back() != '\n') ++n;
  return n;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// Inherited variables such as GIT_DIR would override the repository that run_git selects with -C.
std::vector<std::string> environment_without_git() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, "GIT_", 4) != 0) env.emplace_back(*e);
  return env;
}

// Answers the first reason to keep the repository, or an empty string when there is none. Every
// git call that fails yields the unreadable reason, so a failed check is never taken for a
// repository with nothing to lose.
std::string examine_repository(const std::string& repo) {
  const std::string name = lossy_utf8(path_file_name(repo));
  const std::string unreadable = name + ": git could not read this repository";
  // The porcelain form prints one line per changed or untracked path, which makes the line count
  // the number of changes.
  const auto status = run_git(repo, {"status", "--porcelain"});
  if (!status) return unreadable;
  if (!blank(*status)) return name + ": " + std::to_string(line_count(*status)) + " uncommitted changes";
  const auto remote = run_git(repo, {"remote"});
  if (!remote) return unreadable;
  if (blank(*remote)) return name + ": no remote, this is the only copy of its history";
  // Lists commits reachable from a local branch but from no remote-tracking branch, one line each.
  // It relies on the remote test above.
  const auto unpushed = run_git(repo, {"log", "--branches", "--not", "--remotes", "--oneline"});
  if (!unpushed) return unreadable;
  if (!blank(*unpushed)) return name + ": " + std::to_string(line_count(*unpushed)) + " commits not pushed";
  // Stashes are kept outside the branches, so the log above does not show them.
  const auto stashes = run_git(repo, {"stash", "list"});
  if (!stashes) return unreadable;
  if (!blank(*stashes)) return name + ": " + std::to_string(line_count(*stashes)) + " stashes";
  return {};
}

// Repositories below a folder: folders are listed down to depth 3, so
// repositories are found down to depth 4; a repository is not entered.
std::vector<std::string> repositories_below(const std::string& top) {
  std::vector<std::string> found;
  std::vector<std::pair<std::string, int>> stack{{top, 0}};
  std::vector<std::string> names;
  while (!stack.empty()) {
    // The element is moved out before the pop, since pop_back destroys it and the pushes below may
    // reallocate the stack.
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    if (!list_folder(folder, names)) continue;
    for (const auto& n : names) {
      const std::string child = path_join(folder, n);
      struct stat st {};
      // The test does not follow links, so the search stays within the tree and cannot run in
      // circles.
      if (!lstat_ok(child, &st) || !S_ISDIR(st.st_mode)) continue;
      if (has_git_dir(child))
        found.push_back(child);
      else if (depth <= 2)
        stack.emplace_back(child, depth + 1);
    }
  }
  return found;
}

// Places whose presence below a folder forbids moving or removing the folder,
// checked before walking it: the application's own places and the protected
// locations of the home folder.
std::vector<std::string> guarded_anchors(const OwnPlaces& own, const std::vector<std::string>& own_resolved) {
  std::vector<std::string> anchors = own_resolved;
  if (!own.home.empty()) {
    for (std::string_view entry : protected_locations) {
      const std::string place = path_join(own.home, entry);
      // Anchors are compared with a resolved source, so they have to be resolved too. Places that
      // do not exist are left out.
      if (lstat_ok(place)) anchors.push_back(resolve_existing(place));
    }
  }
  return anchors;
}

// The protected place that taking the folder away would take with it, if any.
// A repository below it is no reason: the git test judges those.
std::optional<std::string> protected_place_inside(const std::string& source, const std::string& resolved,
                                                  const std::vector<std::string>& anchors) {
  struct stat st {};
  // Taking a link away leaves its target where it is, so only a real folder can hold something.
  if (!lstat_ok(source, &st) || !S_ISDIR(st.st_mode)) return std::nullopt;
  // The anchors need no directory reading, so they are tried before the walk.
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
    // A spare last slot that each entry name overwrites, so the folder's own components are split
    // just once.
    parts.emplace_back();
    while (const dirent* d = ::readdir(dir.get())) {
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      parts.back() = lossy_utf8(d->d_name);
      const auto location = protected_location_ending(parts);
      const std::string child = path_join(folder, d->d_name);
      if (location && *location != ".git") return child;
      // A .git entry is neither reported nor entered.
      if (location) continue;
      bool is_dir = d->d_type == DT_DIR;
      // Some file systems do not report entry types; the status settles it. Links are not entered
      // in either case.
      if (d->d_type == DT_UNKNOWN) is_dir = lstat_ok(child, &st) && S_ISDIR(st.st_mode);
      if (is_dir) stack.push_back(child);
    }
  }
  return std::nullopt;
}

// own_resolved[i] must be the resolved form of own.places[i], so both lists need the same order
// and length. A match in either form is enough.
bool in_own_place(const std::string& path, const std::string& resolved, const OwnPlaces& own,
                  const std::vector<std::string>& own_resolved) {
  for (size_t i = 0; i < own.places.size(); ++i) {
    if (path_starts_with(path, own.places[i]) || path_starts_with(resolved, own_resolved[i])) return true;
  }
  return false;
}

}  // namespace

// The last component stays unresolved because an operation on a link concerns the link, not its
// target. With /a/link leading to /b, /a/link/x becomes /b/x even if x is a link itself.
std::string resolve_parents(const std::string& path) {
  const auto parts = path_components(path);
  if (parts.size() <= 1) return path;
  const std::string parent = join_components(parts, parts.size() - 1);
  return path_join(resolve_existing(parent), parts.back());
}

// Sums the lengths of everything that is not a folder, not the allocated blocks. A link adds its
// own length and is not followed; a file with several hard links below the path counts once per
// name. What cannot be read adds nothing.
uint64_t total_length(const std::string& path) {
  uint64_t sum = 0;
  std::vector<std::string> stack{path};
  std::vector<std::string> names;
  while (!stack.empty()) {
    const std::string p = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    if (!lstat_ok(p, &st)) continue;
    if (!S_ISDIR(st.st_mode)) {
      sum += static_cast<uint64_t>(st.st_size);
      continue;
    }
    if (!list_folder(p, names)) continue;
    for (const auto& n : names) stack.push_back(path_join(p, n));
  }
  return sum;
}

// Any kind of .git entry counts, since linked worktrees and submodules have a file there instead
// of a folder.
bool has_git_dir(const std::string& folder) { return stat_ok(path_join(folder, ".git")); }

// No value means that git could not be run or ended with an error; an empty string means it
// succeeded and printed nothing. Callers depend on that difference.
std::optional<std::string> run_git(const std::string& repo, const std::vector<std::string>& args) {
  ProcessSpec job;
  job.program = "git";
  // These global options must precede the subcommand. Literal pathspecs make a name such as "a*"
  // match only itself, no optional locks keeps status from rewriting the index, and the fsmonitor
  // setting stops the repository's configuration from starting a monitor.
  job.args = {"--literal-pathspecs", "--no-optional-locks", "-c", "core.fsmonitor=false", "-C", repo};
  job.args.insert(job.args.end(), args.begin(), args.end());
  job.env = environment_without_git();
  try {
    const ProcessResult r = run_process(job);
    if (!r.success()) return std::nullopt;
    return lossy_utf8(r.out);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> git_reason(const std::string& source) {
  const auto parts = path_components(source);
  // Starts at the parent and goes up, so the nearest enclosing repository decides alone. With four
  // components, n runs through 3, 2 and 1; the source itself is handled after the loop.
  for (size_t n = parts.size(); n-- > 1;) {
    const std::string repo = join_components(parts, n);
    if (!has_git_dir(repo)) continue;
    const std::string name = lossy_utf8(path_file_name(repo));
    std::string rel;
    for (size_t i = n; i < parts.size(); ++i) {
      if (!rel.empty()) rel.push_back('/');
      rel.append(parts[i]);
    }
    const std::string cannot = "inside repo " + name + " and git could not check it";
    // Only whether the output is empty matters: any output means a tracked file at or below the
    // path.
    const auto tracked = run_git(repo, {"ls-files", "-z", "--", rel});
    if (!tracked) return cannot;
    if (!tracked->empty()) return "tracked by git in " + name;
    // Lists untracked files that no ignore rule covers. A path with only ignored files gives no
    // output and therefore no reason.
    const auto fresh = run_git(repo, {"ls-files", "-z", "--others", "--exclude-standard", "--", rel});
    if (!fresh) return cannot;
    if (!fresh->empty()) return "new work in " + name + ", not committed yet";
    return std::nullopt;
  }
  struct stat st {};
  if (!stat_ok(source, &st) || !S_ISDIR(st.st_mode)) return std::nullopt;
  // From here no repository encloses the source, so it can only be one or contain some.
  const std::vector<std::string> repos =
      has_git_dir(source) ? std::vector<std::string>{source} : repositories_below(source);
  for (const auto& repo : repos) {
    std::string reason = examine_repository(repo);
    if (!reason.empty()) return reason;
  }
  return std::nullopt;
}

// Judges where the paths lie, without looking at existence, folder contents or git. Being outside
// the roots takes precedence over being protected.
std::optional<Problem> placement_problem(const PlanOp& op, const std::vector<std::string>& roots,
                                         const OwnPlaces& own) {
  std::vector<std::string> roots_resolved;
  for (const auto& r : roots) roots_resolved.push_back(resolve_existing(r));
  std::vector<std::string> own_resolved;
  for (const auto& p : own.places) own_resolved.push_back(resolve_existing(p));
  const std::string src_resolved = resolve_parents(op.from);
  const std::string to_resolved = op.is_move() ? resolve_parents(op.to) : std::string();
  if (!inside_roots(src_resolved, roots_resolved) || (op.is_move() && !inside_roots(to_resolved, roots_resolved)))
    return Problem::outside_allowed_roots;
  if (is_protected(src_resolved) || in_own_place(op.from, src_resolved, own, own_resolved)) return Problem::protected_;
  if (op.is_move() && (is_protected(to_resolved) || in_own_place(op.to, to_resolved, own, own_resolved)))
    return Problem::protected_;
  return std::nullopt;
}

// A refused operation gets one finding and is missing from the move and remove counts, while `ops`
// covers the whole plan. The order of the tests decides which problem is shown: a missing source
// in a protected place is reported as protected.
PlanCheck check_ops(const Plan& plan, const OwnPlaces& own) {
  PlanCheck out;
  out.ops = plan.ops.size();

  std::vector<std::string> roots_resolved;
  for (const auto& r : plan.roots) roots_resolved.push_back(resolve_existing(r));
  std::vector<std::string> own_resolved;
  for (const auto& p : own.places) own_resolved.push_back(resolve_existing(p));
  const std::vector<std::string> anchors = guarded_anchors(own, own_resolved);
  // Where the moves go, so that no removal takes a moved item away with it.
  std::vector<std::pair<std::string, std::string>> destinations;
  for (const auto& op : plan.ops)
    if (op.is_move()) destinations.emplace_back(op.to, resolve_parents(op.to));

  std::set<std::string> seen;
  for (size_t index = 0; index < plan.ops.size(); ++index) {
    const PlanOp& op = plan.ops[index];
    const std::string& src = op.source();
    const std::string detail = text_of(src);
    auto finding = [&](Problem p, std::string d) { out.checks.push_back(Check{index, p, std::move(d)}); };

    const auto parts = path_components(src);
    // Rejoining the components makes spellings that differ only in doubled or trailing separators
    // equal. A source is remembered even if its first operation is refused later.
    if (!seen.insert(join_components(parts, parts.size())).second) {
      finding(Problem::duplicate_source, detail);
      continue;
    }
    const std::string src_resolved = resolve_parents(src);
    const std::string to_resolved = op.is_move() ? resolve_parents(op.to) : std::string();
    // The written path must lie in the written roots and the resolved one in the resolved roots,
    // so a link inside a root cannot lead an operation out of it.
    if (!inside_roots(src, plan.roots) || !inside_roots(src_resolved, roots_resolved) ||
        (op.is_move() && (!inside_roots(op.to, plan.roots) || !inside_roots(to_resolved, roots_resolved)))) {
      finding(Problem::outside_allowed_roots, detail);
      continue;
    }
    bool guarded =
        is_protected(src) || is_protected(src_resolved) || in_own_place(src, src_resolved, own, own_resolved);
    if (!guarded) {
      // The person sees why a folder of their own is refused: the place inside.
      if (auto inside = protected_place_inside(src, src_resolved, anchors)) {
        finding(Problem::protected_, detail + ": holds the protected place " + text_of(*inside));
        continue;
      }
    }
    if (!guarded && op.is_move())
      guarded = is_protected(op.to) || is_protected(to_resolved) || in_own_place(op.to, to_resolved, own, own_resolved);
    if (!guarded && !op.is_move()) {
      // All moves of the plan count, whatever their position: removing /a/old is refused if any
      // move goes to /a/old/x.
      for (const auto& [to, resolved] : destinations)
        if (path_starts_with(to, src) || path_starts_with(resolved, src_resolved)) guarded = true;
    }
    if (guarded) {
      finding(Problem::protected_, detail);
      continue;
    }
    if (!lstat_ok(src)) {
      finding(Problem::source_missing, detail);
      continue;
    }
    // The repository an item belongs to is the one it really lies in, also
    // when a linked folder leads to it.
    if (auto reason = git_reason(src_resolved)) {
      finding(Problem::git_work, detail + ": " + *reason);
      continue;
    }
    if (op.is_move()) {
      ++out.moves;
      // This finding does not refuse the move, which is already counted. Its text is the occupied
      // target, not the source.
      if (lstat_ok(op.to)) finding(Problem::will_rename, text_of(op.to));
    } else {
      ++out.removes;
      // Walks the whole tree, so it is left until the removal has passed every test.
      out.bytes_to_free += total_length(src);
    }
  }
  return out;
}

}  // namespace sk
