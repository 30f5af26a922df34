/*
 * Runs a thread that on each tick queues a time stamp for the UI thread and judges the age of the
 * newest one to open or close a stall. Before that, the tick looks for a web view call older than
 * the threshold. Either check can end the browser process from this thread and then queue the
 * view's failure for the UI thread, tied to the view's generation.
 */
#include "win/watchdog.h"

#include <memory>

#include "base/log.h"
#include "win/duration.h"
#include "win/ui_state.h"

namespace win {

using namespace detail;

namespace {

std::mutex watchMu;  // leaf lock: guards webViewWatch
WebViewWatch webViewWatch;

// Returns a copy, so the lock is not held while a hook runs, which can take seconds.
WebViewWatch currentWatch() {
  std::lock_guard lock(watchMu);
  return webViewWatch;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Has the current web view failed on the UI thread, unless it was rebuilt meanwhile.
void postFailure(int32_t generation, std::string reason) {
  Post([generation, reason = std::move(reason)] {
    WebViewWatch w = currentWatch();
    if (state().engineGeneration.load() == generation && w.Fail) w.Fail(reason);
  });
}

}  // namespace

void SetWebViewWatch(WebViewWatch watch) {
  std::lock_guard lock(watchMu);
  webViewWatch = std::move(watch);
}

WatchdogTask::WatchdogTask(std::chrono::nanoseconds threshold, BusyFunc onBusy, FreeFunc onFree, WatchdogTiming timing)
    : threshold_(threshold.count()), onBusy_(std::move(onBusy)), onFree_(std::move(onFree)), timing_(timing) {
  // Both times start at now; left at 0, the first tick would see an age counted from 1970 and
  // report a stall.
  int64_t now = nowNanos();
  state().lastPong.store(now);
  state().topAt.store(now);
  thread_ = std::thread([this] { run(); });
}

WatchdogTask::~WatchdogTask() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void WatchdogTask::run() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (cv_.wait_for(lock, timing_.Tick, [this] { return stop_; })) return;
    // Unlocked during the tick, so the destructor can set `stop_` meanwhile; its join then waits
    // for that tick to end.
    lock.unlock();
    tick();
    lock.lock();
  }
}

void WatchdogTask::tick() {
  UIState& s = state();
  int64_t now = nowNanos();
  checkStuckCall(now);
  Post([] { state().lastPong.store(nowNanos()); });

  int64_t ref = s.lastPong.load();
  int64_t age = now - ref;
  int64_t topAt = s.topAt.load();
  if (s.topPending.load() > 0 && now - topAt > threshold_ && age < threshold_) {
    ref = topAt;  // the thread answers from a nested loop, but top-level work has waited too long
    age = now - topAt;
  }
  // With a 10 s threshold, a last pong at 100 s and a tick at 112 s, the stall opens with
  // busySince_ = 100 s. After a pong at 117 s, the tick at 118 s sees an age of 1 s and reports a
  // stall of 17 s.
  if (age > threshold_ && busySince_ == 0) {
    busySince_ = ref;
    if (onBusy_) onBusy_(std::chrono::nanoseconds(age), s.currentTask.Name());
    WebViewWatch w = currentWatch();
    if (w.BrowserHung && w.BrowserHung()) endHungBrowser();
  } else if (busySince_ != 0 && age < timing_.FreeBelow.count()) {
    if (onFree_) onFree_(std::chrono::nanoseconds(ref - busySince_));
    busySince_ = 0;
  }
}

void WatchdogTask::checkStuckCall(int64_t now) {
  UIState& s = state();
  std::string name = s.webCallName.Get();
  int64_t at = s.webCallAt.load();
  // The start time identifies a call, so each is reported once; as `reportedCall_` begins at 0, a
  // start of 0 is skipped too.
  if (name.empty() || at == reportedCall_ || now - at <= threshold_) return;
  // Read before the process is ended, so a view rebuilt in the meantime has another generation and
  // is not failed.
  int32_t generation = s.engineGeneration.load();
  base::logf("page check: WebView2 has not returned from %s for %s; ending its processes", quoted(name).c_str(),
       FormatDuration(RoundDuration(std::chrono::nanoseconds(now - at), std::chrono::seconds(1))).c_str());
  WebViewWatch w = currentWatch();
  if (int pid = s.browserPid.load(); pid != 0 && w.EndBrowser) w.EndBrowser(pid);
  postFailure(generation, "WebView2 did not return from " + name);
  reportedCall_ = at;
}

void WatchdogTask::endHungBrowser() {
  UIState& s = state();
  int32_t generation = s.engineGeneration.load();
  base::logf("page check: the UI thread waits for WebView2, whose browser process hangs; ending its processes");
  WebViewWatch w = currentWatch();
  if (int pid = s.browserPid.load(); pid != 0 && w.EndBrowser) w.EndBrowser(pid);
  postFailure(generation, "WebView2's browser process hung");
}

void Watchdog(std::chrono::nanoseconds threshold, BusyFunc onBusy, FreeFunc onFree) {
  static std::once_flag once;
  static std::unique_ptr<WatchdogTask> program;
  // Later calls do nothing, and their threshold and callbacks are ignored.
  std::call_once(once, [&] { program = std::make_unique<WatchdogTask>(threshold, std::move(onBusy), std::move(onFree)); });
}

}  // namespace win
