// The UI thread: the one thread that owns every window and most desktop calls, its message loop,
// and the ways other threads get work done on it.
//
// `Init` makes the calling thread the UI thread; `Run` then runs its loop until `Quit`. Other
// threads queue functions with `Post` (never waits) or `Call` (waits for the function to finish).
// `OnTop` holds back work that must not run inside a callback: it runs only at the top of the
// loop, never while the UI thread is nested inside a dialog's loop, `PumpFor` or a callback that
// began with `nested()`. A posted function that itself posts sees its function run in the same
// pass; functions posted while the thread is nested run in the nested loop.
//
// Every queued function carries a name (the file, line and function that queued it) so that the
// watchdog can say what the UI thread was busy with.
//
// Threads: `Post`, `Call`, `Background` and `Quit` may be called from any thread; everything else
// here, and every hook below, runs on the UI thread. The queue's lock is held only to append or to
// take the whole queue, never while a queued function runs. The log and the trace are base/log.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string>

#include "base/error.h"

namespace win {

using Func = std::function<void()>;

// Sets up the shell on the calling thread, which becomes the UI thread: the desktop toolkit and
// the receiving end of messages from other copies started with the same `instanceKey` (see
// instances.h). An error when there is no display to open. A failure to listen for other copies
// is logged, not fatal.
base::Error Init(const std::string& instanceKey);

// The loop; returns after `Quit`.
void Run();

// Queues `fn` for the UI thread and wakes it; never waits.
void Post(Func fn, std::source_location where = std::source_location::current());

// Runs `fn` on the UI thread and returns when it has finished: at once on the UI thread itself,
// otherwise through the queue (no time-out). An exception thrown by `fn` is rethrown here, after
// the UI thread has let go of it.
void Call(Func fn, std::source_location where = std::source_location::current());

// Runs `fn` now when the UI thread is at the top of its loop, otherwise queues it for the next
// time the loop is back at the top (at the latest 30 ms later when nothing else wakes it).
// Called from another thread, it posts itself to the UI thread first.
void OnTop(Func fn, std::source_location where = std::source_location::current());

// True while the UI thread runs a function at the top of its loop, un-nested.
bool InTop();
// True on the UI thread.
bool OnUIThread();

// Runs `fn` on a new thread and returns at once.
void Background(Func fn);

// A nested loop on the UI thread for `d`: posted functions run, top-level ones wait.
void PumpFor(std::chrono::milliseconds d);

// Ends `Run` once the UI thread reaches the queued request.
void Quit();

// The nested guard. Code the toolkit calls back (signal handlers, dialog callbacks) starts with
// `auto undo = nested();` so that `OnTop` from there queues instead of running inside the
// callback; the guard restores the top-level state when it goes out of scope.
class NestedGuard {
 public:
  NestedGuard();
  ~NestedGuard();
  NestedGuard(const NestedGuard&) = delete;
  NestedGuard& operator=(const NestedGuard&) = delete;

 private:
  bool wasTop_;
};
[[nodiscard]] inline NestedGuard nested() { return {}; }

// A stopwatch for a slow call: the returned finisher logs "webview: <name> took <d>" when more
// than 500 ms passed, and traces "<name>: <d>" when `always` is set or more than 2 ms passed.
Func timed(std::string name, bool always);

// Hooks the application sets before `Run`; each is called on the UI thread and may be empty.
extern Func OnTrayClick;                               // the tray icon was clicked
extern std::function<void(const std::string&)> OnOpen;  // another copy handed over a link or "show"
extern Func OnQuitRequest;                             // another copy asks this one to quit
extern Func OnThemeChange;                             // the desktop's light/dark preference changed
extern Func OnShutdown;                                // a stop signal or the end of the desktop session
// The display went away: save what must be saved without a single call to windows, pickers or the
// tray (the window system is gone); the process ends when this returns.
extern Func OnDisplayLost;
extern Func OnRestart;                                 // the web view failed for good; restart the program

}  // namespace win
