// The web view host: each `Window` shows one page of the program's user interface. Pages are
// served from memory under the UI host (`Resources`), talk to the application through text
// messages, and are watched: a page that stops answering is rebuilt, and a web engine that fails
// is started again — or, when it fails again within ten minutes, the program restarts itself
// through `OnRestart` (ui.h).
//
// Every view shares one web engine context (one set of helper processes and one website data
// folder); views are created one at a time in the order of `Attach`, so only the first pays for
// starting the engine.
//
// Messages to a page are "F:" + JSON; the page posts JSON texts. Four belong to the shell and
// never reach `OnMessage`: the heartbeat answer {"c":"hb"}, the page's {"c":"frame"} after a
// resize, its {"c":"bands",…} report, and the heartbeat request {"ev":"hb"} the host sends.
//
// Threads: UI thread only, except `EngineEnder`'s function. Timers and the page check only post
// work to the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win/ui.h"
#include "win/window.h"

namespace win {

// The scheme and host every page is served from: "<UIScheme>://<UIHost>/renderer/index.html".
inline constexpr const char* UIScheme = "fenwix";
inline constexpr const char* UIHost = "app.fenwix.localhost";
// "<UIScheme>://<UIHost>" followed by `path` (which starts with "/").
std::string UIAddress(const std::string& path);
// Whether an address is one of the program's own pages: the UI scheme, no user information, no
// port, and the UI host (letter case ignored).
bool ownPage(const std::string& address);

// A served file: found, its bytes and its content type.
struct Resource {
  bool Found = false;
  std::string Body;
  std::string ContentType;
};

struct WebOptions {
  std::string URL;          // page address under the UI host, with an optional query
  std::string DataPath;     // website data folder of the shared engine context
  std::string Script;       // added to every document before it runs; may be empty
  bool Debug = false;       // web inspector and the default context menu
  uint32_t Background = 0;  // 0xRRGGBB
  std::vector<std::string> Args;                              // extra engine arguments
  std::function<Resource(const std::string& path)> Resources;  // serves the UI host
  std::function<void(const std::string& text)> OnMessage;      // every page message not the shell's
  Func OnFail;  // posted when the view cannot be created at all
};

class Web {
 public:
  virtual ~Web() = default;

  // Posts "F:" + json to the page when the view is ready and open; otherwise the text is lost.
  virtual void Send(std::string json) = 0;
  // Runs a script in the page (whatever document it shows now); `done`, when set, gets the
  // result as JSON text, or "error: …". Nothing when the view is closed.
  virtual void Run(const std::string& script, std::function<void(const std::string& result)> done) = 0;
  // Ends the page's process, as a crash would (diagnostics and tests).
  virtual void EndProcess() = 0;

  bool Ready() const { return ready_; }
  // The first page has loaded, or had long enough to: a window waiting to be shown shows from
  // then on, when the page can draw its first frame at once (the engine holds the window's first
  // paint until the page has drawn, or for half a second).
  bool Loaded() const { return loaded_; }
  bool Failed() const { return failed_; }
  bool Closed() const { return closed_; }
  // The part of the URL after the last "/" (index.html, add.html?id=3).
  const std::string& Name() const { return name_; }
  const WebOptions& Opts() const { return opts_; }
  // Messages received from the page so far.
  int64_t Messages() const { return msgs_; }
  // How often this page was rebuilt in the last ten minutes.
  size_t Rebuilds() const { return rebuilds_.size(); }

  // Used by the window: visibility, size, focus, background and closing.
  virtual void setVisible(bool visible) = 0;
  virtual void resize() = 0;
  virtual void focus() = 0;
  virtual void setBackground(uint32_t rgb) = 0;
  virtual void close() = 0;

 protected:
  explicit Web(WebOptions opts);

  WebOptions opts_;
  std::string name_;
  bool ready_ = false;
  bool loaded_ = false;
  bool failed_ = false;
  bool closed_ = false;
  int64_t msgs_ = 0;
  std::chrono::steady_clock::time_point readyAt_{};
  std::chrono::steady_clock::time_point lastMsg_{};   // zero: none yet
  std::chrono::steady_clock::time_point beatSent_{};  // zero: no heartbeat pending
  bool checking_ = false;
  std::vector<std::chrono::steady_clock::time_point> rebuilds_;
};

// Attaches a new view to the window (replacing `window->WebView()`), queues its creation and
// returns at once.
std::shared_ptr<Web> Attach(const std::shared_ptr<Window>& w, const WebOptions& opts);

// Starts the page-health check (every 4 s) and hands the watchdog its web view hooks.
void StartPageCheck();

// Captures the current engine process now; the returned function ends it (at most 5 s). Used when
// the program restarts itself.
Func EngineEnder();

// Whether views turn CSS app-region areas into a real title bar (never, with this engine).
bool NativeRegions();

// Timings of the page health rules; tests shorten them.
struct PageCheckTiming {
  std::chrono::milliseconds Interval{4000};      // how often pages are checked
  std::chrono::milliseconds Settle{10000};       // no checks this long after a page is ready or shown
  std::chrono::milliseconds Silence{8000};       // a heartbeat unanswered this long is inspected
  std::chrono::milliseconds ScriptWait{3000};    // an inspection script unanswered this long: engine failed
  std::chrono::milliseconds MessageWait{1500};   // after the script ran, wait this long for its message
  std::chrono::milliseconds ReadyLimitShared{10000};  // creation limit in the shared context
  std::chrono::milliseconds ReadyLimitFirst{30000};   // ... and in a new one
};
void SetPageCheckTiming(const PageCheckTiming& t);

}  // namespace win
