#include "core/base/process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.hpp"
#include "tests/support/env.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace sk {
namespace {

namespace fs = std::filesystem;
using namespace sk::testing;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;

ProcessSpec spec_of(std::string program, std::vector<std::string> args = {},
                    std::optional<std::string> input = std::nullopt) {
  ProcessSpec job;
  job.program = std::move(program);
  job.args = std::move(args);
  job.input = std::move(input);
  return job;
}

ProcessSpec shell(const std::string& script, std::optional<std::string> input = std::nullopt) {
  return spec_of("/bin/sh", {"-c", script}, std::move(input));
}

class ScopedSignalAction {
 public:
  ScopedSignalAction(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction next = {};
    next.sa_handler = handler;
    sigemptyset(&next.sa_mask);
    ::sigaction(sig_, &next, &saved_);
  }
  ~ScopedSignalAction() { ::sigaction(sig_, &saved_, nullptr); }
  ScopedSignalAction(const ScopedSignalAction&) = delete;
  ScopedSignalAction& operator=(const ScopedSignalAction&) = delete;

 private:
  int sig_;
  struct sigaction saved_;
};

// Descriptor numbers in an `ls -l /proc/self/fd` listing, leaving out the
// directory the lister itself opened to produce it.
std::set<int> listed_fds(const std::string& listing) {
  std::set<int> fds;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    if (line.compare(arrow + 4, 6, "/proc/") == 0) continue;
    std::size_t start = line.rfind(' ', arrow - 1) + 1;
    fds.insert(std::stoi(line.substr(start, arrow - start)));
  }
  return fds;
}

// Our own descriptors that any child would inherit (no close-on-exec), such as
// ones the test runner handed down to us.
std::set<int> inheritable_fds() {
  std::set<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(fd);
  }
  return fds;
}

// Processes whose parent is this test process, in any state (zombies included).
std::vector<pid_t> our_children() {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    // The command name is parenthesised and may itself hold spaces or ')'.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == self) found.push_back(std::stoi(name));
  }
  return found;
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(RunProcess, ReportsExitCodes) {
  for (int code : {0, 3, 255}) {
    SCOPED_TRACE(code);
    ProcessResult r = run_process(shell("echo out; echo err >&2; exit " + std::to_string(code)));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.success(), code == 0);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
  }
}

TEST(RunProcess, ReportsTheSignalThatEndedTheChild) {
  for (int sig : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(sig);
    ProcessResult r = run_process(shell("echo before; kill -" + std::to_string(sig) + " $$; echo after"));
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, sig);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(r.out, "before\n");
  }
}

TEST(ProcessStart, FailsWithTheOperatingSystemText) {
  TempDir tmp;
  const fs::path not_executable = tmp / "plain.txt";
  write_file(not_executable, "#!/bin/sh\necho should not run\n", 0644);

  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  struct Case {
    const char* what;
    std::string program;
    std::string cwd;
    int error;
  };
  const Case cases[] = {
      {"missing path", "/nonexistent/sweepkin/tool", "", ENOENT},
      {"missing bare name", "sweepkin-no-such-program-4b1e", "", ENOENT},
      {"empty name", "", "", ENOENT},
      {"file without execute bits", not_executable.string(), "", EACCES},
      {"directory", tmp.path(), "", EACCES},
      {"missing working folder", "/bin/true", tmp / "gone", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessSpec job = spec_of(c.program);
    job.cwd = c.cwd;
    EXPECT_EQ(failure_of([&] { run_process(job); }), os_error_text(c.error));
    EXPECT_EQ(failure_of([&] { start_process(job); }), os_error_text(c.error));
    job.own_group = true;
    EXPECT_EQ(failure_of([&] { run_process(job); }), os_error_text(c.error));
  }
}

TEST(RunProcess, MovesLargeStreamsBothWaysWithoutDeadlock) {
  const std::string input = random_bytes(kMiB, 12345);
  const std::string zeros(kMiB, '\0');
  struct Case {
    const char* what;
    ProcessSpec job;
    const std::string& out;
    const std::string& err;
  };
  const Case cases[] = {
      // Output on both streams grows in step with the input still being written.
      {"echo on both", spec_of("/usr/bin/tee", {"/dev/stderr"}, input), input, input},
      // The child fills stderr before reading a byte of its input.
      {"stderr first", shell("head -c 1048576 /dev/zero >&2; cat", input), input, zeros},
      {"stdout first", shell("head -c 1048576 /dev/zero; cat >&2", input), zeros, input},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult r = run_process(c.job);
    EXPECT_TRUE(r.success());
    EXPECT_TRUE(r.out == c.out) << "stdout has " << r.out.size() << " bytes";
    EXPECT_TRUE(r.err == c.err) << "stderr has " << r.err.size() << " bytes";
  }
}

TEST(RunProcess, ChildThatStopsReadingOnlyEndsTheInput) {
  const std::string input = random_bytes(kMiB, 12345);
  const std::vector<pid_t> before = our_children();
  // With SIGPIPE at its default a stray one would end this whole test binary.
  for (bool ignored : {false, true}) {
    ScopedSignalAction pipe_action(SIGPIPE, ignored ? SIG_IGN : SIG_DFL);
    struct Case {
      const char* what;
      ProcessSpec job;
      std::string out;
    };
    const Case cases[] = {
        {"never reads", spec_of("/bin/true", {}, input), ""},
        {"reads a little", spec_of("/usr/bin/head", {"-c", "10"}, input), input.substr(0, 10)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (ignored ? ", SIGPIPE ignored" : ", SIGPIPE default"));
      ProcessResult r = run_process(c.job);
      EXPECT_TRUE(r.success());
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.input_error, EPIPE);
      sigset_t pending;
      sigpending(&pending);
      EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    }
  }
  // A failed input write still reaps the child: no zombie is left.
  EXPECT_EQ(our_children(), before);
}

