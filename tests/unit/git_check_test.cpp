// The git test on real repositories.
#include <gtest/gtest.h>

#include "cleanup_fixture.hpp"
#include "core/cleanup/plan_check.hpp"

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
    EXPECT_EQ(reason(app), "app: git could not read this repository");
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
  EXPECT_EQ(reason(repo), "app: 2 commits not pushed");
  run_ok("git", {"-C", repo, "push", "-q", "origin", "main"});
  write_file(repo + "/readme", "stashed change");
  run_ok("git", {"-C", repo, "stash", "-q"});
  EXPECT_EQ(reason(repo), "app: 1 stashes");
  run_ok("git", {"-C", repo, "stash", "drop", "-q"});
  EXPECT_EQ(reason(repo), "<none>");
  ScopedEnv path("PATH", git_failing(tmp, "log") + ":" + std::getenv("PATH"));
  EXPECT_EQ(reason(repo), "app: git could not read this repository");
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
