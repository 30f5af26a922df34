// The global speed limit: one token bucket shared by every connection of every download.
//
// The bucket fills at `rate` bytes per second and holds at most one second's worth. A worker
// calls `Wait` after each chunk it writes: the chunk's bytes are taken from the bucket, and when
// that leaves the bucket in debt the worker sleeps until its share of the debt is paid. The debt
// stays in the bucket, so however large the chunks and however many workers draw from it, the
// total averages the set rate. Waiting workers are served in the order they took their bytes.
//
// A wait is slept in slices of at most 2 s; after each slice the limiter is asked again, so a
// raised limit shortens the wait and switching the limit off (rate 0) ends it within 2 s. A
// cancelled token ends it at once.
//
// A limiter may have a parent: `Wait` then pays its own bucket first and the parent's after, so a
// download's own limit nests under the global one.
//
// A byte count sees bytes when they are read, the limiter only after: what the readers have taken
// and not yet paid for runs ahead of the limit. Readers therefore take at most `Quantum` bytes at a
// time while a limit is set, which keeps that lead steady and small however many connections read.
// The bite is set by the outermost limit of the chain: the readers of every download then take
// equal bites from the global bucket, whose queue serves each waiter in turn, so a download with a
// limit of its own gets as large a share of the global limit as one without.
//
// Threads: safe from any thread. With no limit, `Consume` and `Wait` read one atomic flag and
// take no lock. Otherwise they take the limiter's private lock (a leaf lock) for a few arithmetic
// steps; sleeping happens outside it. Nothing allocates.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "engine/context.h"

namespace engine {

class SpeedLimiter {
 public:
  using NowFn = std::function<Clock::time_point()>;
  // Sleeps for the duration; false when the token was cancelled first.
  using SleepFn = std::function<bool(std::stop_token, Duration)>;

  // No limit, an empty bucket. `now` and `sleep` are replaced only by tests that drive time.
  explicit SpeedLimiter(NowFn now = Clock::now, SleepFn sleep = sleepCtx);
  // No limit of its own yet; every wait also pays `parent`'s bucket.
  explicit SpeedLimiter(std::shared_ptr<SpeedLimiter> parent, NowFn now = Clock::now, SleepFn sleep = sleepCtx);
  SpeedLimiter(const SpeedLimiter&) = delete;
  SpeedLimiter& operator=(const SpeedLimiter&) = delete;

  // Sets the limit in bytes per second; 0 (or anything not a positive finite number) removes it.
  // The bucket keeps at most one second's worth at the new rate.
  void SetRate(double bytesPerSecond);

  // Takes n bytes from the bucket and answers how long to wait before going on (at most 2 s;
  // zero when there is no limit or the bucket covers them). The debt beyond 2 s stays in the
  // bucket and lengthens the waits that follow.
  Duration Consume(int64_t n);

  // Takes n bytes from the bucket and sleeps until they are paid for, the limit is switched off
  // or `token` is cancelled; then does the same with the parent's bucket.
  void Wait(std::stop_token token, int64_t n);

  // The most bytes a reader should take before its next `Wait`: 1/256 of a second at the outermost
  // limit along the chain (the parent's when it has one, else this limiter's), at least 256; 0 when
  // none has a limit. Reads atomics only.
  size_t Quantum() const;

 private:
  // A place in the queue of debtors: paid once `credit_` reaches `target`, void once the limit
  // has been switched off since it was taken (`epoch`).
  struct Ticket {
    uint64_t epoch = 0;
    double target = 0;
  };

  void waitOwn(std::stop_token token, int64_t n);

  // All four with mu_ held.
  Duration consumeLocked(int64_t n, Ticket* t);  // stores the ticket in *t when t is set
  void refill(Clock::time_point now);            // rate_ > 0
  Ticket take(int64_t n);                        // the bucket is up to date
  Duration owed(const Ticket& t) const;          // the bucket is up to date; at most one slice

  NowFn now_;
  SleepFn sleep_;
  const std::shared_ptr<SpeedLimiter> parent_;  // none for the global limiter
  std::atomic<bool> limited_{false};  // rate_ > 0; read without the lock on the fast path
  std::atomic<size_t> quantum_{0};    // this limiter's share of Quantum; 0 = no limit

  std::mutex mu_;           // leaf lock; guards the fields below
  double rate_ = 0;         // bytes per second; 0 = no limit
  double tokens_ = 0;       // bytes that may pass now; negative = debt
  double credit_ = 0;       // bytes ever added by refills; tickets count against it
  uint64_t epoch_ = 0;      // bumped each time the limit is switched off
  Clock::time_point last_;  // when tokens_ was last brought up to date
};

// The engine's limiter: no limit until SetRate.
std::shared_ptr<SpeedLimiter> NewSpeedLimiter();

}  // namespace engine
