#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/speed_limiter.h"
#include "engine/speed_meter.h"

namespace engine {
namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

Clock::time_point at(int64_t ms) { return Clock::time_point{} + milliseconds(ms); }

// ---- SpeedMeter ----

struct Tick {
  int64_t ms;     // when the tick runs
  int64_t bytes;  // added since the previous tick
};

// Ticks every 500 ms from `fromMs` through `toMs` with no new bytes.
std::vector<Tick> idle(int64_t fromMs, int64_t toMs) {
  std::vector<Tick> ticks;
  for (int64_t ms = fromMs; ms <= toMs; ms += 500) ticks.push_back({ms, 0});
  return ticks;
}

std::vector<Tick> operator+(std::vector<Tick> a, const std::vector<Tick>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void run(SpeedMeter& m, const std::vector<Tick>& ticks) {
  for (const Tick& t : ticks) {
    m.Add(t.bytes);
    m.Tick(at(t.ms));
  }
}

TEST(SpeedMeterTest, SmoothedSpeed) {
  const double w500 = 1 - std::exp(-0.1);  // the weight of a 500 ms sample, about 0.0952
  struct Case {
    std::string name;
    std::vector<Tick> ticks;
    double want;
  } cases[] = {
      {"the first tick only records the time", {{0, MiB}}, 0},
      {"the first interval counts in full", {{0, 0}, {500, MiB}}, 2 * MiB},
      {"a new sample weighs about 0.0952 at 500 ms",
       {{0, 0}, {500, MiB}, {1000, 2 * MiB}},
       2 * MiB + w500 * (4 * MiB - 2 * MiB)},
      {"a longer interval weighs more", {{0, 0}, {500, MiB}, {1500, 0}}, 2 * MiB * std::exp(-0.2)},
      {"five idle seconds leave about 37 %",
       std::vector<Tick>{{0, 0}, {500, MiB}} + idle(1000, 5500), 2 * MiB * std::exp(-1.0)},
      {"after a full stop the next sample counts in full",
       {{0, 0}, {500, 0}, {1000, MiB}},
       2 * MiB},
  };
  for (const Case& c : cases) {
    SpeedMeter m;
    run(m, c.ticks);
    EXPECT_NEAR(m.Speed(), c.want, 1) << c.name;
  }
  EXPECT_NEAR(w500, 0.0952, 1e-4);
}

TEST(SpeedMeterTest, Stalled) {
  const std::vector<Tick> dataUntil500 =
      std::vector<Tick>{{0, 0}, {500, 64 * KiB}} + idle(1000, 6000);
  struct Case {
    std::string name;
    std::vector<Tick> ticks;
    int64_t nowMs;
    bool want;
  } cases[] = {
      {"never received a byte", idle(0, 60000), 60000, false},
      {"exactly 5 s since the last data", dataUntil500, 5500, false},
      {"just over 5 s since the last data", dataUntil500, 5501, true},
      {"data keeps arriving", {{0, 0}, {500, KiB}, {1000, KiB}, {5500, KiB}}, 10000, false},
  };
  for (const Case& c : cases) {
    SpeedMeter m;
    run(m, c.ticks);
    EXPECT_EQ(m.Stalled(at(c.nowMs)), c.want) << c.name;
  }
}

TEST(SpeedMeterTest, ResetForgetsEverything) {
  SpeedMeter m;
  run(m, {{0, 0}, {500, MiB}});
  m.Add(MiB);  // counted before the reset, so never folded in
  m.Reset();
  EXPECT_EQ(m.Speed(), 0);
  EXPECT_FALSE(m.Stalled(at(60000)));

  m.Tick(at(10000));  // a fresh meter again: this tick only records the time
  EXPECT_EQ(m.Speed(), 0);
  run(m, {{10500, 512 * KiB}});
  EXPECT_NEAR(m.Speed(), MiB, 1);
}

// ---- SpeedLimiter ----

// A clock that moves only when told to; counts how often it is read.
struct FakeClock {
  Clock::time_point now = at(0);
  int reads = 0;
  SpeedLimiter::NowFn fn() {
    return [this] {
      ++reads;
      return now;
    };
  }
};

constexpr double kKeep = -1;  // a step that leaves the rate as it is

TEST(SpeedLimiterTest, Consume) {
  struct Step {
    int64_t advanceMs;
    double rate;  // set before consuming, unless kKeep
    int64_t n;
    int64_t wantMs;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  } cases[] = {
      {"no limit: nothing is counted", {{0, kKeep, 100 * MiB, 0}, {0, kKeep, 100 * MiB, 0}}},
      {"a fresh limit starts with an empty bucket", {{5000, 1024, 512, 500}}},
      {"the bucket holds one second's worth",
       {{0, 1000, 0, 0}, {10000, kKeep, 1000, 0}, {0, kKeep, 1, 1}}},
      {"debt beyond 2 s waits 2 s and stays in the bucket",
       {{0, 1024, 64 * KiB, 2000},
        {2000, kKeep, KiB, 2000},  // 63 KiB still owed
        {60000, kKeep, 0, 2000},   // 3 KiB still owed
        {2000, kKeep, 0, 1000},
        {1000, kKeep, 0, 0}}},
      {"a lower rate caps the stored tokens",
       {{0, 100000, 0, 0}, {1000, kKeep, 0, 0}, {0, 10000, 10000, 0}, {0, kKeep, 1000, 100}}},
      {"a raised rate pays the debt faster", {{0, 1024, 4 * KiB, 2000}, {1000, 4096, 0, 750}}},
      {"rate 0 lets everything pass at once", {{0, 1024, 64 * KiB, 2000}, {0, 0, 64 * KiB, 0}}},
      {"a limit switched on again does not pay old debt",
       {{0, 1024, 64 * KiB, 2000}, {0, 0, 0, 0}, {0, 1024, 512, 500}}},
      {"a rate that is not a positive number is no limit",
       {{0, NAN, MiB, 0}, {0, INFINITY, MiB, 0}, {0, -5, MiB, 0}}},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    SpeedLimiter l(clock.fn());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      clock.now += milliseconds(s.advanceMs);
      if (s.rate != kKeep) l.SetRate(s.rate);
      EXPECT_EQ(l.Consume(s.n), milliseconds(s.wantMs)) << c.name << ", step " << i;
    }
  }
}

TEST(SpeedLimiterTest, NoLimitTakesNoTimeAndNoClock) {
  FakeClock clock;
  int sleeps = 0;
  SpeedLimiter l(clock.fn(), [&](std::stop_token, Duration) {
    ++sleeps;
    return true;
  });
  l.SetRate(1024);
  l.SetRate(0);
  const int reads = clock.reads;
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(l.Consume(64 * KiB), Duration::zero());
    l.Wait({}, 64 * KiB);
  }
  EXPECT_EQ(clock.reads, reads);
  EXPECT_EQ(sleeps, 0);
}

