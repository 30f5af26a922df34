#include "app/bridge/tasks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace app {

namespace {

class Pool {
 public:
  void Go(std::function<void()> fn) {
    std::unique_lock lock(mu_);
    queue_.push_back(std::move(fn));
    if (queue_.size() <= idle_) {
      cv_.notify_one();
      return;
    }
    lock.unlock();
    std::thread([this] { work(); }).detach();
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (!queue_.empty()) {
        std::function<void()> fn = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        fn();
        fn = nullptr;  // what it holds goes before the thread waits again
        lock.lock();
        continue;
      }
      ++idle_;
      bool woken = cv_.wait_for(lock, std::chrono::seconds(30), [this] { return !queue_.empty(); });
      --idle_;
      if (!woken) return;
    }
  }

  std::mutex mu_;  // leaf lock: guards queue_ and idle_
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;  // threads waiting for work
};

}  // namespace

void goTask(std::function<void()> fn) {
  static Pool* pool = new Pool;  // lives as long as the process; its threads may outlive main
  pool->Go(std::move(fn));
}

}  // namespace app
