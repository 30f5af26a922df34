// The bridge between the program's windows and their pages: opening a window on a page, routing
// each page message (window-control messages at once on the UI thread, channels of the handler
// map on a task of their own, anything else refused), replying, and pushing events to one window,
// to the main window or to every window.
//
// Threads: `newWindow`, `onMessage`, `windowControl`, `setMain` and `main` run on the UI thread.
// `reply`, `sendTo`, `sendMain` and `broadcast` may be called from any thread: they serialise
// where they are called and post the send to the UI thread, which picks the target windows at
// that moment. The window list is touched on the UI thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/bridge/handlers.h"
#include "app/bridge/page_kind.h"
#include "engine/context.h"
#include "win/webview.h"
#include "win/window.h"

namespace app {

// The file for a request to the UI host of the desktop's web views (bridge/serve.h).
win::Resource serveUI(const std::string& path);

// The colours the shell paints before a page has drawn (0xRRGGBB).
struct WindowColors {
  uint32_t Background = 0;
  uint32_t Border = 0;
};
// For the theme ("dark" or "light") and the kind of window (the main window or another).
WindowColors windowColors(const std::string& theme, bool mainWindow);

struct BridgeHooks {
  std::string DataDir;                    // the web engine keeps its data in DataDir/webview
  bool Debug = false;
  std::function<std::string()> Theme;     // the effective theme, "dark" or "light"
  std::function<std::string()> Language;  // "fa" or "en"
  // Debug mode's "dbg:nest": keeps the UI thread nested for a while (no reply).
  std::function<void(const std::shared_ptr<win::Window>& from)> DebugNest;
};

class Bridge {
 public:
  Bridge(const HandlerMap& handlers, BridgeHooks hooks);
  ~Bridge();  // waits for the handlers still running
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Opens a hidden window of `kind` on its page file with an optional query (name=value pairs),
  // its web view attached, resizable from its edges as its kind says. When the page cannot be
  // created at all the window is destroyed and `rebuild` (if any) runs.
  std::shared_ptr<win::Window> newWindow(PageKind kind, const std::vector<std::pair<std::string, std::string>>& query,
                                         std::function<void()> rebuild, win::Options opts);

  // Every message a page posts (UI thread).
  void onMessage(const std::shared_ptr<win::Window>& from, const std::string& text);
  // Carries out a window-control message ("win:fit", "win:drag", …); false for another channel.
  bool windowControl(const std::shared_ptr<win::Window>& w, const std::string& channel, const Args& args);

  // Sends the answer to request `id` to the window's page.
  void reply(const std::shared_ptr<win::Window>& w, int64_t id, Reply result);
  // Events: to one window, to the main window, to every window of the program.
  void sendTo(const std::shared_ptr<win::Window>& w, const std::string& event, const nlohmann::ordered_json& value);
  void sendMain(const std::string& event, const nlohmann::ordered_json& value);
  // An event to the main window already written as its text (see `eventText`).
  void sendMainText(std::string text);
  void broadcast(const std::string& event, const nlohmann::ordered_json& value);

  // The main window (UI thread); `hasMain` may be asked from any thread, so that events for a main
  // window that does not exist are dropped before they are even serialised.
  void setMain(std::shared_ptr<win::Window> w);
  std::shared_ptr<win::Window> main() const { return main_; }
  bool hasMain() const { return hasMain_.load(); }
  // Every window opened through the bridge that is not destroyed (UI thread). The bridge holds each
  // window until it is destroyed, so an opener may keep only a weak reference.
  std::vector<std::shared_ptr<win::Window>> windows();

  const HandlerMap& Handlers() const { return handlers_; }

 private:
  void run(const std::shared_ptr<win::Window>& from, int64_t id, const std::string& channel, const Handler& handler,
           Args args);
  void post(const std::shared_ptr<win::Window>& w, std::string text);

  const HandlerMap& handlers_;
  const BridgeHooks hooks_;
  std::shared_ptr<win::Window> main_;                 // UI thread only
  std::atomic<bool> hasMain_{false};
  // Every window opened here, held until it is destroyed (UI thread only).
  std::vector<std::shared_ptr<win::Window>> windows_;
  engine::WaitGroup running_;                         // handlers under way
};

}  // namespace app
