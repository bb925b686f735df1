#pragma once
// The process-wide work-stealing pool.
#include <oneapi/tbb/task_arena.h>

namespace sk {

// The process-wide work-stealing pool, shared by the drill-down walk, the
// duplicate finder and any other parallel work that should not get a pool of
// its own.
tbb::task_arena& process_arena();

}  // namespace sk