// Wait on one thread with a sleeper that moves the fake clock and records each slice.
TEST(SpeedLimiterTest, WaitSleepsUntilTheDebtIsPaid) {
  struct Case {
    std::string name;
    std::function<void(SpeedLimiter&, std::stop_source&)> afterFirstSlice;
    std::vector<int64_t> wantSlicesMs;
  } cases[] = {
      {"a 64 KiB chunk at 1 KiB/s is paid in 2 s slices", nullptr, std::vector<int64_t>(32, 2000)},
      {"switching the limit off ends the wait",
       [](SpeedLimiter& l, std::stop_source&) { l.SetRate(0); },
       {2000}},
      {"a raised limit shortens the wait",
       [](SpeedLimiter& l, std::stop_source&) { l.SetRate(32 * KiB); },
       {2000, 1938}},  // 62 KiB left at 32 KiB/s
      {"a cancelled token ends the wait",
       [](SpeedLimiter&, std::stop_source& s) { s.request_stop(); },
       {2000}},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    std::vector<int64_t> slices;
    std::stop_source stop;
    SpeedLimiter* self = nullptr;
    SpeedLimiter l(clock.fn(), [&](std::stop_token token, Duration d) {
      if (token.stop_requested()) return false;
      slices.push_back(std::chrono::duration_cast<milliseconds>(d).count());
      clock.now += d;
      if (slices.size() == 1 && c.afterFirstSlice) c.afterFirstSlice(*self, stop);
      return true;
    });
    self = &l;
    l.SetRate(KiB);
    l.Wait(stop.get_token(), 64 * KiB);
    EXPECT_EQ(slices, c.wantSlicesMs) << c.name;
  }
}

// Time for several threads at once: the clock stands still while any consumer runs and jumps to
// the earliest wake-up once all of them sleep.
class VirtualTime {
 public:
  explicit VirtualTime(int consumers) : awake_(consumers) {}

  Clock::time_point Now() {
    std::lock_guard lock(mu_);
    return now_;
  }

  bool Sleep(Duration d) {
    std::unique_lock lock(mu_);
    const Clock::time_point until = now_ + d;
    const auto it = wakeups_.insert(until);
    --awake_;
    advance();
    cv_.wait(lock, [&] { return now_ >= until; });
    wakeups_.erase(it);
    ++awake_;
    return true;
  }

  // A consumer that has finished.
  void Leave() {
    std::lock_guard lock(mu_);
    --awake_;
    advance();
  }