// Puts an open, never-written pipe on our own stdin for the test's duration, so
// a child that inherited our stdin instead of /dev/null would block on it.
class ScopedPipeStdin {
 public:
  ScopedPipeStdin() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_ = ends[0];
    write_ = ends[1];
    saved_ = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    ::dup2(read_, 0);
  }
  ~ScopedPipeStdin() {
    if (saved_ >= 0) {
      ::dup2(saved_, 0);
      ::close(saved_);
    } else {
      ::close(0);
    }
    ::close(read_);
    ::close(write_);
  }
  ScopedPipeStdin(const ScopedPipeStdin&) = delete;
  ScopedPipeStdin& operator=(const ScopedPipeStdin&) = delete;

 private:
  int read_ = -1, write_ = -1, saved_ = -1;
};

TEST(RunProcess, StandardInputCases) {
  ScopedPipeStdin our_stdin;
  struct Case {
    const char* what;
    ProcessSpec job;
    std::string out;
  };
  const std::string with_nul("a\0b\n", 4);
  const Case cases[] = {
      {"no input is /dev/null", spec_of("/usr/bin/readlink", {"/proc/self/fd/0"}), "/dev/null\n"},
      // cat would block forever on our stdin or on an input pipe left open.
      {"no input ends at once", spec_of("/bin/cat"), ""},
      {"empty input ends at once", shell("cat; echo end", ""), "end\n"},
      {"small input", spec_of("/bin/cat", {}, with_nul), with_nul},
      {"input is a pipe", shell("readlink /proc/self/fd/0 | cut -c1-5", "x"), "pipe:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult r = run_process(c.job);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.input_error, 0);
  }
}

TEST(RunProcess, TimeLimitKillsAndReapsOnlyWhenItRunsOut) {
  const std::vector<pid_t> before = our_children();
  using std::chrono::milliseconds;
  // A child that must print before the limit gets a limit long enough for a
  // loaded machine; one that must outlast it runs for far longer still.
  struct Case {
    const char* what;
    ProcessSpec job;
    milliseconds limit;
    bool timed_out;
    std::string out;
  };
  const Case cases[] = {
      {"ends in time", shell("echo done"), milliseconds(60000), false, "done\n"},
      {"still running", shell("echo early; exec sleep 600"), milliseconds(5000), true, "early\n"},
      {"outputs closed, still running", shell("exec >&- 2>&-; exec sleep 600"), milliseconds(300), true, ""},
      // The child ends at once but a grandchild keeps the output pipe open.
      {"grandchild holds the pipe", shell("sleep 60 & echo started"), milliseconds(5000), true, "started\n"},
      {"input never read", shell("exec sleep 600", random_bytes(kMiB, 12345)), milliseconds(300), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessSpec job = c.job;
    job.time_limit = c.limit;
    const auto started = Clock::now();
    ProcessResult r = run_process(job);
    // Far below the child's own sleep: the limit, not the child, ended the run.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(300));
    EXPECT_EQ(r.timed_out, c.timed_out);
    EXPECT_EQ(r.success(), !c.timed_out);
    EXPECT_EQ(r.out, c.out);
    if (c.timed_out && std::string(c.what) != "grandchild holds the pipe") {
      EXPECT_EQ(r.signal, SIGKILL);
    }
  }
  // Killed children were reaped: none is left as a zombie. (The orphaned
  // grandchild belongs to init, not to us.)
  std::vector<pid_t> now = our_children();
  std::erase_if(now, [&](pid_t pid) { return std::find(before.begin(), before.end(), pid) != before.end(); });
  EXPECT_TRUE(now.empty()) << now.size() << " children left";
}

// A child that waits for a processor on a loaded machine is slowed, not
// stopped, where the job excuses those waits: the child and hogs that outnumber
// it share one processor, so it needs several times its own work in wall time
// and far more than the limit, yet only its own work (well under the limit)
// counts. A child that sleeps still uses up its limit.
TEST(RunProcess, TimeLimitExcusesWaitsForAProcessor) {
  cpu_set_t ours;
  ASSERT_EQ(::sched_getaffinity(0, sizeof ours, &ours), 0);
  int cpu = CPU_SETSIZE - 1;
  while (!CPU_ISSET(cpu, &ours)) --cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  std::vector<pid_t> hogs;
  for (int i = 0; i < 8; ++i) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::sched_setaffinity(0, sizeof one, &one);
      for (;;) {
      }
    }
    hogs.push_back(pid);
  }
  // The child inherits the processor of the thread that starts it.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  ProcessSpec busy = shell("i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done; echo done");
  busy.time_limit = std::chrono::seconds(2);
  busy.excuse_processor_waits = true;
  const auto started = Clock::now();
  const ProcessResult r = run_process(busy);
  const auto took = Clock::now() - started;
  ::sched_setaffinity(0, sizeof ours, &ours);
  for (pid_t pid : hogs) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  EXPECT_FALSE(r.timed_out) << "after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.out, "done\n");

  ProcessSpec sleeper = shell("exec sleep 600");
  sleeper.time_limit = std::chrono::milliseconds(300);
  sleeper.excuse_processor_waits = true;
  const ProcessResult slept = run_process(sleeper);
  EXPECT_TRUE(slept.timed_out);
  EXPECT_EQ(slept.signal, SIGKILL);
}

