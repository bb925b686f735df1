// Starting a child process. In this order:
//   1. Its pipes, made close-on-exec and above the standard streams
//      (`make_pipe`).
//   2. Finding its program as execvp would (`search_path`,
//      `resolve_program`).
//   3. The posix_spawn file actions and attributes, each freed by its owner
//      (`SpawnActions`, `SpawnAttr`).
//   4. On Linux, a run in a group of its own forked by hand for its
//      parent-death signal (`ExecPlan`, `exec_in_group`, `fork_in_group`).
//   5. The child's ends of its streams and its argument and environment
//      lists (`make_pipes`, `ExecLists`), any other run started through
//      posix_spawn, and the calls (`spawn`, `find_on_path`).
#include "core/base/process_start.hpp"

#include <fcntl.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/process_group.hpp"

namespace sk {
namespace {

struct Pipe {
  Fd read;
  Fd write;
};

// When our own 0/1/2 are closed a fresh pipe can land there, and the child's
// dup2 onto 0/1/2 would then clobber one end with another; keep ends above 2.
Fd lift_above_stdio(Fd fd) {
  if (fd.get() > 2) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) throw_os_error(errno);
  return Fd(moved);
}

// Close-on-exec from birth: another thread may be starting a child at this very
// moment, and any inheritable end would keep our pipe open inside that child.
Pipe make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw_os_error(errno);
  Pipe p{Fd(ends[0]), Fd(ends[1])};
  p.read = lift_above_stdio(std::move(p.read));
  p.write = lift_above_stdio(std::move(p.write));
  return p;
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw_os_error(errno);
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

struct Lookup {
  std::string path;  // empty when nothing usable was found
  int error = ENOENT;
};

// Mirrors execvp: the first executable regular file wins, and a miss reports
// EACCES when some candidate existed but could not be run. Empty PATH entries,
// which POSIX reads as the current folder, are skipped: running whatever
// happens to sit in the current folder is how programs get hijacked.
Lookup search_path(const std::string& name) {
  Lookup found;
  const char* path = std::getenv("PATH");
  if (name.empty() || path == nullptr) return found;
  std::string_view rest(path);
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (is_executable_file(candidate)) {
      found.path = std::move(candidate);
      return found;
    }
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.error = EACCES;
  }
  return found;
}

std::string current_folder() {
  std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
  if (!here) throw_os_error(errno);
  return here.get();
}

// The path handed to posix_spawn. The child changes folder before it execs, so a
// relative path is anchored to our folder first; otherwise "./tool" together
// with a working folder would name a different file than the caller meant.
std::string resolve_program(const ProcessSpec& job) {
  std::string path = job.program;
  if (path.find('/') == std::string::npos) {
    Lookup found = search_path(path);
    if (found.path.empty()) throw_os_error(found.error);
    path = std::move(found.path);
  }
  if (!job.cwd.empty() && !path.empty() && path.front() != '/') path = current_folder() + "/" + path;
  return path;
}

