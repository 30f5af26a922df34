#include "engine/speed_limiter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace engine {

namespace {

constexpr double kMaxSliceMs = 2000;
constexpr double kQuantumsPerSecond = 256;
constexpr double kMinQuantum = 256;      // bytes; smaller reads would cost more than they smooth
constexpr double kMaxQuantum = 1 << 30;  // bytes; far above any read, keeps the cast defined

size_t quantumFor(double rate) {
  if (rate <= 0) return 0;
  return static_cast<size_t>(std::clamp(rate / kQuantumsPerSecond, kMinQuantum, kMaxQuantum));
}

}  // namespace

SpeedLimiter::SpeedLimiter(NowFn now, SleepFn sleep)
    : now_(std::move(now)), sleep_(std::move(sleep)), last_(now_()) {}

SpeedLimiter::SpeedLimiter(std::shared_ptr<SpeedLimiter> parent, NowFn now, SleepFn sleep)
    : now_(std::move(now)), sleep_(std::move(sleep)), parent_(std::move(parent)), last_(now_()) {}

std::shared_ptr<SpeedLimiter> NewSpeedLimiter() { return std::make_shared<SpeedLimiter>(); }

void SpeedLimiter::SetRate(double bytesPerSecond) {
  const double rate = std::isfinite(bytesPerSecond) && bytesPerSecond > 0 ? bytesPerSecond : 0;
  std::lock_guard lock(mu_);
  const Clock::time_point now = now_();
  // Credit the time that passed at the old rate before it changes.
  if (rate_ > 0) refill(now);
  if (rate_ > 0 && rate == 0) {
    // Switching the limit off releases every waiter; their debt goes with them, so a limit
    // switched on later starts from an empty bucket instead of paying for old bytes.
    ++epoch_;
    tokens_ = 0;
  }
  rate_ = rate;
  tokens_ = std::min(tokens_, rate_);
  last_ = now;
  limited_.store(rate_ > 0, std::memory_order_relaxed);
  quantum_.store(quantumFor(rate_), std::memory_order_relaxed);
}

size_t SpeedLimiter::Quantum() const {
  const size_t above = parent_ ? parent_->Quantum() : 0;
  return above != 0 ? above : quantum_.load(std::memory_order_relaxed);
}

Duration SpeedLimiter::Consume(int64_t n) {
  if (!limited_.load(std::memory_order_relaxed)) return Duration::zero();
  std::lock_guard lock(mu_);
  return consumeLocked(n, nullptr);
}

void SpeedLimiter::Wait(std::stop_token token, int64_t n) {
  waitOwn(token, n);
  if (parent_ && !token.stop_requested()) parent_->Wait(token, n);
}

void SpeedLimiter::waitOwn(std::stop_token token, int64_t n) {
  if (!limited_.load(std::memory_order_relaxed)) return;
  Ticket ticket;
  Duration d;
  {
    std::lock_guard lock(mu_);
    d = consumeLocked(n, &ticket);
  }
  while (d > Duration::zero()) {
    if (!sleep_(token, d)) return;
    std::lock_guard lock(mu_);
    if (rate_ > 0) refill(now_());
    d = owed(ticket);
  }
}

Duration SpeedLimiter::consumeLocked(int64_t n, Ticket* t) {
  if (rate_ == 0) return Duration::zero();
  refill(now_());
  const Ticket ticket = take(n);
  if (t != nullptr) *t = ticket;
  return owed(ticket);
}

void SpeedLimiter::refill(Clock::time_point now) {
  if (now <= last_) return;
  const double dt = std::chrono::duration<double>(now - last_).count();
  const double add = std::min(rate_ - tokens_, dt * rate_);  // the bucket holds one second
  if (add > 0) {
    tokens_ += add;
    credit_ += add;
  }
  last_ = now;
}

SpeedLimiter::Ticket SpeedLimiter::take(int64_t n) {
  tokens_ -= static_cast<double>(n);
  // The whole debt, this take included, is paid once that much more credit has come in.
  return Ticket{epoch_, credit_ + std::max(0.0, -tokens_)};
}

Duration SpeedLimiter::owed(const Ticket& t) const {
  if (rate_ == 0 || t.epoch != epoch_) return Duration::zero();
  const double bytes = t.target - credit_;
  if (bytes <= 0) return Duration::zero();
  const double ms = std::min(std::ceil(bytes / rate_ * 1000), kMaxSliceMs);
  return milliseconds(static_cast<int64_t>(ms));
}

}  // namespace engine
