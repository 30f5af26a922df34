// The UI watchdog: a task that asks the UI thread for a sign of life (a posted "pong") every 2 s
// and reports a stall once when the last sign is older than the threshold, then once more when the
// thread answers again. It also counts as a stall top-level work (`OnTop`) that has waited longer
// than the threshold while the thread keeps answering from inside a nested loop.
//
// With a web view attached (`SetWebViewWatch`) it also notices a web view call that has not
// returned, and a browser process that hangs while the UI thread is stalled: it has that process
// ended and the web view rebuilt, once per stuck call.
//
// Threads: the task only posts functions and reads atomics; it never waits for the UI thread. The
// callbacks run on the task's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace win {

using BusyFunc = std::function<void(std::chrono::nanoseconds busy, const std::string& task)>;
using FreeFunc = std::function<void(std::chrono::nanoseconds stall)>;

// What the web view lends the watchdog; each slot may be empty.
struct WebViewWatch {
  std::function<bool()> BrowserHung;                       // asks the browser window, at most 2 s
  std::function<void(int pid)> EndBrowser;                 // ends the process tree, at most 5 s
  std::function<void(const std::string& reason)> Fail;     // on the UI thread: rebuild the web view
};
void SetWebViewWatch(WebViewWatch watch);

struct WatchdogTiming {
  std::chrono::nanoseconds Tick = std::chrono::seconds(2);       // how often the task wakes
  std::chrono::nanoseconds FreeBelow = std::chrono::seconds(3);  // a stall ends below this age
};

class WatchdogTask {
 public:
  WatchdogTask(std::chrono::nanoseconds threshold, BusyFunc onBusy, FreeFunc onFree, WatchdogTiming timing = {});
  ~WatchdogTask();  // stops the task
  WatchdogTask(const WatchdogTask&) = delete;
  WatchdogTask& operator=(const WatchdogTask&) = delete;

 private:
  void run();
  void tick();
  void checkStuckCall(int64_t now);
  void endHungBrowser();

  const int64_t threshold_;
  const BusyFunc onBusy_;
  const FreeFunc onFree_;
  const WatchdogTiming timing_;
  int64_t reportedCall_ = 0;  // task thread only
  int64_t busySince_ = 0;     // task thread only; 0 = no stall open
  std::mutex mu_;             // leaf lock: guards stop_
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// Starts the program's watchdog, which runs for the rest of the process. Once.
void Watchdog(std::chrono::nanoseconds threshold, BusyFunc onBusy, FreeFunc onFree);

}  // namespace win
