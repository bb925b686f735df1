#pragma once
// Fault-injection seams for the clean-up code. Every side effect that moves or
// records a person's files is bracketed by crash_point() calls. When the
// environment variable SWEEPKIN_TEST_CRASH_AT holds a number N, the N-th call in
// the process kills it on the spot with SIGKILL, so tests can prove that a fresh
// process recovers from a stop at any step; with SWEEPKIN_TEST_FULL_AT=N and
// SWEEPKIN_TEST_FULL_FILE the N-th call fills that file's disk instead, and the
// process goes on. A pause_point() holds the thread that
// reaches it while a test, in the same process, changes the files under it, so a
// race the code must survive is met at a fixed step instead of by chance. Without
// the variable or a pause set, either call costs one relaxed atomic load. Both
// exist only in builds made with SWEEPKIN_TEST_HOOKS (the tests' builds); in
// the installed program they do nothing and no variable is read.

#include <string>

namespace sk {

// `label` names the step (it is written to standard error when the process is
// killed there, to tell a failing test where it stopped).
void crash_point(const char* label);

// Waits here while a PauseAt of this label, set by a test, holds the step.
void pause_point(const char* label);

// Set by a test: the first thread to reach pause_point(label) while this lives
// waits there until release() (or the end of this object's life).
class PauseAt {
 public:
  explicit PauseAt(std::string label);
  ~PauseAt();
  PauseAt(const PauseAt&) = delete;
  PauseAt& operator=(const PauseAt&) = delete;

  // Waits until a thread stands at the step and answers true; answers false
  // once ended() was called without one having come there.
  bool reached();
  // Tells reached() that the work that was to come here is over.
  void ended();
  // Lets the waiting thread (and every later one) go on.
  void release();
};

}  // namespace sk
