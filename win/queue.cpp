// The portable half of the UI thread: the two queues, Post/Call/OnTop and the nested guard. The
// toolkit backend wakes the loop and calls `runTop` at the top or `drain` when nested.
#include <chrono>
#include <exception>
#include <future>
#include <utility>

#include "win/ui_state.h"

namespace win {

Func OnTrayClick;
std::function<void(const std::string&)> OnOpen;
Func OnQuitRequest;
Func OnThemeChange;
Func OnShutdown;
Func OnDisplayLost;
Func OnRestart;

namespace detail {

UIState& state() {
  static UIState s;
  return s;
}

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool onUIThread() { return state().uiThread.load() == std::this_thread::get_id(); }

std::string nameOf(const std::source_location& where) {
  std::string file = where.file_name();
  if (auto slash = file.find_last_of('/'); slash != std::string::npos) file.erase(0, slash + 1);
  std::string fn = where.function_name();
  if (fn.empty()) fn = "?";
  return fn + " (" + file + ":" + std::to_string(where.line()) + ")";
}

std::string CurrentTask::Name() const {
  std::lock_guard lock(mu_);
  return running_ ? nameOf(where_) : std::string();
}

namespace {

// Runs one queued function with its name shown to the watchdog.
void runNamed(Queued& q) {
  UIState& s = state();
  s.currentTask.Set(&q.where);
  q.fn();
  s.currentTask.Set(nullptr);
}

// Marks the top of the loop for as long as it lives; clears the mark on every way out.
struct AtTop {
  AtTop() { state().inTop = true; }
  ~AtTop() { state().inTop = false; }
};

}  // namespace

void drain() {
  UIState& s = state();
  for (;;) {
    std::vector<Queued> taken;
    {
      std::lock_guard lock(s.queueMu);
      if (s.queue.empty()) return;
      taken.swap(s.queue);
    }
    for (Queued& q : taken) runNamed(q);
  }
}

void runTop() {
  UIState& s = state();
  s.topAt.store(nowNanos());
  AtTop top;
  drain();
  for (;;) {
    std::vector<Queued> taken;
    taken.swap(s.topQueue);
    if (taken.empty()) break;
    for (Queued& q : taken) runNamed(q);
    drain();
  }
  s.topPending.store(0);
  backendKillTopTimer();
}

}  // namespace detail

using namespace detail;

NestedGuard::NestedGuard() : wasTop_(state().inTop) { state().inTop = false; }

NestedGuard::~NestedGuard() {
  if (wasTop_) state().inTop = true;
}

void Post(Func fn, std::source_location where) {
  UIState& s = state();
  {
    std::lock_guard lock(s.queueMu);
    s.queue.push_back({std::move(fn), where});
  }
  backendWake();
}

void Call(Func fn, std::source_location where) {
  if (onUIThread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  Post(
      [fn = std::move(fn), done] {
        try {
          fn();
          done->set_value();
        } catch (...) {
          done->set_exception(std::current_exception());
        }
      },
      where);
  finished.get();
}

void OnTop(Func fn, std::source_location where) {
  if (!onUIThread()) {
    Post([fn = std::move(fn), where]() mutable { OnTop(std::move(fn), where); }, where);
    return;
  }
  UIState& s = state();
  if (s.inTop) {
    fn();
    return;
  }
  s.topQueue.push_back({std::move(fn), where});
  s.topPending.store(static_cast<int32_t>(s.topQueue.size()));
  backendArmTopTimer();
}

bool InTop() { return state().inTop; }

void Background(Func fn) { std::thread(std::move(fn)).detach(); }

void Quit() {
  Post([] { backendQuit(); });
}

bool OnUIThread() { return onUIThread(); }

}  // namespace win
