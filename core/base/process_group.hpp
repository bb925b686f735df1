#pragma once
// The process groups of the runs going on now, shared by the process files of
// core/base only (process.hpp is the way in).
#include <sys/types.h>

namespace sk {

// Notes a run's group for end_all_groups.
void note_group(pid_t group);
// Kills everything in the run's group. Called while the leader is not yet
// collected, so the group's id cannot have passed to anyone else.
void end_group(pid_t group);

}  // namespace sk
