/*
 * Counts down on a task, sending the seconds left, then runs the chosen action unless the count
 * was stopped. Each Start puts a new stop source in stop_ and shares it with its task, so a later
 * Start, Cancel or the destructor stops exactly that count. The action itself is carried out by
 * runAfterDone, which knows nothing of the count.
 */
#include "app/desktop/after_done.h"

#include <utility>

#include "app/json_file.h"
#include "base/log.h"
#include "win/power.h"

namespace app {

using nlohmann::ordered_json;

AfterDoneCountdown::AfterDoneCountdown(Hooks hooks, std::chrono::milliseconds second)
    : hooks_(std::move(hooks)), second_(second) {}

AfterDoneCountdown::~AfterDoneCountdown() {
  {
    std::lock_guard lock(mu_);
    if (stop_) stop_->request_stop();
    stop_.reset();
  }
  // Waits with mu_ released, because a count in its last step takes mu_ and would otherwise never
  // finish.
  tasks_.Wait();
}

void AfterDoneCountdown::Start(engine::AfterDoneAction action) {
  if (action == engine::AfterDoneAction::None) return;
  auto stop = std::make_shared<std::stop_source>();
  {
    std::lock_guard lock(mu_);
    if (stop_) stop_->request_stop();
    stop_ = stop;
  }
  if (hooks_.ShowMain) hooks_.ShowMain();
  // Counted before the task starts, so the destructor's Wait cannot miss it.
  tasks_.Add();
  engine::Go([this, stop, action] {
    count(stop, action);
    tasks_.Done();
  });
}

void AfterDoneCountdown::count(std::shared_ptr<std::stop_source> stop, engine::AfterDoneAction action) {
  for (int n = Seconds; n >= 1; --n) {
    if (stop->stop_requested()) return;
    if (hooks_.Send) hooks_.Send(ordered_json{{"action", engine::AfterDoneText(action)}, {"seconds", n}});
    if (engine::sleepCtx(stop->get_token(), second_) == false) return;
  }
  {
    // Checking and clearing under one lock settles the race: a Cancel that came first is seen
    // here, a later one finds stop_ empty and no longer holds back the action.
    std::lock_guard lock(mu_);
    if (stop->stop_requested()) return;  // cancelled while the last second ended
    if (stop_ == stop) stop_.reset();
  }
  if (hooks_.Send) hooks_.Send(nullptr);
  if (hooks_.Run) hooks_.Run(action);
}

void AfterDoneCountdown::Cancel() {
  {
    std::lock_guard lock(mu_);
    if (stop_) stop_->request_stop();
    stop_.reset();
  }
  if (hooks_.Send) hooks_.Send(nullptr);
}

void runAfterDone(engine::AfterDoneAction action, const AfterDoneActions& app) {
  switch (action) {
    case engine::AfterDoneAction::Sleep:
      if (std::string error = win::Suspend(); !error.empty()) base::logf("after done: sleep failed: %s", error.c_str());
      break;
    case engine::AfterDoneAction::Shutdown:
      // Saved before the power-off request, since the machine may go down before Quit gets to run.
      if (app.ShutdownAndSave) app.ShutdownAndSave();
      if (std::string error = win::PowerOff(); !error.empty()) base::logf("after done: shutdown failed: %s", error.c_str());
      if (app.Quit) app.Quit();
      break;
    case engine::AfterDoneAction::Exit:
      if (app.Quit) app.Quit();
      break;
    case engine::AfterDoneAction::None:
      break;
  }
}

}  // namespace app