class SpawnActions {
 public:
  SpawnActions() {
    if (int rc = ::posix_spawn_file_actions_init(&actions_)) throw_os_error(rc);
  }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttr {
 public:
  SpawnAttr() {
    if (int rc = ::posix_spawnattr_init(&attr_)) throw_os_error(rc);
  }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

void check(int rc) {
  if (rc != 0) throw_os_error(rc);
}

#ifdef __linux__
// What the forked child needs, made before the fork: between fork and exec
// only system calls may run, since another thread may hold the allocator's
// lock at the moment of the fork.
struct ExecPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* cwd;  // null keeps ours
  int stdio[3];     // the child's 0, 1, 2; -1 opens /dev/null there
  pid_t parent;
};

[[noreturn]] void report_and_exit(int report, int err) {
  while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

[[noreturn]] void exec_in_group(const ExecPlan& plan, int report) {
  const auto fail = [&report](int err) { report_and_exit(report, err); };
  if (::setpgid(0, 0) != 0) fail(errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  // The app ended before the line above took effect: nobody wants this run.
  if (::getppid() != plan.parent) ::_exit(127);
  for (int target = 0; target < 3; ++target) {
    int from = plan.stdio[target];
    if (from < 0) {
      from = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (from < 0) fail(errno);
    }
    if (::dup2(from, target) < 0) fail(errno);
    if (plan.stdio[target] < 0 && from != target) ::close(from);
  }
  if (report != 3) {
    if (::dup3(report, 3, O_CLOEXEC) < 0) fail(errno);
    report = 3;
  }
  ::closefrom(4);
  if (plan.cwd != nullptr && ::chdir(plan.cwd) != 0) fail(errno);
  // Every signal back at its default before the mask opens: a handler of ours
  // must never run in the child, nor an ignored signal stay ignored.
  struct sigaction by_default = {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now;
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL) ::sigaction(sig, &by_default, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.path, plan.argv, plan.envp);
  report_and_exit(report, errno);
}

// posix_spawn cannot set a parent-death signal, so a run in a group of its own
// is forked by hand. A failed exec is reported through a close-on-exec pipe,
// as posix_spawn reports it: the start throws with the child's errno.
pid_t fork_in_group(ExecPlan plan) {
  Pipe report = make_pipe();
  plan.parent = ::getpid();
  sigset_t all, saved;
  std::memset(&all, 0xff, sizeof all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = ::fork();
  if (pid == 0) exec_in_group(plan, report.write.get());
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) throw_os_error(fork_error);
  // Also here, so the group exists before we might signal it; after the exec
  // this fails harmlessly.
  ::setpgid(pid, pid);
  note_group(pid);
  report.write.reset();
  int child_error = 0;
  ssize_t n;
  while ((n = ::read(report.read.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    end_group(pid);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    throw_os_error(child_error);
  }
  return pid;
}
#endif

// The child's ends of its standard streams, alive only until it is started;
// an end left empty opens /dev/null there.
struct ChildStdio {
  Fd in, out, err;
  int fd(const Fd& end) const { return end ? end.get() : -1; }
  std::array<int, 3> fds() const { return {fd(in), fd(out), fd(err)}; }
};

// A pipe for each stream the job routes through us: ours go into `child`, the
// child's are answered.
ChildStdio make_pipes(const ProcessSpec& job, Child& child) {
  ChildStdio theirs;
  if (job.input) {
    Pipe p = make_pipe();
    theirs.in = std::move(p.read);
    child.in = std::move(p.write);
  }
  auto route_output = [&](bool capture, Fd& ours, Fd& their_end) {
    if (!capture) return;
    Pipe p = make_pipe();
    ours = std::move(p.read);
    their_end = std::move(p.write);
  };
  route_output(job.capture_out, child.out, theirs.out);
  route_output(job.capture_err, child.err, theirs.err);
  // Our ends are separate open files from the child's, so this leaves its ends
  // blocking; doing it before the start means no failure can strand a child.
  for (Fd* fd : {&child.in, &child.out, &child.err})
    if (*fd) set_nonblocking(fd->get());
  return theirs;
}

// The program's argument and environment lists as exec takes them, pointing
// into the job and into what this keeps (so it stays where it is made).
class ExecLists {
 public:
  explicit ExecLists(const ProcessSpec& job) : inherit_env_(!job.env) {
    strings_.reserve(job.args.size() + 1);
    strings_.push_back(job.program);
    strings_.insert(strings_.end(), job.args.begin(), job.args.end());
    argv_.reserve(strings_.size() + 1);
    for (std::string& s : strings_) argv_.push_back(s.data());
    argv_.push_back(nullptr);
    if (job.env) {
      envp_.reserve(job.env->size() + 1);
      for (const std::string& e : *job.env) envp_.push_back(const_cast<char*>(e.c_str()));
      envp_.push_back(nullptr);
    }
  }
  ExecLists(const ExecLists&) = delete;
  ExecLists& operator=(const ExecLists&) = delete;

  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return inherit_env_ ? environ : envp_.data(); }

 private:
  bool inherit_env_;
  std::vector<std::string> strings_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// Starts the program through posix_spawn with the streams, folder and signals
// the child must have.
pid_t posix_spawn_child(const std::string& path, const ExecLists& lists, const std::array<int, 3>& stdio,
                        const ProcessSpec& job) {
  SpawnActions actions;
  for (int target = 0; target < 3; ++target) {
    if (stdio[target] >= 0)
      check(::posix_spawn_file_actions_adddup2(actions.get(), stdio[target], target));
    else
      check(
          ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0));
  }
  // Descriptors we inherited without close-on-exec (or that a library opened
  // carelessly) are none of the child's business.
  check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));
  if (!job.cwd.empty()) check(::posix_spawn_file_actions_addchdir_np(actions.get(), job.cwd.c_str()));

  // Ignored signals and the blocked mask survive exec; the new program must not
  // start with our SIGPIPE ignored or with whatever the calling thread blocks.
  // Every bit is set by hand: sigfillset leaves out glibc's two internal
  // signals, and posix_spawn then leaves those ignored in the new program.
  SpawnAttr attr;
  sigset_t all, none;
  std::memset(&all, 0xff, sizeof all);
  sigemptyset(&none);
  check(::posix_spawnattr_setsigdefault(attr.get(), &all));
  check(::posix_spawnattr_setsigmask(attr.get(), &none));
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // Where there is no parent-death signal (macOS) a group of its own is all a
  // run gets: ended with the run and by end_all_groups, but a killed app
  // leaves it running until it ends by itself.
  if (job.own_group) {
    check(::posix_spawnattr_setpgroup(attr.get(), 0));
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  check(::posix_spawnattr_setflags(attr.get(), flags));

  // glibc reports a failed exec (ENOENT, EACCES, ...) as posix_spawn's result.
  pid_t pid = -1;
  check(::posix_spawn(&pid, path.c_str(), actions.get(), attr.get(), lists.argv(), lists.envp()));
  return pid;
}

}  // namespace

Child spawn(const ProcessSpec& job) {
  const std::string path = resolve_program(job);
  Child child;
  const ChildStdio theirs = make_pipes(job, child);
  const ExecLists lists(job);
#ifdef __linux__
  if (job.own_group) {
    const std::array<int, 3> stdio = theirs.fds();
    child.pid = fork_in_group({path.c_str(),
                               lists.argv(),
                               lists.envp(),
                               job.cwd.empty() ? nullptr : job.cwd.c_str(),
                               {stdio[0], stdio[1], stdio[2]},
                               0});
    return child;
  }
#endif
  child.pid = posix_spawn_child(path, lists, theirs.fds(), job);
  if (job.own_group) note_group(child.pid);
  return child;
}

std::string find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string();
  return search_path(name).path;
}

}  // namespace sk