 private:
  void advance() {
    if (awake_ == 0 && !wakeups_.empty() && *wakeups_.begin() > now_) {
      now_ = *wakeups_.begin();
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point now_ = at(0);
  std::multiset<Clock::time_point> wakeups_;
  int awake_;
};

TEST(SpeedLimiterTest, ConsumersShareTheRate) {
  constexpr int64_t kChunk = 64 * KiB;
  constexpr int64_t kSeconds = 60;
  struct Case {
    int consumers;
    double rate;
  } cases[] = {
      {2, 100 * KiB},  // the 2 s cap never binds
      {2, 16 * KiB},   // each chunk owes more than 2 s
      {32, 256 * KiB},
  };
  for (const Case& c : cases) {
    VirtualTime time(c.consumers);
    SpeedLimiter l([&] { return time.Now(); },
                   [&](std::stop_token, Duration d) { return time.Sleep(d); });
    l.SetRate(c.rate);
    std::vector<int64_t> passed(c.consumers, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < c.consumers; ++i) {
      threads.emplace_back([&, i] {
        for (;;) {
          l.Wait({}, kChunk);
          if (time.Now() > at(kSeconds * 1000)) break;
          passed[i] += kChunk;
        }
        time.Leave();
      });
    }
    for (std::thread& t : threads) t.join();

    int64_t total = 0;
    for (int64_t p : passed) total += p;
    const std::string name =
        std::to_string(c.consumers) + " consumers at " + std::to_string(c.rate);
    EXPECT_NEAR(static_cast<double>(total), c.rate * kSeconds, kChunk) << name;
    const auto [fewest, most] = std::minmax_element(passed.begin(), passed.end());
    EXPECT_LE(*most - *fewest, kChunk) << name;  // served in turn
  }
}

TEST(SpeedLimiterTest, CancelledTokenEndsWaitAtOnce) {
  const std::shared_ptr<SpeedLimiter> l = NewSpeedLimiter();
  l->SetRate(1);  // 1 MiB at 1 B/s: without the token this would never end
  std::stop_source stop;
  const Clock::time_point start = Clock::now();
  std::thread waiter([&] { l->Wait(stop.get_token(), MiB); });
  std::this_thread::sleep_for(milliseconds(50));
  stop.request_stop();
  waiter.join();
  EXPECT_LT(Clock::now() - start, seconds(1));
}

// A download's own limiter pays its own bucket, then the global one: the slower of the two rules.
TEST(SpeedLimiterTest, NestedLimiterPaysBothBuckets) {
  struct Case {
    std::string name;
    double own, global;
    int64_t wantMs;  // slept for 4 KiB
  } cases[] = {
      {"neither limited", 0, 0, 0},
      {"only the global limit", 0, 1024, 4000},
      {"only its own limit", 2048, 0, 2000},
      // The global bucket fills while its own is paid, so the slower rule alone sets the time.
      {"both: its own is lower", 1024, 4096, 4000},
      {"both: the global is lower", 4096, 1024, 4000},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    int64_t slept = 0;
    auto sleep = [&](std::stop_token, Duration d) {
      slept += std::chrono::duration_cast<milliseconds>(d).count();
      clock.now += d;
      return true;
    };
    auto global = std::make_shared<SpeedLimiter>(clock.fn(), sleep);
    SpeedLimiter own(global, clock.fn(), sleep);
    global->SetRate(c.global);
    own.SetRate(c.own);
    own.Wait({}, 4 * KiB);
    EXPECT_EQ(slept, c.wantMs) << c.name;
  }
}

// Readers take at most 1/256 s of the outermost limit along the chain at once: the bytes counted
// before the limiter has paid for them stay a small share of a second, and every download under the
// global limit takes the same bites from it, so each gets its share of the global queue.
TEST(SpeedLimiterTest, QuantumFollowsTheOutermostLimit) {
  struct Case {
    std::string name;
    double own, global;
    size_t want;
  } cases[] = {
      {"no limit anywhere", 0, 0, 0},
      {"only the global limit", 0, MiB, 4 * KiB},
      {"only its own limit", 2 * MiB, 0, 8 * KiB},
      {"its own is lower: the global's", MiB, 8 * MiB, 32 * KiB},
      {"the global is lower: the global's", 8 * MiB, MiB, 4 * KiB},
      {"a slow limit reads no less than 256 bytes", 16 * KiB, 0, 256},
      {"a limit beyond any read", 1e300, 0, size_t{1} << 30},
  };
  for (const Case& c : cases) {
    auto global = NewSpeedLimiter();
    SpeedLimiter own(global);
    global->SetRate(c.global);
    own.SetRate(c.own);
    EXPECT_EQ(own.Quantum(), c.want) << c.name;
  }
  auto global = NewSpeedLimiter();
  SpeedLimiter own(global);
  own.SetRate(MiB);
  own.SetRate(0);
  EXPECT_EQ(own.Quantum(), 0u) << "a limit switched off takes the bound with it";
}

}  // namespace
}  // namespace engine
