#pragma once
// Fault-injection seam for the clean-up code. Every side effect that moves or
// records a person's files is bracketed by crash_point() calls. When the
// environment variable SWEEPKIN_TEST_CRASH_AT holds a number N, the N-th call in
// the process kills it on the spot with SIGKILL, so tests can prove that a fresh
// process recovers from a stop at any step. Without the variable a call costs one
// relaxed atomic load.

namespace sk {

// `label` names the step (it is written to standard error when the process is
// killed there, to tell a failing test where it stopped).
void crash_point(const char* label);

}  // namespace sk
