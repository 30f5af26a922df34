#include "engine/context.h"

#include <map>
#include <thread>
#include <utility>

namespace engine {

CancelScope::CancelScope(std::stop_token parent) {
  if (parent.stop_possible()) link_.emplace(parent, Forward{source_});
}

int64_t UnixMillis() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool sleepCtx(std::stop_token token, Duration d) {
  if (token.stop_requested()) return false;
  if (d <= Duration::zero()) return true;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, token, d, [] { return false; });
  return !token.stop_requested();
}

void Go(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

void WaitGroup::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
  if (count_ <= 0) cv_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return count_ <= 0; });
}

bool WaitGroup::WaitFor(Duration d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return count_ <= 0; });
}

struct Timer::State {
  std::function<void()> fn;
  uint64_t generation = 0;  // guarded by the timer loop's lock; bumps on every Reset and Stop
  bool pending = false;     // guarded by the timer loop's lock
};

namespace {

// The process-wide timer thread. Entries are keyed by deadline; an entry whose generation no
// longer matches its timer's is stale and skipped, so Reset and Stop never search the queue.
class TimerLoop {
 public:
  static TimerLoop& Get() {
    static TimerLoop* loop = new TimerLoop();  // never destroyed: timers may fire during exit
    return *loop;
  }

  bool Schedule(const std::shared_ptr<Timer::State>& s, Duration d) {
    std::lock_guard lock(mu_);
    bool was = s->pending;
    s->pending = true;
    queue_.emplace(Clock::now() + d, Entry{s, ++s->generation});
    cv_.notify_one();
    return was;
  }

  bool Cancel(const std::shared_ptr<Timer::State>& s) {
    std::lock_guard lock(mu_);
    bool was = s->pending;
    s->pending = false;
    ++s->generation;
    return was;
  }

 private:
  struct Entry {
    std::shared_ptr<Timer::State> state;
    uint64_t generation;
  };

  TimerLoop() { std::thread([this] { Run(); }).detach(); }

  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = queue_.begin();
      if (first->first > Clock::now()) {
        cv_.wait_until(lock, first->first);
        continue;
      }
      Entry entry = std::move(first->second);
      queue_.erase(first);
      if (entry.state->generation != entry.generation || !entry.state->pending) continue;
      entry.state->pending = false;
      auto fn = entry.state->fn;
      lock.unlock();
      if (fn) fn();
      lock.lock();
    }
  }

  std::mutex mu_;  // leaf lock: never held while a timer function runs
  std::condition_variable cv_;
  std::multimap<Clock::time_point, Entry> queue_;
};

}  // namespace

bool Timer::Reset(Duration d) { return TimerLoop::Get().Schedule(state_, d); }

bool Timer::Stop() { return TimerLoop::Get().Cancel(state_); }

TimerPtr AfterFunc(Duration d, std::function<void()> fn) {
  auto state = std::make_shared<Timer::State>();
  state->fn = std::move(fn);
  auto timer = std::make_shared<Timer>(state);
  timer->Reset(d);
  return timer;
}

}  // namespace engine
