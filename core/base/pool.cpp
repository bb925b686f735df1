/*
 * Builds one shared arena on first call, even when threads race.
 */
#include "core/base/pool.hpp"

namespace sk {

tbb::task_arena& process_arena() {
  static tbb::task_arena arena;
  return arena;
}

}  // namespace sk
