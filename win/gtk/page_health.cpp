// Page health: every visible page is asked for a heartbeat every few seconds; a page that stays
// silent is inspected and rebuilt, and a web engine that does not answer at all is started again
// — or, when that happens twice within ten minutes, the program restarts itself (`OnRestart`).
//
// Everything here runs on the UI thread; timers only post work to it. The watchdog (watchdog.h)
// gets its web view hooks from `StartPageCheck`.
#include <atomic>
#include <cmath>

#include "base/log.h"
#include "win/duration.h"
#include "win/gtk/gtk_web.h"
#include "win/posix/process_tree.h"
#include "win/ui_state.h"
#include "win/watchdog.h"

namespace win {
namespace gtk {

namespace {

// Watches the open pages from a repeating timer and repairs those that fall silent. Each round
// sends a heartbeat or, when the last one has gone unanswered too long, starts an inspection that
// runs a script in the page. A page that runs the script but delivers no message is rebuilt alone;
// if the script gets no answer, the whole engine counts as failed. The view's `checking` flag
// marks an inspection under way, and `beatSent` holds the time of the outstanding heartbeat, with
// the zero time meaning none.
constexpr auto TenMinutes = std::chrono::minutes(10);

// The script posts a message itself, so its return value and that message test two separate paths.
// An exception comes back as text and still counts as an answer from the engine.
constexpr const char* InspectScript =
    R"((()=>{try{chrome.webview.postMessage('{"c":"hb"}');return 'sent'}catch(e){return 'error: '+e}})())";

void prune(std::vector<Clock::time_point>& times) {
  auto cutoff = Clock::now() - TenMinutes;
  std::erase_if(times, [cutoff](Clock::time_point t) { return t < cutoff; });
}

// The result holds strong references and is a separate list, so callers can close or drop views
// while going through it.
std::vector<std::shared_ptr<GtkWeb>> openViews() {
  std::vector<std::shared_ptr<GtkWeb>> out;
  for (const auto& weak : host().views) {
    if (auto web = weak.lock(); web && !web->Closed()) out.push_back(web);
  }
  return out;
}

std::string ago(Clock::time_point t) {
  auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t);
  return FormatDuration(RoundDuration(d, std::chrono::seconds(1)));
}

// Ends the inspection of a silent page with a verdict: rebuild it, or treat the engine as failed.
void verdict(const std::shared_ptr<GtkWeb>& web, const std::string& lastMessage, const std::string& text, bool engine) {
  // The script's answer and the script timeout can both lead here; the first verdict clears the
  // flag and a later one does nothing.
  if (!web->checking() || web->Closed()) return;
  web->checking() = false;
  base::logf("page check: %s stopped sending messages (%s, %lld in total): %s", web->Opts().URL.c_str(), lastMessage.c_str(),
       static_cast<long long>(web->Messages()), text.c_str());
  if (engine) {
    engineFailed(web->Name() + " does not answer");
  } else {
    rebuild(web);
  }
}

void inspectSilentPage(const std::shared_ptr<GtkWeb>& web) {
  web->checking() = true;
  std::string lastMessage = web->lastMessage() == Clock::time_point{} ? "none yet" : "last one " + ago(web->lastMessage()) + " ago";
  // Shared because both callbacks below outlive this function. The views are captured weakly, so a
  // pending timer does not keep a closed one alive.
  auto answered = std::make_shared<bool>(false);
  std::weak_ptr<GtkWeb> weak = web;
  const PageCheckTiming& t = host().timing;
  web->Run(InspectScript, [weak, answered, lastMessage, wait = t.MessageWait](const std::string& result) {
    *answered = true;
    after(wait, [weak, lastMessage, result] {
      auto w = weak.lock();
      if (!w || !w->checking()) return;
      // A message newer than the heartbeat shows that the page was only slow. Clearing the time
      // makes the next round send a fresh heartbeat.
      if (w->lastMessage() > w->beatSent()) {
        w->checking() = false;
        w->beatSent() = {};
        return;
      }
      verdict(w, lastMessage, "the page runs scripts (" + result + ") but its messages never arrive", false);
    });
  });
  after(t.ScriptWait, [weak, answered, lastMessage] {
    auto w = weak.lock();
    if (w && !*answered) verdict(w, lastMessage, "the web engine does not answer at all", true);
  });
}

void checkPages() {
  if (!InTop()) return;  // posted into a nested loop: skip this round
  const PageCheckTiming& t = host().timing;
  for (const auto& web : openViews()) {
    if (!web->Ready() || web->checking()) continue;
    auto window = web->window();
    if (!window || window->Destroyed()) continue;
    if (!window->Visible() || window->Minimized() || Clock::now() - web->settledSince() < t.Settle) {
      // Time spent hidden or settling must not count as silence: with an old heartbeat left in
      // place, a page shown again after a long while would be inspected before it had a chance to
      // answer.
      web->beatSent() = {};
      continue;
    }
    // Any message later than the heartbeat will do as an answer. While one is outstanding no
    // second is sent, since that would move the start of the silence forward each round.
    if (web->beatSent() == Clock::time_point{} || web->lastMessage() > web->beatSent()) {
      web->beatSent() = Clock::now();
      web->Send(R"({"ev":"hb"})");
    } else if (Clock::now() - web->beatSent() > t.Silence) {
      inspectSilentPage(web);
    }
  }
}

// The engine restart: every open view is dropped with its context, its page process ended, and a
// new view in a fresh context is attached to each window.
void restartEngine(const std::string& reason) {
  Host& h = host();
  detail::state().engineGeneration.fetch_add(1);
  struct Remembered {
    std::weak_ptr<Window> window;
    WebOptions opts;
  };
  auto remembered = std::make_shared<std::vector<Remembered>>();
  std::vector<int> pids;
  for (const auto& web : openViews()) {
    auto window = web->window();
    // The process ID is collected before the view is dropped, and 0 means that none is known.
    if (web->processId() != 0) pids.push_back(web->processId());
    web->drop();
    if (window && !window->Destroyed()) remembered->push_back({window, web->Opts()});
  }
  // With the shared context gone and the creation queue emptied, the views attached later do not
  // wait behind one that belonged to the old engine.
  if (h.shared) g_object_unref(h.shared);
  h.shared = nullptr;
  h.creating.reset();
  h.queue.clear();
  // Ending processes can take seconds, so it is done off the UI thread. The new views are attached
  // back on the UI thread, after the old processes have been dealt with; a window closed in the
  // meantime is skipped.
  Background([reason, pids, remembered] {
    base::logf("page check: %s; web engine processes %s; restarting the web engine", reason.c_str(),
         pids.empty() ? "none found" : std::to_string(pids.front()).c_str());
    for (int pid : pids) {
      if (!posix::endProcessTree(pid, std::chrono::seconds(5))) base::logf("page check: web process %d did not end", pid);
    }
    OnTop([remembered] {
      std::vector<std::weak_ptr<Web>> fresh;
      for (const Remembered& r : *remembered) {
        if (auto w = r.window.lock(); w && !w->Destroyed()) fresh.push_back(Attach(w, r.opts));
      }
      // A view still not ready after 30 seconds is reported as another engine failure. The one
      // that caused this restart is normally still within the ten minutes, so the report leads to
      // `OnRestart`. One report is enough for all the views.
      after(std::chrono::seconds(30), [fresh] {
        for (const auto& weak : fresh) {
          auto web = weak.lock();
          if (web && !web->Ready() && !web->Closed()) {
            engineFailed(web->Name() + " was not built again after the restart");
            return;
          }
        }
      });
    });
  });
}

// Atomic so that the watchdog's hook can read the result without going through the list of views,
// which belongs to the UI thread.
std::atomic<bool> anyUnresponsive{false};

}  // namespace

void noteResponsiveness() {
  bool hung = false;
  for (const auto& web : openViews()) hung = hung || !web->responsive();
  anyUnresponsive.store(hung);
}

void rebuild(const std::shared_ptr<GtkWeb>& web) {
  std::vector<Clock::time_point> times = web->rebuildTimes();
  prune(times);
  // Three rebuilds within ten minutes are allowed. After that the view stays as it is and gets a
  // new heartbeat, so it can be rebuilt later, once the oldest time has expired.
  if (times.size() >= 3) {
    base::logf("page check: %s rebuilt too often, leaving it", web->Opts().URL.c_str());
    web->beatSent() = {};
    return;
  }
  auto window = web->window();
  if (!window || window->Destroyed()) return;
  times.push_back(Clock::now());
  web->close();
  auto fresh = std::static_pointer_cast<GtkWeb>(Attach(window, web->Opts()));
  // The history moves to the new view; otherwise each rebuild would start from an empty list and
  // the limit would never be reached.
  fresh->rebuildTimes() = std::move(times);
}

void engineFailed(const std::string& reason) {
  Host& h = host();
  // Old failures are dropped before looking for an earlier one: a failure 9 minutes after another
  // calls `OnRestart`, while one 11 minutes after it restarts just the engine again.
  prune(h.engineFailures);
  bool first = h.engineFailures.empty();
  h.engineFailures.push_back(Clock::now());
  if (first) {
    restartEngine(reason);
    return;
  }
  base::logf("page check: the web engine failed again (%s); starting Fenwix again", reason.c_str());
  if (OnRestart) OnRestart();
}

}  // namespace gtk

void StartPageCheck() {
  static guint timer = 0;
  // A second call changes nothing: there is one timer, and its interval is read only here.
  if (timer) return;
  auto interval = static_cast<guint>(gtk::host().timing.Interval.count());
  timer = g_timeout_add(
      interval,
      [](gpointer) -> gboolean {
        Post(gtk::checkPages);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  WebViewWatch watch;
  watch.BrowserHung = [] { return gtk::anyUnresponsive.load(); };
  watch.EndBrowser = [](int pid) { posix::endProcessTree(pid, std::chrono::seconds(5)); };
  watch.Fail = [](const std::string& reason) { gtk::engineFailed(reason); };
  SetWebViewWatch(std::move(watch));
}

Func EngineEnder() {
  // The process ID is read now, not when the returned function runs, so that function needs no UI
  // state and does nothing if no process was known.
  int pid = detail::state().browserPid.load();
  return [pid] {
    if (pid != 0) posix::endProcessTree(pid, std::chrono::seconds(5));
  };
}

}  // namespace win
