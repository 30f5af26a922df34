// Cancellation tokens, tasks, wait groups, timers and a cancellable sleep.
//
// A cancellation token is a `std::stop_token`. `CancelScope` makes a child token that is cancelled
// when its parent is, or on its own through `Cancel()`; cancelling a child never touches the parent.
// Every download run owns a scope; pausing cancels it, which ends its requests, retry waits and
// limiter waits at once.
//
// `TimerService` runs every timer of the process on one thread. Timer callbacks run on that thread
// and must be short (set a flag, cancel a token, post work elsewhere).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace engine {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A child cancellation token. Neither copyable nor movable (it holds a stop_callback);
// keep it in a unique_ptr when it must travel.
class CancelScope {
 public:
  explicit CancelScope(std::stop_token parent = {});
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

  std::stop_token Token() const { return source_.get_token(); }
  void Cancel() { source_.request_stop(); }
  bool Cancelled() const { return source_.stop_requested(); }

 private:
  struct Forward {
    std::stop_source target;
    void operator()() { target.request_stop(); }
  };
  std::stop_source source_;
  std::optional<std::stop_callback<Forward>> link_;
};

// The wall clock as Unix milliseconds (the times stored in records).
int64_t UnixMillis();

// Waits for `d`; true when the time passed, false as soon as `token` is cancelled.
bool sleepCtx(std::stop_token token, Duration d);

// Starts `fn` on a task of its own (a detached thread). Whoever starts a task that outlives the
// caller must track it with a WaitGroup.
void Go(std::function<void()> fn);

// Counts running tasks; Wait blocks until the count is back to zero.
class WaitGroup {
 public:
  void Add(int n = 1);
  void Done();
  void Wait();
  // Waits at most `d`; true when the count reached zero.
  bool WaitFor(Duration d);

 private:
  std::mutex mu_;  // leaf lock
  std::condition_variable cv_;
  int64_t count_ = 0;
};

// One-shot timers on a single service thread.
class Timer {
 public:
  struct State;
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Re-arms the timer to fire `d` from now (also after it fired). True when it was pending.
  bool Reset(Duration d);
  // Stops the timer. True when this stopped a pending run.
  bool Stop();

 private:
  std::shared_ptr<State> state_;
};
using TimerPtr = std::shared_ptr<Timer>;

// Runs `fn` once after `d` on the timer thread, unless the timer is stopped first.
TimerPtr AfterFunc(Duration d, std::function<void()> fn);

}  // namespace engine