TEST(RunProcess, UncapturedOutputGoesToDevNull) {
  struct Case {
    bool capture_out;
    bool capture_err;
    std::string script;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {false, true, "exec 3>&1; readlink /proc/self/fd/3 >&2; echo dropped", "", "/dev/null\n"},
      {true, false, "exec 3>&2; readlink /proc/self/fd/3; echo dropped >&2", "/dev/null\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessSpec job = shell(c.script);
    job.capture_out = c.capture_out;
    job.capture_err = c.capture_err;
    ProcessResult r = run_process(job);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RunProcess, RunsInTheGivenWorkingFolder) {
  TempDir tmp;
  ProcessSpec job = spec_of("/bin/pwd", {"-P"});
  job.cwd = tmp.path();
  ProcessResult r = run_process(job);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.out, fs::canonical(tmp.path()).string() + "\n");
}

TEST(RunProcess, RelativeProgramIsFoundFromOurFolderNotTheChilds) {
  TempDir tmp;
  fs::create_directory(tmp / "elsewhere");
  write_file(tmp / "tool", "#!/bin/sh\necho tool ran in \"$(pwd -P)\"\n", 0755);
  ProcessSpec job = spec_of(fs::relative(tmp / "tool", fs::current_path()).string());
  ASSERT_NE(job.program.front(), '/');
  job.cwd = tmp / "elsewhere";
  ProcessResult r = run_process(job);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(r.out, "tool ran in " + fs::canonical(tmp / "elsewhere").string() + "\n");
}

TEST(RunProcess, ChildStartsWithDefaultSignalsAndNothingBlocked) {
  ScopedSignalAction pipe_action(SIGPIPE, SIG_IGN);
  ScopedSignalAction usr2_action(SIGUSR2, SIG_IGN);
  sigset_t usr1, saved;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &saved), 0);
  for (const bool own_group : {false, true}) {
    SCOPED_TRACE(own_group);
    ProcessSpec job = spec_of("/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"});
    job.own_group = own_group;
    ProcessResult r = run_process(job);
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// A run in a group of its own: what the child started ends with the run, and
// nothing of the group outlives end_all_groups.
TEST(RunProcess, OwnGroupEndsWholeHoweverTheRunEnds) {
  const auto leader_of = [](const ProcessResult& r) { return static_cast<pid_t>(std::stoi(r.out)); };
  {
    // Answered: a program left behind in the background goes with it.
    ProcessSpec job = shell("echo $$; sleep 600 >/dev/null 2>&1 &");
    job.own_group = true;
    ProcessResult r = run_process(job);
    EXPECT_TRUE(r.success());
    EXPECT_NE(leader_of(r), ::getpgrp());
    EXPECT_TRUE(await_group_ended(leader_of(r)));
  }
  {
    // Out of time while a program it started holds the output open; the limit
    // must let the shell print first, which a loaded machine may need tries for.
    ProcessResult r;
    for (auto limit = std::chrono::milliseconds(100); r.out.empty() && limit < std::chrono::minutes(10); limit *= 2) {
      ProcessSpec job = shell("echo $$; sleep 600 & wait");
      job.own_group = true;
      job.time_limit = limit;
      r = run_process(job);
      EXPECT_TRUE(r.timed_out);
    }
    ASSERT_FALSE(r.out.empty());
    EXPECT_TRUE(await_group_ended(leader_of(r)));
  }
  {
    // Still running when the app ends.
    TempDir tmp;
    const fs::path started = tmp / "started";
    ProcessSpec job = shell("echo $$ > '" + started.string() + ".part'; mv '" + started.string() + ".part' '" +
                            started.string() + "'; sleep 600 & wait");
    job.own_group = true;
    auto run = std::async(std::launch::async, [&] { return run_process(job); });
    while (!fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const pid_t leader = static_cast<pid_t>(std::stoi(read_file(started)));
    end_all_groups();
    const ProcessResult r = run.get();
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_TRUE(await_group_ended(leader));
  }
}

class PathSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(a() / "dirprobe");
    fs::create_directory(b());
    write_file(a() / "probe", "#!/bin/sh\necho a\n", 0644);
    write_file(b() / "probe", "#!/bin/sh\necho b\n", 0755);
    write_file(b() / "dirprobe", "#!/bin/sh\necho b\n", 0755);
  }
  fs::path a() const { return tmp_ / "a"; }
  fs::path b() const { return tmp_ / "b"; }

  TempDir tmp_;
};

