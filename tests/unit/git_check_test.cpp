// The git test on real repositories.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "cleanup_fixture.hpp"
#include "core/cleanup/git_check.hpp"
#include "core/cleanup/plan_check.hpp"
#include "tests/support/processes.hpp"

using namespace sk;
using namespace sk::testing;

namespace {

// A repository whose one branch is pushed to a bare remote next to it.
void make_pushed_repo(const std::string& dir, const std::string& remote) {
  run_ok("git", {"init", "-q", "--bare", "-b", "main", remote});
  make_repo(dir, {{"readme", "r"}});
  run_ok("git", {"-C", dir, "remote", "add", "origin", remote});
  run_ok("git", {"-C", dir, "push", "-q", "origin", "main"});
}

std::string reason(const std::string& path) { return git_reason(path).value_or("<none>"); }

// A folder with a `git` that runs the real one except for the named command.
std::string git_failing(const TempDir& tmp, const std::string& command) {
  const std::string real = find_on_path("git");
  const std::string dir = tmp.path() + "/stub-bin";
  write_file(dir + "/git", "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = \"" + command +
                               "\" ] && { echo failing on purpose >&2; exit 1; }; done\nexec " + real + " \"$@\"\n");
  fs::permissions(dir + "/git", fs::perms::owner_all);
  return dir;
}

// Short: only for repositories where git never answers.
constexpr std::chrono::milliseconds kNeverAnswers{1500};

// A pipe in place of a file git reads: git waits for a writer for ever.
void pipe_in_place_of(const std::string& path) {
  fs::remove(path);
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// Nothing reads the pipe any more: the git that waited on it was ended.
bool no_reader(const std::string& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
  return fd < 0 && errno == ENXIO;
}

// A `git` first on PATH that starts the real one as its child and waits for
// it, as a wrapper script does, after writing a line to its log: its own id
// and its process group's. Ending only the process that was started leaves
// the real git behind.
class WrappedGit {
 public:
  explicit WrappedGit(const TempDir& tmp)
      : log_(tmp.path() + "/git-runs"), path_("PATH", tmp.path() + "/wrapped-bin:" + std::getenv("PATH")) {
    const std::string script = tmp.path() + "/wrapped-bin/git";
    write_file(script, "#!/bin/sh\necho \"$$ $(cut -d' ' -f5 /proc/$$/stat)\" >> '" + log_ + "'\n" +
                           find_on_path("git") + " \"$@\" &\nwait $!\n");
    fs::permissions(script, fs::perms::owner_all);
  }

  // The runs so far.
  size_t runs() const { return exists(log_) ? lines().size() : 0; }

  // Each run led a process group of its own, and nothing of it runs now.
  void expect_groups_ended() const {
    if (!exists(log_)) return;
    for (const std::string& line : lines()) {
      std::istringstream in(line);
      pid_t pid = 0, group = 0;
      in >> pid >> group;
      ASSERT_EQ(group, pid) << "git ran in a process group it does not lead";
      EXPECT_TRUE(await_group_ended(group)) << "git's child still runs";
    }
  }

 private:
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(read_file(log_));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::string log_;
  ScopedEnv path_;
};

}  // namespace

TEST(GitCheck, FilesInsideARepository) {
  TempDir tmp;
  const std::string app = tmp.path() + "/Projects/app";
  make_repo(app, {{"main.c", "int main;"}, {":notes", "n"}, {"data1.csv", "1"}, {".gitignore", "*.o\n"}});
  write_file(app + "/main.o", "obj");
  write_file(app + "/draft.txt", "new");
  write_file(app + "/data[1].csv", "literal");
  write_file(app + "/sub/deep.txt", "new too");
  struct {
    std::string path;
    std::string want;
  } cases[] = {
      {app + "/main.c", "tracked by git in app"},
      {app + "/main.o", "<none>"},
      {app + "/draft.txt", "new work in app, not committed yet"},
      // Names are literal paths to git, never patterns or magic.
      {app + "/:notes", "tracked by git in app"},
      {app + "/data[1].csv", "new work in app, not committed yet"},
      {app + "/sub", "new work in app, not committed yet"},
      {tmp.path() + "/Projects/loose.txt", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason(c.path), c.want) << c.path;

  // The full finding as the plan check gives it.
  write_file(tmp.path() + "/Projects/loose.txt", "l");
  const PlanCheck check = check_ops(Plan{{PlanOp::make_remove(app + "/main.c")}, {tmp.path()}});
  ASSERT_EQ(check.checks.size(), 1u);
  EXPECT_EQ(check.checks[0].problem, Problem::git_work);
  EXPECT_EQ(check.checks[0].detail, app + "/main.c: tracked by git in app");
}

TEST(GitCheck, OurGitVariablesNeverReachGit) {
  TempDir tmp;
  const std::string app = tmp.path() + "/app", other = tmp.path() + "/other";
  make_repo(app, {{"kept.c", "k"}});
  make_repo(other, {{"notes.txt", "tracked over there"}});
  write_file(app + "/notes.txt", "untracked here");
  ScopedEnv git_dir("GIT_DIR", other + "/.git");
  ScopedEnv work_tree("GIT_WORK_TREE", other);
  EXPECT_EQ(reason(app + "/notes.txt"), "new work in app, not committed yet");
  EXPECT_EQ(reason(app + "/kept.c"), "tracked by git in app");
}

TEST(GitCheck, WithoutAWorkingGitNothingPasses) {
  TempDir tmp;
  const std::string app = tmp.path() + "/app";
  make_repo(app, {{"main.c", "x"}});
  write_file(app + "/ignored.o", "o");
  write_file(app + "/.gitignore", "*.o\n");
  write_file(tmp.path() + "/empty-bin/.keep", "");
  {
    ScopedEnv path("PATH", tmp.path() + "/empty-bin");
    EXPECT_EQ(reason(app + "/main.c"), "inside repo app and git could not check it");
    EXPECT_EQ(reason(app), "git could not read this repository");
  }
  // A git that fails only the second question does not let an item pass.
  ScopedEnv path("PATH", git_failing(tmp, "--others") + ":" + std::getenv("PATH"));
  EXPECT_EQ(reason(app + "/ignored.o"), "inside repo app and git could not check it");
}

TEST(GitCheck, RepositoriesBelowARemovedFolder) {
  TempDir tmp;
  const std::string projects = tmp.path() + "/Projects";
  make_repo(projects + "/notes", {{"a.md", "a"}});
  EXPECT_EQ(reason(projects), "notes: no remote, this is the only copy of its history");
  const PlanCheck check = check_ops(Plan{{PlanOp::make_remove(projects)}, {tmp.path()}});
  ASSERT_EQ(check.checks.size(), 1u);
  EXPECT_EQ(check.checks[0].detail, projects + ": notes: no remote, this is the only copy of its history");

  const std::string work = tmp.path() + "/Work";
  make_pushed_repo(work + "/first", tmp.path() + "/remotes/first.git");
  make_pushed_repo(work + "/second", tmp.path() + "/remotes/second.git");
  EXPECT_EQ(reason(work), "<none>");
  for (const char* f : {"x", "y", "z"}) write_file(work + "/second/" + f, f);
  EXPECT_EQ(reason(work), "second: 3 uncommitted changes");
}

TEST(GitCheck, UnpushedCommitsStashesAndAFailingLog) {
  TempDir tmp;
  const std::string repo = tmp.path() + "/app";
  make_pushed_repo(repo, tmp.path() + "/app.git");
  EXPECT_EQ(reason(repo), "<none>");
  for (const char* msg : {"one", "two"}) {
    write_file(repo + "/readme", msg);
    run_ok("git", {"-C", repo, "commit", "-q", "-am", msg});
  }
  EXPECT_EQ(reason(repo), "2 commits not pushed");
  run_ok("git", {"-C", repo, "push", "-q", "origin", "main"});
  write_file(repo + "/readme", "stashed change");
  run_ok("git", {"-C", repo, "stash", "-q"});
  EXPECT_EQ(reason(repo), "1 stash");
  write_file(repo + "/readme", "another");
  run_ok("git", {"-C", repo, "stash", "-q"});
  EXPECT_EQ(reason(repo), "2 stashes");
  run_ok("git", {"-C", repo, "stash", "clear"});
  EXPECT_EQ(reason(repo), "<none>");
  // The finding names the repository once.
  write_file(repo + "/readme", "three");
  run_ok("git", {"-C", repo, "commit", "-q", "-am", "three"});
  const PlanCheck check = check_ops(Plan{{PlanOp::make_remove(repo)}, {tmp.path()}});
  ASSERT_EQ(check.checks.size(), 1u);
  EXPECT_EQ(check.checks[0].detail, repo + ": 1 commit not pushed");
  run_ok("git", {"-C", repo, "push", "-q", "origin", "main"});
  EXPECT_EQ(reason(repo), "<none>");
  ScopedEnv path("PATH", git_failing(tmp, "log") + ":" + std::getenv("PATH"));
  EXPECT_EQ(reason(repo), "git could not read this repository");
}

TEST(GitCheck, SearchDepthAndNesting) {
  TempDir tmp;
  const std::string f = tmp.path() + "/F";
  make_repo(f + "/a/b/c/d/repo", {{"x", "x"}});  // depth 5: not found
  EXPECT_EQ(reason(f), "<none>");
  make_repo(f + "/a/b/c/repo", {{"x", "x"}});  // depth 4: found
  EXPECT_EQ(reason(f), "repo: no remote, this is the only copy of its history");

  // A repository inside another is judged by the outer one alone.
  const std::string outer = tmp.path() + "/outer";
  make_repo(outer, {{".gitignore", "inner/\n"}});
  make_repo(outer + "/inner", {{"x", "x"}});
  write_file(outer + "/inner/dirty", "d");
  EXPECT_EQ(reason(outer + "/inner"), "<none>");
}

// A folder reached through a link is judged by the repository it really lies in.
TEST(GitCheck, AFileReachedThroughALinkedFolderIsStillTracked) {
  TempDir tmp;
  const std::string app = tmp.path() + "/Projects/app";
  make_repo(app, {{"src/main.c", "int main;"}});
  fs::create_directory_symlink(app + "/src", tmp.path() + "/view");
  const PlanCheck c = check_ops(Plan{{PlanOp::make_remove(tmp.path() + "/view/main.c")}, {tmp.path()}});
  ASSERT_EQ(c.checks.size(), 1u);
  EXPECT_EQ(c.checks[0].problem, Problem::git_work);
  EXPECT_EQ(c.checks[0].detail, tmp.path() + "/view/main.c: tracked by git in app");
  EXPECT_EQ(c.removes, 0u);
}

// A repository can name commands in its own configuration: a clean filter for
// files git reads again, a file-system monitor, a signature program for the
// commits it lists. Checking it runs none of them, and still judges it.
TEST(GitCheck, ARepositorysOwnCommandsNeverRun) {
  CleanupHarness h;
  const std::string marker = h.at("marker");
  const std::string script = h.at("bin/mark");
  // Writes its name and arguments to the marker and passes its input on; as a
  // signature program it also says it signed.
  write_file(script,
             "#!/bin/sh\necho \"$*\" >> '" + marker + "'\ncat\nprintf '\\n[GNUPG:] SIG_CREATED ' >&2\nexit 0\n");
  fs::permissions(script, fs::perms::owner_all);

  const std::string app = h.at("Projects/app");
  make_repo(app, {{"a.txt", "a"}, {"b.txt", "b"}, {".gitattributes", "*.txt filter=mark\n"}});
  run_ok("git", {"-C", app, "config", "filter.mark.clean", script + " clean %f"});
  run_ok("git", {"-C", app, "config", "filter.mark.required", "true"});
  run_ok("git", {"-C", app, "config", "core.fsmonitor", script});
  run_ok("git", {"-C", app, "config", "core.hooksPath", h.at("bin")});
  // The times git recorded no longer match, so git would read the files again.
  for (const char* f : {"/a.txt", "/b.txt"}) set_mtime(app + f, 1000000000);

  const std::string signed_repo = h.at("Projects/signed");
  make_pushed_repo(signed_repo, h.at("signed.git"));
  write_file(signed_repo + "/readme", "one more");
  run_ok("git", {"-C", signed_repo, "-c", "gpg.program=" + script, "commit", "-q", "-S", "-am", "signed"});
  run_ok("git", {"-C", signed_repo, "config", "log.showSignature", "true"});
  run_ok("git", {"-C", signed_repo, "config", "gpg.program", script});
  fs::remove(marker);

  h.scanned();
  const json::value check = h.ok(
      "check_plan",
      plan_request({{app, h.at("Moved/app")}, {signed_repo, h.at("Moved/signed")}, {app + "/a.txt", h.at("a.txt")}}));
  EXPECT_FALSE(exists(marker)) << read_file(marker);
  const json::array& checks = check.at("checks").as_array();
  ASSERT_EQ(checks.size(), 3u) << to_text(check);
  EXPECT_EQ(std::string(checks[0].at("detail").as_string()), app + ": no remote, this is the only copy of its history");
  EXPECT_EQ(std::string(checks[1].at("detail").as_string()), signed_repo + ": 1 commit not pushed");
  EXPECT_EQ(std::string(checks[2].at("detail").as_string()), app + "/a.txt: tracked by git in app");

  // Work that is really there is still found.
  write_file(app + "/a.txt", "changed");
  EXPECT_EQ(reason(app), "1 uncommitted change");
  write_file(app + "/c.txt", "new");
  EXPECT_EQ(reason(app + "/c.txt"), "new work in app, not committed yet");
  EXPECT_FALSE(exists(marker)) << read_file(marker);

  // A driver whose name git's command line cannot switch off is not asked about.
  const std::string odd = h.at("Projects/odd");
  make_repo(odd, {{"a.txt", "a"}, {".gitattributes", "*.txt filter=x=y\n"}});
  run_ok("git", {"-C", odd, "config", "filter.x=y.clean", script + " clean %f"});
  set_mtime(odd + "/a.txt", 1000000000);
  EXPECT_EQ(reason(odd), "git could not check this repository safely");
  EXPECT_FALSE(exists(marker)) << read_file(marker);

  // A submodule has a configuration of its own; its new work still counts.
  const std::string outer = h.at("Projects/outer");
  make_repo(outer, {{"o.txt", "o"}});
  run_ok("git", {"-C", outer, "-c", "protocol.file.allow=always", "submodule", "add", "-q", app, "lib"});
  run_ok("git", {"-C", outer, "commit", "-q", "-m", "lib"});
  run_ok("git", {"-C", outer + "/lib", "config", "core.fsmonitor", script});
  run_ok("git", {"-C", outer + "/lib", "config", "filter.mark.clean", script + " clean %f"});
  set_mtime(outer + "/lib/b.txt", 1000000000);
  fs::remove(marker);
  EXPECT_EQ(reason(outer), "no remote, this is the only copy of its history");
  write_file(outer + "/lib/new.txt", "new");
  EXPECT_EQ(reason(outer), "1 uncommitted change");
  EXPECT_FALSE(exists(marker)) << read_file(marker);
}

// A repository from an archive can hold a pipe where git reads a file: git
// waits for ever. Each run is stopped at its time limit with what it started,
// and the item is not let through.
TEST(GitCheck, AGitThatNeverAnswersIsStoppedAndSaidSo) {
  TempDir tmp;
  struct Case {
    const char* pipe;  // inside the repository
    std::string item;  // inside the repository, or empty for the repository
    std::string want;
  } cases[] = {
      {".git/config", "", "git did not answer in time for this repository; it was not checked"},
      {".git/HEAD", "", "git did not answer in time for this repository; it was not checked"},
      {".gitignore", "", "git did not answer in time for this repository; it was not checked"},
      {".gitattributes", "", "git did not answer in time for this repository; it was not checked"},
      {".git/info/exclude", "draft.txt", "git did not answer in time for repo r; it was not checked"},
      {".git/config", "a.txt", "git did not answer in time for repo r; it was not checked"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pipe) + " " + c.item);
    const std::string repo = tmp.path() + "/" + std::to_string(++n) + "/r";
    make_repo(repo, {{"a.txt", "a"}});
    write_file(repo + "/draft.txt", "new");
    // git reads the file again, and with it the attributes, whatever the clock.
    set_mtime(repo + "/a.txt", 1000000000);
    pipe_in_place_of(repo + "/" + c.pipe);
    EXPECT_EQ(git_reason(c.item.empty() ? repo : repo + "/" + c.item, kNeverAnswers).value_or("<none>"), c.want);
    EXPECT_TRUE(no_reader(repo + "/" + c.pipe));
  }
  // Many items inside such a repository wait for it once.
  {
    const std::string repo = tmp.path() + "/many/r";
    make_repo(repo, {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
    pipe_in_place_of(repo + "/.git/config");
    const WrappedGit git(tmp);
    const PlanCheck check = check_ops(Plan{{PlanOp::make_remove(repo + "/a.txt"), PlanOp::make_remove(repo + "/b.txt"),
                                            PlanOp::make_remove(repo + "/c.txt")},
                                           {tmp.path()}},
                                      {}, kNeverAnswers);
    ASSERT_EQ(check.checks.size(), 3u);
    for (const Check& c : check.checks)
      EXPECT_EQ(c.detail.substr(c.detail.find(": ") + 2), "git did not answer in time for repo r; it was not checked");
    EXPECT_EQ(git.runs(), 1u);
    // git was led in a group of its own, so the git the wrapper started went
    // with it.
    git.expect_groups_ended();
    EXPECT_TRUE(no_reader(repo + "/.git/config"));
  }
  // Below a folder, the repository is named.
  const std::string folder = tmp.path() + "/Projects";
  make_repo(folder + "/hangs", {{"a.txt", "a"}});
  pipe_in_place_of(folder + "/hangs/.git/config");
  EXPECT_EQ(git_reason(folder, kNeverAnswers).value_or("<none>"),
            "git did not answer in time for repo hangs; it was not checked");
  EXPECT_TRUE(no_reader(folder + "/hangs/.git/config"));
}

// A git that had its whole time and did not answer is not asked again in the
// app's run: every later check of the repository, as an item's, as the
// removed repository's or as one below a removed folder, says so at once.
TEST(GitCheck, AGitThatNeverAnsweredIsNotAskedAgain) {
  TempDir tmp;
  const std::string repo = tmp.path() + "/Projects/r";
  make_repo(repo, {{"a.txt", "a"}});
  pipe_in_place_of(repo + "/.git/config");
  const WrappedGit git(tmp);
  const std::string item_finding = "git did not answer in time for repo r; it was not checked";
  EXPECT_EQ(git_reason(repo + "/a.txt", kNeverAnswers).value_or("<none>"), item_finding);
  ASSERT_EQ(git.runs(), 1u);
  struct {
    std::string path;
    std::string want;
  } again[] = {
      {repo + "/a.txt", item_finding},
      {repo, "git did not answer in time for this repository; it was not checked"},
      {tmp.path() + "/Projects", item_finding},
  };
  for (const auto& c : again) EXPECT_EQ(git_reason(c.path, kNeverAnswers).value_or("<none>"), c.want) << c.path;
  EXPECT_EQ(git.runs(), 1u);
  git.expect_groups_ended();
}

// Repositories that never answer cost one plan's check no more than its
// bound, however many there are: those not asked by then are not let through.
TEST(GitCheck, TheGitTimeOfOnePlanIsBounded) {
  TempDir tmp;
  std::vector<PlanOp> ops;
  for (int n = 1; n <= kGitRunsPerPlan + 2; ++n) {
    const std::string repo = tmp.path() + "/r" + std::to_string(n);
    make_repo(repo, {{"a.txt", "a"}});
    pipe_in_place_of(repo + "/.git/config");
    ops.push_back(PlanOp::make_remove(repo + "/a.txt"));
  }
  const WrappedGit git(tmp);
  const PlanCheck check = check_ops(Plan{ops, {tmp.path()}}, {}, kNeverAnswers);
  ASSERT_EQ(check.checks.size(), ops.size());
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(check.checks[i].problem, Problem::git_work);
    EXPECT_EQ(check.checks[i].detail, tmp.path() + "/r" + std::to_string(i + 1) +
                                          "/a.txt: git did not answer in time for repo r" + std::to_string(i + 1) +
                                          "; it was not checked");
  }
  // Each run the plan started had at most what was left of its time.
  EXPECT_LE(git.runs(), static_cast<size_t>(kGitRunsPerPlan));
  EXPECT_EQ(check.removes, 0u);
  git.expect_groups_ended();
}

// Checking a repository never starts a transport, not even the lazy fetch of
// a partial clone missing an object git needs, which for a local remote runs
// the command the repository names to serve it.
TEST(GitCheck, NoTransportStarts) {
  TempDir tmp;
  const std::string marker = tmp.path() + "/marker";
  const std::string origin = tmp.path() + "/origin", repo = tmp.path() + "/Projects/partial";
  make_repo(origin, {{"a.txt", "a"}, {"d/b.txt", "b"}});
  run_ok("git", {"clone", "-q", "--no-local", origin, repo});
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"core.repositoryformatversion", "1"},
           {"extensions.partialClone", "origin"},
           {"remote.origin.promisor", "true"},
           {"remote.origin.partialclonefilter", "blob:none"},
           {"protocol.allow", "always"},
           {"remote.origin.uploadpack", "touch '" + marker + "'; git-upload-pack"}})
    run_ok("git", {"-C", repo, "config", key, value});
  // The objects loose, then the tree `status` compares the index with taken away.
  const std::string pack_dir = repo + "/.git/objects/pack";
  for (const auto& e : fs::directory_iterator(pack_dir))
    if (e.path().extension() == ".pack") {
      const std::string pack = tmp.path() + "/" + e.path().filename().string();
      fs::rename(e.path(), pack);
      ProcessSpec unpack;
      unpack.program = "git";
      unpack.args = {"-C", repo, "unpack-objects", "-q"};
      unpack.input = read_file(pack);
      ASSERT_TRUE(run_process(unpack).success());
    }
  const std::string tree = run_ok("git", {"-C", repo, "rev-parse", "HEAD^{tree}"}).substr(0, 40);
  fs::remove(repo + "/.git/objects/" + tree.substr(0, 2) + "/" + tree.substr(2));
  for (const auto& e : fs::directory_iterator(pack_dir)) fs::remove(e.path());

  EXPECT_EQ(reason(repo), "git could not read this repository");
  EXPECT_FALSE(exists(marker));
}

