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
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sk {

// What the operations of one plan learn about folders on the way, while
// nothing on disk changes: whether each holds ".git", and the folders with no
// repository at or above them.
struct GitDirs {
  std::unordered_map<std::string, bool> holds_git;
  std::unordered_set<std::string> none_above;
  // Repositories where git did not answer in time: the items inside them get
  // that finding without waiting again.
  std::unordered_set<std::string> no_answer;
};

// How long one git run may take before it is stopped with everything it
// started. Generous: `git status` in a large repository whose files are not in
// the system's memory takes tens of seconds on a busy machine; only a git that
// waits on something that never comes (a pipe in place of a file it reads)
// runs out of it.
inline constexpr std::chrono::milliseconds kGitTimeLimit{120000};

// The git test: a reason why moving the source would lose git work, or nothing.
// `maybe_folder` false: the caller knows the source is neither a folder nor a
// link, so it holds no repository of its own. Each git run may take
// `time_limit`; one that does not answer within it is stopped, and the reason
// says so ("git did not answer in time for …; it was not checked"). The
// repositories below a folder are asked side by side on the pool; the reason
// is the first repository's, in the order they are found.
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
