// Times a request to the headless driver the way a person waits for it: from the
// start of the process to the moment its first answer line is out, and then to
// its exit, with its CPU time and peak memory.
//   sweepkin-answer-timer REQUESTS OUT [WATCHED] -- PROGRAM [ARGS...]
// Runs PROGRAM with REQUESTS as its standard input, copies its standard output to
// OUT and prints "answer_s A exit_s E cpu_s C peak_kib M watched_at_answer W":
// W is the size of the file WATCHED at the moment the answer came (-1 when it
// did not exist then), so a caller can tell whether it was complete by then.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  int dashes = 3;
  while (dashes < argc && std::strcmp(argv[dashes], "--") != 0) ++dashes;
  if (dashes + 1 >= argc || dashes > 4) {
    std::fprintf(stderr, "usage: sweepkin-answer-timer REQUESTS OUT [WATCHED] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  const char* watched = dashes == 4 ? argv[3] : nullptr;
  long long watched_size = -1;
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int pipe_fds[2];
  if (in < 0 || out < 0 || ::pipe(pipe_fds) != 0) {
    std::perror("sweepkin-answer-timer");
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::execvp(argv[dashes + 1], argv + dashes + 1);
    _exit(127);
  }
  ::close(pipe_fds[1]);
  double answer_s = -1;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    if (answer_s < 0 && std::memchr(buf, '\n', static_cast<size_t>(n)) != nullptr) {
      answer_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      struct stat st {};
      if (watched != nullptr && ::stat(watched, &st) == 0) watched_size = static_cast<long long>(st.st_size);
    }
    if (::write(out, buf, static_cast<size_t>(n)) != n) return 1;
  }
  int status = 0;
  struct rusage use {};
  ::wait4(pid, &status, 0, &use);
  const double exit_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                     static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
  std::printf("answer_s %.4f exit_s %.4f cpu_s %.3f peak_kib %ld watched_at_answer %lld\n", answer_s, exit_s, cpu,
              use.ru_maxrss, watched_size);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