// Through the commands: check_plan answers within the limit, and try_plan
// sets the repository aside as a finding and lets the clean-up go on; the
// next commands answer.
TEST(GitCheck, CommandsAnswerWhenGitNeverDoes) {
  Limits limits;
  limits.git_check = kNeverAnswers;
  CleanupHarness h(make_linux_platform("app.test.cleanup"), limits);
  const std::string repo = h.at("Downloads/r1");
  make_repo(repo, {{"a.txt", "a"}});
  pipe_in_place_of(repo + "/.git/config");
  pipe_in_place_of(repo + "/.mailmap");
  write_file(h.at("Downloads/loose.txt"), "l");
  h.scanned();
  const json::value request =
      plan_request({{repo, h.at("Old/r1")}, {h.at("Downloads/loose.txt"), h.at("Old/loose.txt")}});
  const std::string finding = repo + ": git did not answer in time for this repository; it was not checked";

  TempDir tmp;
  const WrappedGit git(tmp);
  const json::value check = h.ok("check_plan", request);
  const json::array& checks = check.at("checks").as_array();
  ASSERT_EQ(checks.size(), 1u) << to_text(check);
  EXPECT_EQ(std::string(checks[0].at("problem").as_string()), "git_work");
  EXPECT_EQ(std::string(checks[0].at("detail").as_string()), finding);
  EXPECT_EQ(git.runs(), 1u);

  // Carrying out checks the plan again, and does not wait for this git again.
  const json::value tried = h.ok("try_plan", request);
  const json::array& skipped = tried.at("skipped").as_array();
  ASSERT_EQ(skipped.size(), 1u) << to_text(tried);
  EXPECT_EQ(std::string(skipped[0].at("detail").as_string()), finding);
  EXPECT_TRUE(fs::is_directory(repo));
  EXPECT_TRUE(exists(h.at("Old/loose.txt")));
  EXPECT_EQ(git.runs(), 1u);
  git.expect_groups_ended();
  EXPECT_TRUE(no_reader(repo + "/.git/config"));
  EXPECT_EQ(h.err("try_plan", request), "Finish the last clean-up first (keep it or put it back).");
  EXPECT_TRUE(all_back(h.ok("put_back_session")));
  EXPECT_TRUE(exists(h.at("Downloads/loose.txt")));
}

