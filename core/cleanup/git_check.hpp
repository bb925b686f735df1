#pragma once
// The git work check: whether moving or setting aside an item would lose work
// that lives only in a git repository (tracked or new files, uncommitted
// changes, a history without a remote, commits not pushed, stashes).
//
// A repository can name commands in its own configuration, and one unpacked
// from an archive carries whatever its author wrote there. git is asked only in
// a way that runs none of them: no file-system monitor, hooks, pager, signature
// program or transport, and every filter driver switched off before git reads
// a file's contents.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sk {

// How long one git run may take before it is stopped with everything it
// started. Generous: `git status` in a large repository whose files are not in
// the system's memory takes tens of seconds on a busy machine; only a git that
// waits on something that never comes (a pipe in place of a file it reads)
// runs out of it.
inline constexpr std::chrono::milliseconds kGitTimeLimit{120000};

// The git runs of one plan together may take as long as this many runs that
// never answer: however many repositories of a plan hang, its check ends.
// Repositories not asked by then get the finding that git did not answer.
inline constexpr int kGitRunsPerPlan = 3;

// How long one plan's git runs have taken together: the time during which at
// least one of them was going (the repositories below a folder are asked side
// by side), so the check's other work never counts.
class GitTime {
 public:
  // A run that may take `run_limit` starts: answers how long it may take
  // within what is left of the plan's time, or nothing when nothing is left
  // (then it does not start, and `end` is not called).
  std::optional<std::chrono::milliseconds> start(std::chrono::milliseconds run_limit);
  void end();

 private:
  std::mutex mutex_;
  // Guarded by mutex_: the runs going now, since when some have been, and
  // the time spent before that.
  int going_ = 0;
  std::chrono::steady_clock::time_point since_;
  std::chrono::steady_clock::duration spent_{};
};

// What the operations of one plan learn about folders on the way, while
// nothing on disk changes: whether each holds ".git", and the folders with no
// repository at or above them.
struct GitDirs {
  std::unordered_map<std::string, bool> holds_git;
  std::unordered_set<std::string> none_above;
  // Repositories where git did not answer in time: the items inside them get
  // that finding without waiting again.
  std::unordered_set<std::string> no_answer;
  // The plan's git time so far.
  GitTime time;
};

// The git test: a reason why moving the source would lose git work, or nothing.
// `maybe_folder` false: the caller knows the source is neither a folder nor a
// link, so it holds no repository of its own. Each git run may take
// `time_limit`, and all the runs of one `git_dirs` together kGitRunsPerPlan
// times that; a run that does not answer within its time is stopped, and the
// reason says so ("git did not answer in time for …; it was not checked"), as
// it does for a repository not asked once the plan's time is spent. A
// repository where git had its whole `time_limit` and did not answer gets that
// reason at once, without git, for the rest of the app's run: the check is
// asked again (carrying out checks the plan anew), and such a git answers no
// sooner the second time. The repositories below a folder are asked side by
// side on the pool; the reason is the first repository's, in the order they
// are found.
std::optional<std::string> git_reason(const std::string& source, std::chrono::milliseconds time_limit = kGitTimeLimit);
std::optional<std::string> git_reason(const std::string& source, GitDirs& git_dirs, bool maybe_folder = true,
                                      std::chrono::milliseconds time_limit = kGitTimeLimit);

// Whether the folder holds an entry named ".git" (following links).
bool has_git_dir(const std::string& folder);

// git's standard output for a command in a repository, or nothing when git
// cannot be started, fails or does not answer within the time limit (then it
// is stopped with everything it started). Runs with literal pathspecs, no
// optional locks, in an environment of its own (no GIT_* variable of ours, no
// system configuration, no transport) and with the repository's commands
// switched off as above; `config` adds "-c" settings of the caller's.
std::optional<std::string> run_git(const std::string& repo, const std::vector<std::string>& args,
                                   const std::vector<std::string>& config = {},
                                   std::chrono::milliseconds time_limit = kGitTimeLimit);

}  // namespace sk
