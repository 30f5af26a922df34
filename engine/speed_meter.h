// How fast bytes arrive: one meter per running download and one for all downloads together.
//
// Workers count bytes with `Add` as chunks arrive; the manager's timer folds them into a smoothed
// speed with `Tick` every 500 ms. The speed is an exponential average with a 5 s time constant, so
// one burst or one slow interval moves it only a little, while a fresh meter reports its first
// measured interval at once instead of ramping up from zero.
//
// Threads: `Add` may be called from any thread and takes no lock (an atomic counter that `Tick`
// swaps out). `Tick`, `Speed`, `Stalled` and `Reset` take the meter's private lock, a leaf lock
// held only for a few arithmetic steps. A meter is neither copyable nor movable.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "engine/context.h"

namespace engine {

class SpeedMeter {
 public:
  SpeedMeter() = default;
  SpeedMeter(const SpeedMeter&) = delete;
  SpeedMeter& operator=(const SpeedMeter&) = delete;

  // Counts n more bytes.
  void Add(int64_t n) { pending_.fetch_add(n, std::memory_order_relaxed); }

  // Folds the bytes counted since the last tick into the smoothed speed. The first tick of a
  // fresh meter only records the time.
  void Tick(Clock::time_point now);

  // The smoothed speed in bytes per second.
  double Speed() const;

  // True when bytes arrived once but no tick has found new bytes for more than 5 s. A meter that
  // never received a byte is not stalled.
  bool Stalled(Clock::time_point now) const;

  // Back to the freshly made state.
  void Reset();

 private:
  std::atomic<int64_t> pending_{0};  // bytes added since the last tick; lock-free
  mutable std::mutex mu_;            // leaf lock; guards the fields below
  double smooth_ = 0;
  std::optional<Clock::time_point> lastData_;  // the last tick that found new bytes
  std::optional<Clock::time_point> lastTick_;
};

}  // namespace engine
