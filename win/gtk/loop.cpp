// The UI thread on the GLib main loop.
//
// A custom source stands for the wake-up message: every `Post` raises its counter and wakes the
// context. When the source fires at the top of `Run`'s loop it runs `runTop`; inside any nested
// loop (a dialog's, `PumpFor`, a callback that spins the context) it only drains the posted
// queue, under the nested guard. The source may recurse, so a function that nests the loop
// still sees later posts run. A 30 ms timeout source stands for the top timer: at the top it runs
// `runTop`, nested it does nothing and fires again.
//
// Stop signals (SIGTERM, SIGINT, SIGHUP) call `OnShutdown` (without that hook the loop just ends);
// the loss of the display at the end of the session calls `OnDisplayLost` and ends the process
// (display_lost.h).
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

#include "base/log.h"
#include "win/gtk/display_lost.h"
#include "win/gtk/pickers_detail.h"
#include "win/instances.h"
#include "win/ui_state.h"

namespace win {

using namespace detail;

namespace {

struct Loop {
  GSource* wake = nullptr;      // made by Init, lives as long as the process
  GSource* topTimer = nullptr;  // UI thread only
  std::atomic<int> wakes{0};
  int level = 0;      // UI thread only: 1 inside Run's loop, one more per PumpFor
  bool quit = false;  // UI thread only
  std::unique_ptr<InstanceListener> listener;
};

Loop& loop() {
  static Loop l;
  return l;
}

// True when a source is being dispatched straight from Run's loop, not from a nested one.
bool atTop() { return g_main_depth() == 1 && loop().level == 1; }

gboolean wakePrepare(GSource*, gint* timeout) noexcept {
  *timeout = -1;
  return loop().wakes.load() > 0;
}

gboolean wakeCheck(GSource*) noexcept { return loop().wakes.load() > 0; }

gboolean wakeDispatch(GSource*, GSourceFunc, gpointer) noexcept {
  loop().wakes.store(0);
  if (atTop()) {
    runTop();
  } else {
    auto guard = nested();
    drain();
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs wakeFuncs = {wakePrepare, wakeCheck, wakeDispatch, nullptr, nullptr, nullptr};

gboolean topTimerFired(gpointer) noexcept {
  if (!atTop()) return G_SOURCE_CONTINUE;
  runTop();
  return G_SOURCE_REMOVE;
}

// A stop signal or the end of the session: the application saves and quits.
void shutdownRequested() noexcept {
  auto guard = nested();
  if (OnShutdown) {
    OnShutdown();
  } else {
    backendQuit();
  }
}

gboolean stopSignal(gpointer) noexcept {
  shutdownRequested();
  return G_SOURCE_CONTINUE;
}

// A message from another copy, on the UI thread.
void handleCopyData(uint32_t tag, const std::string& text) {
  auto guard = nested();
  if (tag == CopyDataOpen && OnOpen && !text.empty()) {
    Post([text] {
      if (OnOpen) OnOpen(text);
    });
  } else if (tag == CopyDataQuit && OnQuitRequest) {
    Post([] {
      if (OnQuitRequest) OnQuitRequest();
    });
  }
}

void listenForCopies(const std::string& instanceKey) {
  auto listener = InstanceListener::Start(instanceKey, [](uint32_t tag, std::string text, std::function<void()> answer) {
    Post([tag, text = std::move(text), answer = std::move(answer)] {
      handleCopyData(tag, text);
      answer();
    });
  });
  if (!listener.Ok()) base::logf("other copies cannot reach this one: %s", listener.Err.Text().c_str());
  loop().listener = std::move(listener.Value);
}

}  // namespace

namespace detail {

// One wake-up is enough while an earlier one is still unanswered: the answer drains everything
// queued before it, and it clears the count before draining, so a later post wakes the loop again.
void backendWake() {
  if (loop().wakes.fetch_add(1) == 0) g_main_context_wakeup(g_main_context_default());
}

void backendArmTopTimer() {
  backendKillTopTimer();
  GSource* timer = g_timeout_source_new(30);
  g_source_set_callback(timer, topTimerFired, nullptr, nullptr);
  g_source_attach(timer, g_main_context_default());
  loop().topTimer = timer;
}

void backendKillTopTimer() {
  if (GSource* timer = loop().topTimer) {
    loop().topTimer = nullptr;
    g_source_destroy(timer);
    g_source_unref(timer);
  }
}

void backendQuit() {
  loop().quit = true;
  g_main_context_wakeup(g_main_context_default());
}

}  // namespace detail

base::Error Init(const std::string& instanceKey) {
  state().uiThread.store(std::this_thread::get_id());
  Loop& l = loop();
  if (!l.wake) {
    g_set_prgname("fenwix");
    g_set_application_name("Fenwix");
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return base::NewError("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  if (!l.wake) {
    l.wake = g_source_new(&wakeFuncs, sizeof(GSource));
    g_source_set_can_recurse(l.wake, TRUE);
    g_source_set_name(l.wake, "fenwix wake-up");
    g_source_attach(l.wake, g_main_context_default());
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, stopSignal, nullptr);
    gtk::watchDisplayConnection();
    gtk::prepareDialogLanguage();
  }
  if (!instanceKey.empty() && !l.listener) listenForCopies(instanceKey);
  return nullptr;
}

void Run() {
  Loop& l = loop();
  l.quit = false;
  l.level = 1;
  while (!l.quit) g_main_context_iteration(g_main_context_default(), TRUE);
  l.level = 0;
}

void PumpFor(std::chrono::milliseconds d) {
  Loop& l = loop();
  int saved = l.level;
  l.level = std::max(saved, 1) + 1;  // always nested, also when Run is not under way
  auto deadline = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(g_main_context_default(), FALSE)) g_usleep(5000);
  }
  l.level = saved;
}

}  // namespace win
