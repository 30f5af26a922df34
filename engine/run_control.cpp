/*
 * Gives each run a fresh cancel scope under the lock and counts spawned tasks, so that destruction
 * cancels the current run and then waits for the tasks.
 */
#include "engine/run_control.h"

namespace engine {

RunControl::~RunControl() {
  Cancel();
  tasks_.Wait();
}

std::stop_token RunControl::Begin() {
  std::lock_guard lock(mu_);
  run_ = std::make_unique<CancelScope>();
  return run_->Token();
}

std::stop_token RunControl::Token() const {
  std::lock_guard lock(mu_);
  return run_ ? run_->Token() : std::stop_token();
}

void RunControl::Cancel() {
  std::lock_guard lock(mu_);
  if (run_) run_->Cancel();
}

void RunControl::Spawn(std::function<void()> fn) {
  // Counted before the task starts, so a Wait after Spawn cannot miss it.
  tasks_.Add();
  Go([this, fn = std::move(fn)] {
    fn();
    tasks_.Done();
  });
}

}  // namespace engine
