// Tasks for page requests: every function given to `Go` starts at once on a thread of its own —
// none waits behind another, however long a handler takes (a probe, a folder picker) — but a
// thread that has finished waits 30 s for the next function before it ends, so a burst of small
// requests does not start a thread each.
//
// Threads: `Go` may be called from any thread. The lock guards the queue and the counts only; it is
// never held while a function runs. The pool lives as long as the process.
#pragma once

#include <functional>

namespace app {

void goTask(std::function<void()> fn);

}  // namespace app
