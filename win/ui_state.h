// The UI thread's shared state, inside the shell only: what the portable queue (queue.cpp), the
// watchdog and the toolkit backend (gtk/loop.cpp) read and write. Not for the application.
//
// The queue lock is a leaf: it guards `queue` only and is never held while a function runs.
// `topQueue` and `inTop` are touched on the UI thread only. The rest are atomics (or a text
// replaced under its own leaf lock) that the watchdog reads without stopping the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "win/ui.h"

namespace win::detail {

// A queued function and where it was queued (its name in reports, made only when one is due).
struct Queued {
  Func fn;
  std::source_location where;
};

// A text that one thread replaces while another reads it.
class SharedText {
 public:
  void Set(std::string s) {
    std::lock_guard lock(mu_);
    text_ = std::move(s);
  }
  std::string Get() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;  // leaf lock: guards text_
  std::string text_;
};

// The queued function running now, if any; replaced around every function, read by the watchdog.
class CurrentTask {
 public:
  void Set(const std::source_location* where) {
    std::lock_guard lock(mu_);
    running_ = where != nullptr;
    if (where) where_ = *where;
  }
  // Its name, or "" between functions.
  std::string Name() const;

 private:
  mutable std::mutex mu_;  // leaf lock: guards running_ and where_
  bool running_ = false;
  std::source_location where_;
};

// Unix time in nanoseconds (what the watchdog compares).
int64_t nowNanos();

struct UIState {
  std::atomic<std::thread::id> uiThread{};
  std::mutex queueMu;  // leaf lock: guards queue only
  std::vector<Queued> queue;
  std::vector<Queued> topQueue;  // UI thread only
  bool inTop = false;            // UI thread only
  std::atomic<int32_t> topPending{0};
  std::atomic<int64_t> topAt{0};
  std::atomic<int64_t> lastPong{0};
  CurrentTask currentTask;
  // Filled by the web view: the call under way on the UI thread, the view's generation and the
  // browser process.
  SharedText webCallName;
  std::atomic<int64_t> webCallAt{0};
  std::atomic<int32_t> engineGeneration{0};
  std::atomic<int32_t> browserPid{0};
};
UIState& state();

bool onUIThread();
std::string nameOf(const std::source_location& where);

// The two halves of the top of the loop, called by the backend.
void drain();   // runs every posted function, taking the queue whole each pass
void runTop();  // drain, then the top queue, until both are empty

// What the backend provides to the portable queue.
void backendWake();          // one wake-up of the loop per post
void backendArmTopTimer();   // (re)starts the 30 ms top timer
void backendKillTopTimer();  // stops it
void backendQuit();          // makes Run return once the loop is back at the top

}  // namespace win::detail
