#include "core/base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/fileio.hpp"

namespace sk {
namespace {

using Clock = std::chrono::steady_clock;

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

struct Child {
  pid_t pid = -1;
  Fd in;   // our write end of the child's stdin, when input is given
  Fd out;  // our read ends of its stdout / stderr, when captured
  Fd err;
};

Child spawn(const ProcessSpec& job) {
  std::string path = resolve_program(job);

  Child child;
  SpawnActions actions;
  // Child-side ends live only until posix_spawn returns; ours go into `child`.
  Fd child_in, child_out, child_err;

  if (job.input) {
    Pipe p = make_pipe();
    child_in = std::move(p.read);
    child.in = std::move(p.write);
    check(::posix_spawn_file_actions_adddup2(actions.get(), child_in.get(), 0));
  } else {
    check(::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0));
  }
  auto route_output = [&](bool capture, Fd& ours, Fd& theirs, int target) {
    if (capture) {
      Pipe p = make_pipe();
      ours = std::move(p.read);
      theirs = std::move(p.write);
      check(::posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), target));
    } else {
      check(::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0));
    }
  };
  route_output(job.capture_out, child.out, child_out, 1);
  route_output(job.capture_err, child.err, child_err, 2);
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
  check(::posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

  std::vector<std::string> strings;
  strings.reserve(job.args.size() + 1);
  strings.push_back(job.program);
  strings.insert(strings.end(), job.args.begin(), job.args.end());
  std::vector<char*> argv;
  argv.reserve(strings.size() + 1);
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (job.env) {
    envp.reserve(job.env->size() + 1);
    for (const std::string& e : *job.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  // Our ends are separate open files from the child's, so this leaves its ends
  // blocking; doing it before the spawn means no failure can strand a child.
  for (Fd* fd : {&child.in, &child.out, &child.err})
    if (*fd) set_nonblocking(fd->get());

  // glibc reports a failed exec (ENOENT, EACCES, ...) as posix_spawn's result.
  check(
      ::posix_spawn(&child.pid, path.c_str(), actions.get(), attr.get(), argv.data(), job.env ? envp.data() : environ));
  return child;
}

// Writing into a pipe whose reader is gone raises SIGPIPE, which by default
// kills us. The app ignores it process-wide, but a library must not depend on
// that: the signal is blocked in this thread while feeding, and a SIGPIPE that
// our own write left pending is taken back before the mask is restored.
class SigpipeShield {
 public:
  SigpipeShield() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
    sigset_t pending;
    ::sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeShield() {
    if (raised_ && !was_pending_) {
      struct timespec now = {0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  SigpipeShield(const SigpipeShield&) = delete;
  SigpipeShield& operator=(const SigpipeShield&) = delete;
  void note_epipe() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t saved_;
  bool was_pending_ = false;
  bool raised_ = false;
};

// Takes what one ready stream has; one read per readiness keeps the input
// moving even while the child produces output without pause.
void read_some(Fd& fd, std::string* sink) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      if (sink) sink->append(buf, static_cast<std::size_t>(n));
      return;
    }
    if (n == 0) {
      fd.reset();
      return;
    }
    if (errno == EAGAIN) return;
    if (errno != EINTR) throw_os_error(errno);
  }
}

// Feeds the input and reads both outputs in the same loop: a child that fills
// its stdout or stderr pipe before it has read all of its input would
// otherwise wait for us while we wait for it. A null sink discards.
//
// Answers false when the deadline passed first; `input_error` receives the
// errno of a failed write to the child's input.
bool pump(Child& child, const std::string* input, std::string* out, std::string* err,
          std::optional<Clock::time_point> deadline = std::nullopt, int* input_error = nullptr) {
  std::optional<SigpipeShield> shield;
  if (child.in) shield.emplace();
  std::size_t fed = 0;

  for (;;) {
    if (child.in && fed == input->size()) child.in.reset();  // EOF for the child
    pollfd fds[3];
    nfds_t n = 0;
    if (child.in) fds[n++] = {child.in.get(), POLLOUT, 0};
    if (child.out) fds[n++] = {child.out.get(), POLLIN, 0};
    if (child.err) fds[n++] = {child.err.get(), POLLIN, 0};
    if (n == 0) return true;
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      wait_ms = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }
    if (::poll(fds, n, wait_ms) < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno);
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      int fd = fds[i].fd;
      if (child.in && fd == child.in.get()) {
        ssize_t wrote = ::write(fd, input->data() + fed, input->size() - fed);
        if (wrote >= 0) {
          fed += static_cast<std::size_t>(wrote);
        } else if (errno == EPIPE) {
          // The child stopped reading; what it did not take is simply dropped.
          shield->note_epipe();
          if (input_error) *input_error = EPIPE;
          child.in.reset();
        } else if (errno != EINTR && errno != EAGAIN) {
          throw_os_error(errno);
        }
      } else if (child.out && fd == child.out.get()) {
        read_some(child.out, out);
      } else if (child.err && fd == child.err.get()) {
        read_some(child.err, err);
      }
    }
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_os_error(errno);
  }
  return status;
}