TEST_F(PathSearch, FindsTheFirstExecutableRegularFile) {
  const std::string a = this->a().string(), b = this->b().string();
  struct Case {
    std::optional<std::string> path;
    std::string name;
    std::string found;
  };
  const Case cases[] = {
      {a + ":" + b, "probe", b + "/probe"},  // not executable in a
      {b + ":" + a, "probe", b + "/probe"},
      {a + ":" + b, "dirprobe", b + "/dirprobe"},  // a directory in a
      {"::" + b + "/:", "probe", b + "/probe"},
      {a, "probe", ""},
      {a + ":" + b, "absent", ""},
      {"", "sh", ""},
      {std::nullopt, "sh", ""},
      {a, b + "/probe", b + "/probe"},  // a path is checked, not searched
      {b, a + "/probe", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("PATH=" + c.path.value_or("<unset>") + " name=" + c.name);
    ScopedEnv path("PATH", c.path);
    EXPECT_EQ(find_on_path(c.name), c.found);
  }
}

TEST_F(PathSearch, RunProcessUsesTheSameSearch) {
  const std::string a = this->a().string(), b = this->b().string();
  {
    ScopedEnv path("PATH", a + ":" + b);
    ProcessResult r = run_process(spec_of("probe"));
    EXPECT_TRUE(r.success());
    EXPECT_EQ(r.out, "b\n");
  }
  {
    ScopedEnv path("PATH", a);
    EXPECT_EQ(failure_of([] { run_process(spec_of("probe")); }), os_error_text(EACCES));
  }
  {
    ScopedEnv path("PATH", std::nullopt);
    EXPECT_EQ(failure_of([] { run_process(spec_of("sh")); }), os_error_text(ENOENT));
  }
}

TEST(FindOnPath, FindsSystemPrograms) {
  std::string sh = find_on_path("sh");
  ASSERT_FALSE(sh.empty());
  EXPECT_EQ(fs::path(sh).filename(), "sh");
  EXPECT_EQ(::access(sh.c_str(), X_OK), 0);
  ProcessResult r = run_process(spec_of("sh", {"-c", "echo hi"}));
  EXPECT_EQ(r.out, "hi\n");
}

// Starts a lister the way a library that knows nothing of us would, inheriting
// whatever descriptors happen to be open without close-on-exec right now.
pid_t spawn_foreign_lister(const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The sleep keeps anything leaked open long enough to delay EOF visibly.
  char sh[] = "/bin/sh", dash_c[] = "-c", script[] = "ls -l /proc/self/fd; exec sleep 2";
  char* argv[] = {sh, dash_c, script, nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, sh, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

TEST(RunProcess, ConcurrentSpawnsLeakNoDescriptors) {
  TempDir tmp;
  // A descriptor opened carelessly elsewhere in the program: our children must
  // not get it, while a foreign child inherits it like the runner's own.
  const int careless = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(careless, 0);
  const std::set<int> inherited = inheritable_fds();
  std::atomic<bool> done{false};
  std::vector<pid_t> foreign;

  std::thread foreign_spawner([&] {
    for (int i = 0; !done; ++i) {
      pid_t pid = spawn_foreign_lister(tmp / ("list" + std::to_string(i)));
      if (pid > 0) foreign.push_back(pid);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });

  constexpr int kThreads = 8, kRounds = 12;
  std::vector<std::string> problems[kThreads];
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        ProcessResult list = run_process(spec_of("/bin/ls", {"-l", "/proc/self/fd"}));
        if (listed_fds(list.out) != std::set<int>{0, 1, 2}) problems[t].push_back("extra fds:\n" + list.out);

        // A write end of the input pipe leaked into a foreign child would
        // delay cat's end of input; the foreign listings below show any such
        // leak whatever the machine's speed.
        ProcessResult echo = run_process(spec_of("/bin/cat", {}, "ping"));
        if (echo.out != "ping") problems[t].push_back("cat said '" + echo.out + "'");
      }
    });
  }
  for (std::thread& w : workers) w.join();
  done = true;
  foreign_spawner.join();

  for (pid_t pid : foreign) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  for (int t = 0; t < kThreads; ++t)
    for (const std::string& p : problems[t]) ADD_FAILURE() << "thread " << t << ": " << p;

  ::close(careless);
  ASSERT_FALSE(foreign.empty());
  std::set<int> allowed = inherited;
  allowed.insert({0, 1, 2});
  for (std::size_t i = 0; i < foreign.size(); ++i) {
    const std::string listing = read_file(tmp / ("list" + std::to_string(i)));
    for (int fd : listed_fds(listing))
      EXPECT_TRUE(allowed.count(fd)) << "fd " << fd << " leaked into an unrelated child:\n" << listing;
  }
}

