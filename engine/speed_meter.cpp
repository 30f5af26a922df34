/*
 * Drains the byte counter at each tick into a smoothed speed and a last-data time, which the speed
 * and stall queries then read under the same lock.
 */
#include "engine/speed_meter.h"

#include <cmath>

namespace engine {

namespace {

constexpr double kTimeConstantSec = 5;
constexpr Duration kStallAfter = seconds(5);

}  // namespace

void SpeedMeter::Tick(Clock::time_point now) {
  std::lock_guard lock(mu_);
  const int64_t pending = pending_.exchange(0, std::memory_order_relaxed);
  if (pending > 0) lastData_ = now;
  if (lastTick_) {
    const double dt = std::chrono::duration<double>(now - *lastTick_).count();
    if (dt > 0) {
      const double inst = static_cast<double>(pending) / dt;
      if (smooth_ == 0) {
        smooth_ = inst;  // the first sample, or the first after a full stop, counts in full
      } else {
        // The weight follows the real interval: after 0.5 s it is 1 - e^-0.1, about 0.095, so a
        // speed of 1000 moves to about 1095 when the interval measured 2000.
        smooth_ += (1 - std::exp(-dt / kTimeConstantSec)) * (inst - smooth_);
      }
    }
  }
  lastTick_ = now;
}

double SpeedMeter::Speed() const {
  std::lock_guard lock(mu_);
  return smooth_;
}

bool SpeedMeter::Stalled(Clock::time_point now) const {
  std::lock_guard lock(mu_);
  return lastData_ && now - *lastData_ > kStallAfter;
}

void SpeedMeter::Reset() {
  std::lock_guard lock(mu_);
  pending_.store(0, std::memory_order_relaxed);
  smooth_ = 0;
  lastData_.reset();
  lastTick_.reset();
}

}  // namespace engine