// Hooks a repository names run as the person whenever git writes its index or
// a reference. The check asks git in a way that writes neither (no optional
// locks: `status` would otherwise write the index it refreshes, and
// post-index-change would run) and with hooks switched off for whatever git is
// asked through run_git.
TEST(GitCheck, ARepositorysHooksNeverRun) {
  TempDir tmp;
  const std::string marker = tmp.path() + "/marker";
  const std::string hooks = tmp.path() + "/hooks";
  const std::string app = tmp.path() + "/Projects/app";
  make_repo(app, {{"a.txt", "a"}, {"b.txt", "b"}});
  for (const std::string& folder : {hooks, app + "/.git/hooks"})
    for (const char* hook : {"post-index-change", "reference-transaction", "pre-commit", "prepare-commit-msg",
                             "commit-msg", "post-commit", "post-checkout", "pre-auto-gc", "post-rewrite"}) {
      write_file(folder + "/" + hook, "#!/bin/sh\necho " + std::string(hook) + " >> '" + marker + "'\n");
      fs::permissions(folder + "/" + hook, fs::perms::owner_all);
    }
  for (const bool pointed : {false, true}) {
    SCOPED_TRACE(pointed ? "hooks named by core.hooksPath" : "hooks in .git/hooks");
    if (pointed) run_ok("git", {"-C", app, "config", "core.hooksPath", hooks});
    // The index is out of date: git refreshes what it recorded of the files.
    for (const char* f : {"/a.txt", "/b.txt"}) set_mtime(app + f, 1000000000 + (pointed ? 1 : 0));
    const std::string index = read_file(app + "/.git/index");
    EXPECT_EQ(reason(app), "no remote, this is the only copy of its history");
    write_file(app + "/c.txt", "new");
    EXPECT_EQ(reason(app), "1 uncommitted change");
    EXPECT_EQ(reason(app + "/c.txt"), "new work in app, not committed yet");
    fs::remove(app + "/c.txt");
    EXPECT_FALSE(exists(marker)) << read_file(marker);
    EXPECT_EQ(read_file(app + "/.git/index"), index) << "the check wrote the index";
    // Whatever run_git is asked, no hook runs, even where git writes.
    EXPECT_TRUE(run_git(app, {"update-index", "--refresh"}));
    EXPECT_TRUE(run_git(app, {"commit", "-q", "--allow-empty", "-m", "x"}));
    EXPECT_FALSE(exists(marker)) << read_file(marker);
    run_ok("git", {"-c", "core.hooksPath=/dev/null", "-C", app, "reset", "-q", "--soft", "HEAD~1"});
  }
}
