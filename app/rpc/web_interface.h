// The web interface: the desktop program's pages in a browser tab, served by the remote control's
// server beside the RPC. It composes the pages' hub (web_pages.h), the browser forms of what a
// window does natively (web_forms.h), the pages' channels over the program's core and those forms
// (channels/context.h), the bridge between the pages and the channels (web_bridge.h), the HTTP
// side (web_http.h), and the events every main page gets, as the desktop's main window gets them:
// the progress feed, added, changed, removed and completed downloads, the after-done action, the
// scheduler's notices, and completion pop-ups, which a tab shows as its own notices ("ui:popup"
// {kind, view}, while the user has pop-ups on).
//
// Order of use: construct; give the manager the events `Observe` makes; make the manager;
// `Hooks` for the server (the channels are registered then, over the manager); the server stops
// before the interface goes.
//
// Threads: `Observe` and `Hooks` from the composing thread; everything else from any.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/bridge/handlers.h"
#include "app/channels/context.h"
#include "app/rpc/rpc_server.h"
#include "app/rpc/web_bridge.h"
#include "app/rpc/web_forms.h"
#include "app/rpc/web_http.h"
#include "app/rpc/web_pages.h"
#include "app/tick_feed.h"
#include "engine/downloader.h"

namespace app::rpc {

class WebInterface {
 public:
  explicit WebInterface(ChannelCore& core);
  ~WebInterface();
  WebInterface(const WebInterface&) = delete;
  WebInterface& operator=(const WebInterface&) = delete;

  engine::Events Observe(engine::Events inner);
  // An event for every page (the settings store's broadcast of "settings:changed").
  void Broadcast(const std::string& event, const nlohmann::ordered_json& value);
  // What the server calls; `token` signs browsers in, `port` answers the port listened on.
  WebHooks Hooks(const std::string& token, std::function<int()> port);
  // Pages connected now.
  size_t Pages() const { return hub_.Count(); }
  // Waits (at most 10 s) for the pages' requests under way, once the server has stopped.
  void Drain();

 private:
  void toMain(const std::string& event, const nlohmann::ordered_json& value);
  void toMainView(const std::string& event, const engine::View& v);
  void popup(const std::string& kind, const engine::View& v);
  std::optional<PageSocket> admit(const WebRequest& handshake);

  ChannelCore& core_;
  PageHub hub_;
  WebForms forms_;
  TickFeed ticks_;
  HandlerMap handlers_;  // filled by Hooks, then only read
  std::unique_ptr<WebBridge> bridge_;
  std::unique_ptr<WebHttp> http_;
};

}  // namespace app::rpc
