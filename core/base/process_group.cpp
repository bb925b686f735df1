// Ending a run's process group: the groups of the runs going on now, ended one
// by one as each run ends, or all at once as the app ends (by a stopping
// signal, too).
#include "core/base/process_group.hpp"

#include <signal.h>

#include <atomic>
#include <cstddef>

#include "core/base/process.hpp"

namespace sk {
namespace {

// The groups of the runs going on now, for end_all_groups. Plain slots of
// atomics, since a signal handler reads them; a run that finds none free
// still runs, with only its own end (and on Linux its parent-death signal) to
// stop it.
constexpr std::size_t kGroupSlots = 1024;
std::atomic<pid_t> g_groups[kGroupSlots];

void forget_group(pid_t group) {
  for (auto& slot : g_groups) {
    pid_t held = group;
    if (slot.compare_exchange_strong(held, 0)) return;
  }
}

}  // namespace

void note_group(pid_t group) {
  for (auto& slot : g_groups) {
    pid_t free = 0;
    if (slot.compare_exchange_strong(free, group)) return;
  }
}

void end_group(pid_t group) {
  ::kill(-group, SIGKILL);
  forget_group(group);
}

void end_all_groups() noexcept {
  for (auto& slot : g_groups) {
    const pid_t group = slot.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
}

namespace {

extern "C" void end_groups_then_die(int sig) {
  end_all_groups();
  // The signal's own action now: it is delivered once this handler returns.
  struct sigaction by_default = {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  ::sigaction(sig, &by_default, nullptr);
  ::raise(sig);
}

}  // namespace

void end_groups_on_termination_signals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    struct sigaction now;
    if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction ending = {};
    ending.sa_handler = end_groups_then_die;
    sigemptyset(&ending.sa_mask);
    ::sigaction(sig, &ending, nullptr);
  }
}

}  // namespace sk
