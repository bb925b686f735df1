// Running a child process. In this order: feeding its input and reading its
// outputs; its time limit, which with `excuse_processor_waits` leaves out the
// time the child stood ready for a processor (`Deadline`); waiting for it and
// collecting it; `run_process` and `start_process`. Starting it is in
// process_start.cpp, ending its group in process_group.cpp.
#include "core/base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <filesystem>
#endif

#include "core/base/error.hpp"
#include "core/base/fileio.hpp"
#include "core/base/process_group.hpp"
#include "core/base/process_start.hpp"

namespace sk {
namespace {

using Clock = std::chrono::steady_clock;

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

// The longest any of the child's threads has waited, ready to run, for a
// processor (the second figure of the kernel's schedstat); zero where unknown.
Clock::duration processor_wait([[maybe_unused]] pid_t pid) {
  std::chrono::nanoseconds most{0};
#if defined(__linux__)
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream stat(task.path() / "schedstat");
    long long on_cpu = 0, waiting = 0;
    if (stat >> on_cpu >> waiting) most = std::max(most, std::chrono::nanoseconds(waiting));
  }
#endif
  return std::chrono::duration_cast<Clock::duration>(most);
}

// When the child must have ended: the time limit after its start, moved later
// by its waits for a processor where the job excuses them.
struct Deadline {
  Clock::time_point limit_ends;
  pid_t pid = 0;
  bool excuse_waits = false;
  Clock::time_point at = limit_ends;

  bool passed(Clock::time_point now) {
    if (now < at) return false;
    if (excuse_waits) at = limit_ends + processor_wait(pid);
    return now >= at;
  }
};

// Feeds the input and reads both outputs in the same loop: a child that fills
// its stdout or stderr pipe before it has read all of its input would
// otherwise wait for us while we wait for it. A null sink discards.
//
// Answers false when the deadline passed first; `input_error` receives the
// errno of a failed write to the child's input.
bool pump(Child& child, const std::string* input, std::string* out, std::string* err, Deadline* deadline = nullptr,
          int* input_error = nullptr) {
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
      const auto now = Clock::now();
      if (deadline->passed(now)) return false;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline->at - now);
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
std::optional<int> wait_until(pid_t pid, Deadline& deadline) {
  auto nap = std::chrono::microseconds(200);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) throw_os_error(errno);
    const auto now = Clock::now();
    if (deadline.passed(now)) return std::nullopt;
    std::this_thread::sleep_for(std::min<Clock::duration>(nap, deadline.at - now));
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

// Waits, until the deadline at most, for the child to end without collecting
// it: its id, and with it its group's, stays taken until the group is ended.
bool await_end(pid_t pid, Deadline* deadline) {
  auto nap = std::chrono::microseconds(200);
  for (;;) {
    siginfo_t info = {};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (deadline ? WNOHANG : 0)) == 0) {
      if (info.si_pid == pid) return true;
    } else if (errno != EINTR) {
      throw_os_error(errno);
    }
    if (!deadline) continue;
    const auto now = Clock::now();
    if (deadline->passed(now)) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(nap, deadline->at - now));
    nap = std::min(nap * 2, std::chrono::microseconds(20000));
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
  const Clock::time_point started = Clock::now();
  Child child = spawn(job);
  std::optional<Deadline> deadline;
  if (job.time_limit) deadline = Deadline{started + *job.time_limit, child.pid, job.excuse_processor_waits};
  Deadline* const limit = deadline ? &*deadline : nullptr;
  ProcessResult result;
  bool drained = false;
  try {
    drained = pump(child, job.input ? &*job.input : nullptr, &result.out, &result.err, limit, &result.input_error);
  } catch (...) {
    // Nobody is left to collect this child; stop it rather than leave it
    // blocked on a pipe we are about to close, and reap it.
    if (job.own_group) end_group(child.pid);
    kill_and_reap(child.pid, nullptr);
    throw;
  }
  std::optional<int> ended;
  if (job.own_group) {
    // What the child started goes with it, however the run ends.
    try {
      if (drained && await_end(child.pid, limit)) {
        end_group(child.pid);
        ended = wait_for(child.pid);
      }
    } catch (...) {
      end_group(child.pid);
      kill_and_reap(child.pid, nullptr);
      throw;
    }
    if (!ended) end_group(child.pid);
  } else if (drained) {
    ended = deadline ? wait_until(child.pid, *deadline) : std::optional<int>(wait_for(child.pid));
  }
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

void ignore_sigpipe() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace sk