TEST(StartProcess, FeedsDrainsAndReapsWithoutWaiting) {
  TempDir tmp;
  const std::string dir = tmp.path();
  const std::string input = random_bytes(kMiB, 12345);

  const std::vector<pid_t> before = our_children();
  // Every child waits until the gate exists, which happens only after all of
  // them were started: a start_process that waited for its child, for its
  // input to be taken or for its output to be read would never return.
  const std::string gate = dir + "/gate";
  const std::string after_gate = "until [ -e '" + gate + "' ]; do sleep 0.01; done; ";
  auto started = std::async(std::launch::async, [&] {
    start_process(
        shell(after_gate + "cat > '" + dir + "/fed.tmp' && mv '" + dir + "/fed.tmp' '" + dir + "/fed'", input));
    // The marker appears only if the large outputs were read while it ran.
    start_process(
        shell(after_gate + "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; touch '" + dir + "/drained'"));
    ProcessSpec quiet = shell(after_gate + "touch '" + dir + "/quiet'");
    quiet.capture_out = quiet.capture_err = false;
    start_process(quiet);
    start_process(shell(after_gate + "touch '" + dir + "/killed'; kill -9 $$"));
  });
  const std::future_status returned = started.wait_for(std::chrono::seconds(60));
  write_file(gate, "", 0644);
  ASSERT_EQ(returned, std::future_status::ready) << "start_process waited";
  started.get();

  for (const char* marker : {"fed", "drained", "quiet", "killed"}) {
    EXPECT_TRUE(wait_until([&] { return fs::exists(tmp / marker); }, std::chrono::seconds(10))) << marker;
  }
  EXPECT_TRUE(read_file(tmp / "fed") == input);
  // Reaped children vanish; uncollected ones would linger as zombies.
  auto new_children = [&] {
    std::vector<pid_t> now = our_children();
    std::erase_if(now, [&](pid_t pid) { return std::find(before.begin(), before.end(), pid) != before.end(); });
    return now;
  };
  EXPECT_TRUE(wait_until([&] { return new_children().empty(); }, std::chrono::seconds(10)))
      << new_children().size() << " children left";
}

TEST(IgnoreSigpipe, SetsTheProcessToIgnoreItAndCanRepeat) {
  ScopedSignalAction restore(SIGPIPE, SIG_DFL);
  ignore_sigpipe();
  ignore_sigpipe();
  struct sigaction now = {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace sk