// Waits until the deadline at most; a child may close its outputs long before
// it ends. There is no portable descriptor for a child's end, so it is polled,
// finely at first and more coarsely for long waits.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  auto nap = std::chrono::microseconds(200);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) throw_os_error(errno);
    const auto now = Clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(nap, deadline - now));
    nap = std::min(nap * 2, std::chrono::microseconds(20000));
  }
}

void kill_and_reap(pid_t pid, int* status) {
  ::kill(pid, SIGKILL);
  int ignored = 0;
  if (status == nullptr) status = &ignored;
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

ProcessSpec discarding_output(std::string program, std::vector<std::string> args) {
  ProcessSpec job;
  job.program = std::move(program);
  job.args = std::move(args);
  job.capture_out = false;
  job.capture_err = false;
  return job;
}

ProcessResult run_process(const ProcessSpec& job) {
  std::optional<Clock::time_point> deadline;
  if (job.time_limit) deadline = Clock::now() + *job.time_limit;
  Child child = spawn(job);
  ProcessResult result;
  bool drained = false;
  try {
    drained = pump(child, job.input ? &*job.input : nullptr, &result.out, &result.err, deadline, &result.input_error);
  } catch (...) {
    // Nobody is left to collect this child; stop it rather than leave it
    // blocked on a pipe we are about to close, and reap it.
    kill_and_reap(child.pid, nullptr);
    throw;
  }
  std::optional<int> ended;
  if (drained) ended = deadline ? wait_until(child.pid, *deadline) : std::optional<int>(wait_for(child.pid));
  int status = 0;
  if (ended) {
    status = *ended;
  } else {
    // Our ends close first, so a grandchild holding the pipes cannot keep us.
    child.in.reset();
    child.out.reset();
    child.err.reset();
    kill_and_reap(child.pid, &status);
    result.timed_out = true;
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

void start_process(const ProcessSpec& job) {
  // The collecting thread exists before the child does: if it cannot be
  // created we fail with nothing started, instead of starting a child that
  // nobody would reap. A spawn failure breaks the promise and ends the thread.
  std::promise<Child> started;
  std::thread collector([ready = started.get_future(), input = job.input]() mutable {
    Child child;
    try {
      child = ready.get();
    } catch (...) {
      return;
    }
    try {
      pump(child, input ? &*input : nullptr, nullptr, nullptr);
    } catch (...) {
      // The child was asked for and keeps running; only our pipes are given up.
    }
    child.in.reset();
    child.out.reset();
    child.err.reset();
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
  });
  collector.detach();
  started.set_value(spawn(job));
}

std::string find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string();
  return search_path(name).path;
}

void ignore_sigpipe() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace sk
