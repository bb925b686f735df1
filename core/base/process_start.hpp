#pragma once
// Starting a child process, shared by the process files of core/base only
// (process.hpp is the way in).
#include <sys/types.h>

#include "core/base/fileio.hpp"
#include "core/base/process.hpp"

namespace sk {

struct Child {
  pid_t pid = -1;
  Fd in;   // our write end of the child's stdin, when input is given
  Fd out;  // our read ends of its stdout / stderr, when captured
  Fd err;
};

// Starts the job's program with its standard streams routed as the job asks,
// our ends non-blocking; a run in a group of its own has its group noted.
// Throws Failure with the system's text when nothing starts.
Child spawn(const ProcessSpec& job);

}  // namespace sk
