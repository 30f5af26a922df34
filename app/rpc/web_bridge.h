// The bridge between the web interface's pages and the pages' channels. A page sends the texts of
// the desktop's bridge ({"i", "c", "a"}, bridge/envelope.h) over its WebSocket and receives "F:"
// replies and events, so the page script above the transport is the same as in a window.
//
// Routing: window-control messages mean little in a tab: "win:close" from a dialog's page tells
// `DialogClosed` (its layer is gone) and every "win:…" message is acknowledged and otherwise
// dropped. A channel of the handler map runs on a task of its own and its answer goes back to the
// page that asked; anything else is refused ("blocked channel …"). A page has at most
// `MaxInFlight` requests under way: more are answered "busy" at once, so one tab cannot start
// threads without end.
//
// Threads: `Received` from the page connections' threads; handlers on their own tasks. `mu_` is a
// leaf lock guarding the requests under way per page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app/bridge/handlers.h"
#include "app/rpc/web_pages.h"
#include "engine/context.h"

namespace app::rpc {

inline constexpr int MaxInFlight = 16;

class WebBridge {
 public:
  WebBridge(const HandlerMap& handlers, std::function<void(int64_t dialog)> dialogClosed);
  // Waits (at most 10 s) for the handlers still running.
  ~WebBridge();
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

  // A text from the page. Requests under way when the page leaves still run (they hold the page,
  // so its address is not reused meanwhile); their answers go nowhere.
  void Received(const std::shared_ptr<WebPage>& page, const std::string& text);
  // Waits (at most 10 s) for the handlers under way; false when some still run.
  bool Drain();

 private:
  bool admit(const WebPage* page);
  void finished(const WebPage* page);

  const HandlerMap& handlers_;
  const std::function<void(int64_t)> dialogClosed_;
  std::mutex mu_;  // leaf; guards inFlight_
  std::unordered_map<const WebPage*, int> inFlight_;
  engine::WaitGroup running_;
};

}  // namespace app::rpc
