// RunControl: the runs of one downloader and the tasks they start.
//
// A run lasts from a `Start` to its pause, failure or completion, and owns a cancellation token.
// Every task of a run carries that token; a task that outlived its run (the download was paused
// and started again meanwhile) sees its token cancelled and must change nothing (`Stale`).
// Short tasks are started through `Spawn`, so the owner's destructor can wait for all of them.
//
// Threads: every member may be called from any task. The lock inside is a leaf.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

#include "engine/context.h"

namespace engine {

class RunControl {
 public:
  // Cancels the current run and waits for every task started through Spawn.
  ~RunControl();

  // Begins a new run and returns its token (the previous run's token is left as it is).
  std::stop_token Begin();
  // The current run's token; a token that never stops when no run began yet.
  std::stop_token Token() const;
  // Cancels the current run: its requests, waits and tasks end promptly.
  void Cancel();

  // Runs `fn` on a task of its own, counted until it returns.
  void Spawn(std::function<void()> fn);
  // Waits for every task started through Spawn.
  void WaitTasks() { tasks_.Wait(); }

  // True when `run` belonged to a run that has been cancelled since.
  static bool Stale(const std::stop_token& run) { return run.stop_possible() && run.stop_requested(); }

 private:
  mutable std::mutex mu_;  // leaf lock: guards run_
  std::unique_ptr<CancelScope> run_;
  WaitGroup tasks_;
};

}  // namespace engine
