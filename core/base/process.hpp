#pragma once
// The one way this program starts another: an argument list, never a shell.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace sk {

struct ProcessSpec {
  // A path containing '/', or a bare name searched on PATH.
  std::string program;
  // Arguments after the program name (argv[1..]).
  std::vector<std::string> args;
  // Bytes written to the child's standard input; without them stdin is /dev/null.
  std::optional<std::string> input;
  // Working folder of the child; empty keeps ours.
  std::string cwd;
  // Whether standard output / error are captured (true) or sent to /dev/null.
  bool capture_out = true;
  bool capture_err = true;
  // The child's whole environment as NAME=value texts; without it the child
  // inherits ours.
  std::optional<std::vector<std::string>> env;
  // run_process only: when set, a child still running after this long is
  // killed and reaped, and the result says it timed out. Unset waits forever.
  std::optional<std::chrono::milliseconds> time_limit;
  // run_process only, with a time limit: the time the child spends ready to
  // run but waiting for a processor does not count, so a loaded machine slows
  // the child without stopping it; its own work and its other waits (on a
  // disk, say) do count. Linux only; elsewhere the limit counts all the time.
  bool excuse_processor_waits = false;
  // run_process only: the child leads a process group of its own, and
  // everything in that group (what the child started, too) is killed when the
  // run ends in any way and by end_all_groups. On Linux the child is also
  // killed when the thread that started it ends, so a killed app leaves it not
  // running.
  bool own_group = false;
};

// A job whose standard input is /dev/null and whose outputs are discarded:
// for helpers that have nothing to read from us and whose printing must not
// land in our own output (the headless driver answers on standard output).
ProcessSpec discarding_output(std::string program, std::vector<std::string> args);

struct ProcessResult {
  bool exited = false;  // ended through exit(); false when killed by a signal
  int code = -1;        // exit status when exited
  int signal = 0;       // the signal that ended it otherwise
  std::string out;
  std::string err;
  // The errno of a failed write to the child's standard input (EPIPE when it
  // stopped reading); 0 when all the input went in. The rest was dropped.
  int input_error = 0;
  // The time limit ran out: the child was killed (signal is SIGKILL) and the
  // output holds what came before.
  bool timed_out = false;
  bool success() const { return exited && code == 0 && !timed_out; }
};

// Starts the program, feeds its input while reading both outputs, and waits for it.
// Throws Failure with the operating-system error text when it cannot be started
// (a missing program gives "No such file or directory (os error 2)").
ProcessResult run_process(const ProcessSpec& job);

// Starts the program without waiting for it; its exit is still collected so no
// zombie is left. Output is discarded unless asked otherwise (captured output is
// read and dropped). Throws Failure like run_process when it cannot be started.
void start_process(const ProcessSpec& job);

// Finds a program name on PATH as execvp would (a name containing "/" is checked
// as given); empty when absent.
std::string find_on_path(const std::string& name);

// Makes the process ignore SIGPIPE; children started here get it back at default.
void ignore_sigpipe();

// Kills every process group of a run still going (own_group). Safe to call
// from a signal handler; for the moment the app ends.
void end_all_groups() noexcept;

// Makes SIGTERM, SIGINT, SIGHUP and SIGQUIT end the groups first, then the
// process as the signal would have. A signal we were started ignoring stays
// ignored.
void end_groups_on_termination_signals();

}  // namespace sk
