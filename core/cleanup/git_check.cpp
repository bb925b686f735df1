// The git work check. In this order:
//   1. git asked quietly: the settings and environment that keep it from
//      running anything a repository names (`kQuietSettings`,
//      `quiet_environment`), within the plan's time (`ask_git`), and a
//      repository that did not answer noted for the rest of the plan.
//   2. What would be lost with one repository, in words
//      (`examine_repository`), and the repositories below a folder
//      (`repositories_below`).
//   3. The plan's git time (`GitTime`) and the calls (`run_git`,
//      `git_reason`).
#include "core/cleanup/git_check.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/base/fileio.hpp"
#include "core/base/paths.hpp"
#include "core/base/pool.hpp"
#include "core/base/process.hpp"
#include "core/base/text.hpp"

extern char** environ;

namespace sk {
namespace {

// Settings that keep git from running anything a repository's configuration
// names, given on the command line, which git reads after every file: the
// file-system monitor (asked on every look at the work tree), hooks, and the
// signature program that listing signed commits would start.
const char* const kQuietSettings[] = {
    "core.fsmonitor=false",
    "core.hooksPath=/dev/null",
    "log.showSignature=false",
    "status.submoduleSummary=false",
};

// Our environment without any GIT_* variable, then what git needs to run
// nothing of anyone else's: no system configuration, no prompt, no pager, and
// no transport, so no lazy fetch or remote helper starts a program: a partial
// clone missing an object git needs (the tree `status` compares) would fetch
// it from its promisor remote, and for a local one run the repository's
// `remote.*.uploadpack` command. Two locks, either of which holds alone:
// GIT_NO_LAZY_FETCH (read by git's releases since May 2024, Debian 12's
// 2.39.5 among them; older ones ignore it), and GIT_ALLOW_PROTOCOL, which
// git takes, set to anything, as the whole list of transports it may use,
// ahead of any protocol.* setting of the repository's: "none" is no
// transport's name.
std::vector<std::string> quiet_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (std::strncmp(*e, "GIT_", 4) != 0) env.emplace_back(*e);
  env.emplace_back("GIT_CONFIG_NOSYSTEM=1");
  env.emplace_back("GIT_TERMINAL_PROMPT=0");
  env.emplace_back("GIT_PAGER=cat");
  env.emplace_back("GIT_ALLOW_PROTOCOL=none");
  env.emplace_back("GIT_NO_LAZY_FETCH=1");
  return env;
}

// git did not answer within its time and was stopped, or was not asked since
// the plan's git time was spent: what it was asked is not known.
struct GitTimedOut {
  // git had the whole limit of one run.
  bool whole_limit;
};

// Repositories where git had the whole limit of a run and did not answer, kept
// for the app's run (the app is one process).
std::mutex g_unanswered_mutex;
std::unordered_set<std::string> g_unanswered;

bool never_answered(const std::string& repo) {
  const std::lock_guard lock(g_unanswered_mutex);
  return g_unanswered.count(repo) != 0;
}

// Notes that git did not answer for the repository, for the rest of the plan
// and, when it had the whole limit, of the app's run.
void note_no_answer(const std::string& repo, const GitTimedOut& t, std::unordered_set<std::string>* plan) {
  if (plan != nullptr) plan->insert(repo);
  if (!t.whole_limit) return;
  const std::lock_guard lock(g_unanswered_mutex);
  g_unanswered.insert(repo);
}

// run_git, which throws GitTimedOut when git did not answer in time. With
// `time`, the run counts in that plan's git time and gets no more than what is
// left of it.
std::optional<std::string> ask_git(const std::string& repo, const std::vector<std::string>& args,
                                   std::chrono::milliseconds time_limit, GitTime* time,
                                   const std::vector<std::string>& config = {}) {
  std::chrono::milliseconds given = time_limit;
  if (time != nullptr) {
    const auto left = time->start(time_limit);
    if (!left) throw GitTimedOut{false};
    given = *left;
  }
  struct Ended {
    GitTime* time;
    ~Ended() {
      if (time != nullptr) time->end();
    }
  } ended{time};
  ProcessSpec job;
  job.program = "git";
  job.args = {"--no-pager", "--literal-pathspecs", "--no-optional-locks"};
  for (const char* setting : kQuietSettings) job.args.insert(job.args.end(), {"-c", setting});
  for (const auto& setting : config) job.args.insert(job.args.end(), {"-c", setting});
  job.args.insert(job.args.end(), {"-C", repo});
  job.args.insert(job.args.end(), args.begin(), args.end());
  job.env = quiet_environment();
  // Whatever git started goes with it when the time runs out.
  job.time_limit = given;
  job.own_group = true;
  ProcessResult r;
  try {
    r = run_process(job);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (r.timed_out) throw GitTimedOut{given >= time_limit};
  if (!r.success()) return std::nullopt;
  return lossy_utf8(r.out);
}

// "1 stash", "2 stashes".
std::string count_of(size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// Number of lines of an output: a last line without a line break counts.
size_t line_count(const std::string& out) {
  size_t n = 0;
  for (char c : out)
    if (c == '\n') ++n;
  if (!out.empty() && out.back() != '\n') ++n;
  return n;
}

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// The settings that switch off every filter driver the configuration names
// (the repository's and the person's own): git runs a driver's command when it
// reads a file again whose recorded times no longer match. `listed` is the
// configuration as `config --null --list` gives it. Nothing when a driver's
// name cannot be written as such a setting.
std::optional<std::vector<std::string>> filters_off(const std::string& listed) {
  std::set<std::string> names;
  for (size_t at = 0; at < listed.size();) {
    size_t end = listed.find('\0', at);
    if (end == std::string::npos) end = listed.size();
    const std::string_view entry = std::string_view(listed).substr(at, end - at);
    at = end + 1;
    const std::string_view key = entry.substr(0, entry.find('\n'));
    constexpr std::string_view section = "filter.";
    if (key.size() <= section.size() || key.substr(0, section.size()) != section) continue;
    const size_t last_dot = key.rfind('.');
    if (last_dot <= section.size()) continue;
    names.emplace(key.substr(section.size(), last_dot - section.size()));
  }
  std::vector<std::string> out;
  for (const auto& name : names) {
    // git splits a setting at its first "=".
    if (name.find('=') != std::string::npos) return std::nullopt;
    for (const char* field : {".clean=", ".process=", ".required=false"}) out.push_back("filter." + name + field);
  }
  return out;
}

// The lines of `status --porcelain` for a repository, each submodule with
// changes of its own counting as one line, as git itself shows it; nothing
// when git could not tell, or could not be asked safely (`unsafe` then set).
std::optional<size_t> uncommitted_lines(const std::string& repo, std::chrono::milliseconds limit, GitTime& time,
                                        bool& unsafe, int depth = 0) {
  const auto listed = ask_git(repo, {"config", "--null", "--list"}, limit, &time);
  if (!listed) return std::nullopt;
  const auto filters = filters_off(*listed);
  if (!filters) {
    unsafe = true;
    return std::nullopt;
  }
  // A submodule is a repository of its own, with a configuration of its own:
  // git would ask it with that configuration, so it is asked here instead.
  const auto status = ask_git(repo, {"status", "--porcelain", "--untracked-files=normal", "--ignore-submodules=dirty"},
                              limit, &time, *filters);
  if (!status) return std::nullopt;
  size_t lines = blank(*status) ? 0 : line_count(*status);
  const auto staged = ask_git(repo, {"ls-files", "-z", "--stage"}, limit, &time);
  if (!staged) return std::nullopt;
  std::set<std::string> submodules;
  for (size_t at = 0; at < staged->size();) {
    size_t end = staged->find('\0', at);
    if (end == std::string::npos) end = staged->size();
    const std::string_view entry = std::string_view(*staged).substr(at, end - at);
    at = end + 1;
    const size_t tab = entry.find('\t');
    if (entry.substr(0, 7) != "160000 " || tab == std::string_view::npos) continue;
    const std::string sub = path_join(repo, entry.substr(tab + 1));
    if (!has_git_dir(sub) || !submodules.insert(sub).second) continue;
    // A submodule's own submodules lie deeper in the tree; a link back up
    // would lead round for ever.
    if (depth >= 8) {
      unsafe = true;
      return std::nullopt;
    }
    const auto inside = uncommitted_lines(sub, limit, time, unsafe, depth + 1);
    if (!inside) return std::nullopt;
    // git lists a submodule whose recorded commit moved already.
    const std::string line_end = " " + std::string(entry.substr(tab + 1)) + "\n";
    if (*inside > 0 && status->find(line_end) == std::string::npos) ++lines;
  }
  return lines;
}

// What would be lost with the repository, in words, or nothing. Throws
// GitTimedOut when git did not answer in time.
std::string examine_repository(const std::string& repo, std::chrono::milliseconds limit, GitTime& time) {
  const std::string unreadable = "git could not read this repository";
  bool unsafe = false;
  const auto changes = uncommitted_lines(repo, limit, time, unsafe);
  if (unsafe) return "git could not check this repository safely";
  if (!changes) return unreadable;
  if (*changes > 0) return count_of(*changes, "uncommitted change", "uncommitted changes");
  const auto remote = ask_git(repo, {"remote"}, limit, &time);
  if (!remote) return unreadable;
  if (blank(*remote)) return "no remote, this is the only copy of its history";
  const auto unpushed =
      ask_git(repo, {"log", "--no-show-signature", "--branches", "--not", "--remotes", "--oneline"}, limit, &time);
  if (!unpushed) return unreadable;
  if (!blank(*unpushed)) return count_of(line_count(*unpushed), "commit not pushed", "commits not pushed");
  const auto stashes = ask_git(repo, {"stash", "list"}, limit, &time);
  if (!stashes) return unreadable;
  if (!blank(*stashes)) return count_of(line_count(*stashes), "stash", "stashes");
  return {};
}

// Repositories below a folder: folders are listed down to depth 3, so
// repositories are found down to depth 4; a repository is not entered.
std::vector<std::string> repositories_below(const std::string& top) {
  std::vector<std::string> found;
  std::vector<std::pair<std::string, int>> stack{{top, 0}};
  std::vector<std::string> names;
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    if (list_folder(folder, names) != 0) continue;
    for (const auto& n : names) {
      const std::string child = path_join(folder, n);
      if (!is_folder(child, false)) continue;
      if (has_git_dir(child))
        found.push_back(child);
      else if (depth <= 2)
        stack.emplace_back(child, depth + 1);
    }
  }
  return found;
}

}  // namespace

std::optional<std::chrono::milliseconds> GitTime::start(std::chrono::milliseconds run_limit) {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(mutex_);
  const auto spent = spent_ + (going_ > 0 ? now - since_ : std::chrono::steady_clock::duration{});
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(kGitRunsPerPlan * run_limit - spent);
  if (left.count() <= 0) return std::nullopt;
  if (going_++ == 0) since_ = now;
  return std::min(run_limit, left);
}

void GitTime::end() {
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard lock(mutex_);
  if (--going_ == 0) spent_ += now - since_;
}

bool has_git_dir(const std::string& folder) { return path_exists(path_join(folder, ".git"), true); }

std::optional<std::string> run_git(const std::string& repo, const std::vector<std::string>& args,
                                   const std::vector<std::string>& config, std::chrono::milliseconds time_limit) {
  try {
    return ask_git(repo, args, time_limit, nullptr, config);
  } catch (const GitTimedOut&) {
    return std::nullopt;
  }
}

std::optional<std::string> git_reason(const std::string& source, GitDirs& git_dirs, bool maybe_folder,
                                      std::chrono::milliseconds time_limit) {
  const auto parts = path_components(source);
  // The item's folder, which many items share: once it is known that no
  // repository lies at or above it, the folders need not be walked again.
  std::string folder;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    folder.append(parts[i]);
  }
  for (size_t n = git_dirs.none_above.count(folder) != 0 ? 1 : parts.size(); n-- > 1;) {
    std::string repo;
    for (size_t i = 0; i < n; ++i) {
      if (!repo.empty() && repo.back() != '/') repo.push_back('/');
      repo.append(parts[i]);
    }
    auto known = git_dirs.holds_git.find(repo);
    if (known == git_dirs.holds_git.end()) known = git_dirs.holds_git.emplace(repo, has_git_dir(repo)).first;
    if (!known->second) continue;
    const std::string name = lossy_utf8(path_file_name(repo));
    std::string rel;
    for (size_t i = n; i < parts.size(); ++i) {
      if (!rel.empty()) rel.push_back('/');
      rel.append(parts[i]);
    }
    const std::string cannot = "inside repo " + name + " and git could not check it";
    const std::string no_answer = "git did not answer in time for repo " + name + "; it was not checked";
    if (git_dirs.no_answer.count(repo) != 0 || never_answered(repo)) return no_answer;
    try {
      const auto tracked = ask_git(repo, {"ls-files", "-z", "--", rel}, time_limit, &git_dirs.time);
      if (!tracked) return cannot;
      if (!tracked->empty()) return "tracked by git in " + name;
      const auto fresh =
          ask_git(repo, {"ls-files", "-z", "--others", "--exclude-standard", "--", rel}, time_limit, &git_dirs.time);
      if (!fresh) return cannot;
      if (!fresh->empty()) return "new work in " + name + ", not committed yet";
    } catch (const GitTimedOut& t) {
      note_no_answer(repo, t, &git_dirs.no_answer);
      return no_answer;
    }
    return std::nullopt;
  }
  if (parts.size() > 1) git_dirs.none_above.insert(std::move(folder));
  if (!maybe_folder || !is_folder(source, true)) return std::nullopt;
  if (has_git_dir(source)) {
    // The finding names the item already.
    const std::string no_answer = "git did not answer in time for this repository; it was not checked";
    if (never_answered(source)) return no_answer;
    try {
      std::string reason = examine_repository(source, time_limit, git_dirs.time);
      if (!reason.empty()) return reason;
    } catch (const GitTimedOut& t) {
      note_no_answer(source, t, &git_dirs.no_answer);
      return no_answer;
    }
    return std::nullopt;
  }
  // Each repository waits on its own git runs: side by side, and none later in
  // the order than one already found with work to lose is asked.
  const std::vector<std::string> repos = repositories_below(source);
  std::vector<std::string> reasons(repos.size());
  std::atomic<size_t> first{repos.size()};
  on_pool(repos.size(), [&](size_t i) {
    if (i > first.load()) return;
    const std::string name = lossy_utf8(path_file_name(repos[i]));
    const std::string no_answer = "git did not answer in time for repo " + name + "; it was not checked";
    try {
      if (never_answered(repos[i])) throw GitTimedOut{false};
      std::string reason = examine_repository(repos[i], time_limit, git_dirs.time);
      if (reason.empty()) return;
      reasons[i] = name + ": " + reason;
    } catch (const GitTimedOut& t) {
      // Other threads ask git meanwhile: the plan's own list is this thread's
      // alone to change outside the pool.
      note_no_answer(repos[i], t, nullptr);
      reasons[i] = no_answer;
    }
    for (size_t seen = first.load(); i < seen && !first.compare_exchange_weak(seen, i);) {
    }
  });
  for (std::string& reason : reasons)
    if (!reason.empty()) return std::move(reason);
  return std::nullopt;
}

std::optional<std::string> git_reason(const std::string& source, std::chrono::milliseconds time_limit) {
  GitDirs git_dirs;
  return git_reason(source, git_dirs, true, time_limit);
}

}  // namespace sk
