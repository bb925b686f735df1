#pragma once
// How the C library's allocator is set up for the whole process, once, as the
// program starts.

namespace sk {

// The allocator grows its heaps in steps of 4 MiB and asks the kernel to back
// them with huge pages: an analysis fills tens of megabytes of fresh memory in
// small pieces, and a fault on each fresh 4 KiB page cost about a third of its
// processor time. The C library reads these settings only as a program starts,
// so the program is started again in place (same process, same arguments) with
// them in its environment, once; the second start puts the environment back as
// it was given, so the children it starts later see that one. Does nothing
// where it cannot be done (another system or C library, no /proc), and the
// program then runs on as it is. Call it first in main, before any thread.
void start_with_tuned_allocator(int argc, char** argv);

// The settings as the environment carries them (GLIBC_TUNABLES), before the
// person's own, which come after them and so win.
extern const char* const kAllocatorTunables;

}  // namespace sk
