// What happens once every download has finished and an action was armed: a 60-second countdown
// shown in the main window, which the user can cancel, and then the action — sleep, shut down or
// quit.
//
// Sleep and shut down go through the shell's power hook (win/power.h), so that tests never reach
// the real machine's power.
//
// Threads: `Start` and `Cancel` may be called from any thread. The countdown runs on a task of
// its own. `mu_` is a leaf lock guarding the current countdown's stop signal; a countdown and a
// cancel that race are ordered by it: whichever takes it second sees the other's result.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/context.h"
#include "engine/scheduler.h"

namespace app {

class AfterDoneCountdown {
 public:
  struct Hooks {
    // "afterdone:countdown" to the main window: {"action", "seconds"}, or null when it ends.
    std::function<void(const nlohmann::ordered_json& value)> Send;
    std::function<void()> ShowMain;                         // posts showMain to the UI thread
    std::function<void(engine::AfterDoneAction action)> Run;  // runAfterDone
  };

  // `second`: the length of one step of the count (tests shorten it).
  explicit AfterDoneCountdown(Hooks hooks, std::chrono::milliseconds second = std::chrono::seconds(1));
  // Stops a running countdown and waits for its task.
  ~AfterDoneCountdown();
  AfterDoneCountdown(const AfterDoneCountdown&) = delete;
  AfterDoneCountdown& operator=(const AfterDoneCountdown&) = delete;

  // Starts a fresh count of 60 for `action` (nothing for None), ending one under way.
  void Start(engine::AfterDoneAction action);
  // Ends a count under way; "afterdone:countdown" null is sent in any case.
  void Cancel();

  static constexpr int Seconds = 60;

 private:
  void count(std::shared_ptr<std::stop_source> stop, engine::AfterDoneAction action);

  const Hooks hooks_;
  const std::chrono::milliseconds second_;
  std::mutex mu_;  // leaf lock: guards stop_
  std::shared_ptr<std::stop_source> stop_;
  engine::WaitGroup tasks_;
};

// What `runAfterDone` needs of the application.
struct AfterDoneActions {
  std::function<void()> ShutdownAndSave;  // the manager's Shutdown, then saveAll
  std::function<void()> Quit;
};

// Carries out an action: Sleep suspends (the program runs on), Shutdown saves everything, powers
// the machine off and quits, Exit quits; None does nothing.
void runAfterDone(engine::AfterDoneAction action, const AfterDoneActions& app);

}  // namespace app
