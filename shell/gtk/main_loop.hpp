#pragma once
// Work handed to the thread of the default GLib main loop, where every call
// into GTK, WebKit and JavaScriptCore must be made.
#include <functional>

namespace sk::shell {

// Runs `task` on the thread that runs the default main context: at once when
// the caller is that thread, else from that loop when it next runs, never on
// the calling thread (not even while no loop runs, as before the window opens
// and after it closes). A task still waiting when the loop has ended is
// dropped unrun.
void run_on_main_loop(std::function<void()> task);

}  // namespace sk::shell
