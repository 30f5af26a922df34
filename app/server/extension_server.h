// The loopback HTTP server that the browser extension calls: "/ping", "/config", "/status",
// "/add", "/batch" and "/show" on the first free port of five, on 127.0.0.1 only. "/status" is
// what the extension's pop-up shows of the downloads; a "/show" body may name one download
// ({"id": "..."}), whose details the main window then opens.
//
// Only our browser extension (or a local program that says it speaks for one) is answered. A
// request must name the loopback address or "localhost" with our port as its Host, so that a web
// page cannot reach the API through its own name re-bound to 127.0.0.1, and carry "X-Fenwix: 1",
// a header no page can add to a request to us without a preflight, and preflights are always
// refused. A request without both gets no answer at all: the connection is closed, so a page
// cannot even tell that the program runs ("/ping" too). A request with both must come with no
// Origin or with our extension's (extension_id.h): "chrome-extension://" with one of the ids in
// `ExtOrigins`, or any "moz-extension://", whose ids Firefox keeps to itself; any other Origin is
// refused with 403. Bodies above 4 MiB are refused before they are read. Every payload is cleaned
// (payloads.h) before a callback sees it.
//
// The server knows nothing of the application: it calls the callbacks below, each of which may be
// empty. They run on the server's worker threads and must not wait for the UI.
//
// Threads: `Start`, `Restart`, `Port` and `Close` from any thread; `mu_` guards the running
// server and the port, and is held while an old server shuts down (at most 2 s). Callbacks are
// set once at construction and never called under `mu_`.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/payloads.h"
#include "app/server/extension_limits.h"

namespace httplib {
struct Response;
}

namespace app {

class LoopbackListener;

struct ExtServerCallbacks {
  std::function<nlohmann::ordered_json()> getCfg;        // the object "/config" answers
  std::function<nlohmann::ordered_json()> getStatus;     // the object "/status" answers
  std::function<void(AddPayload)> onAdd;                 // a cleaned single download
  std::function<void(BatchPayload)> onBatch;             // a cleaned list with at least one link
  // Show the main window; with the details of download `id` unless it is "".
  std::function<void(const std::string& id)> onShow;
  std::function<void(const std::string& browser)> onSeen;  // a browser fetched "/config"
};

// The origins our extension calls from: the Chromium ids of our extension (ownChromiumID(), and
// the id of a copy loaded from the extension folder before the manifest carried a key).
struct ExtOrigins {
  std::vector<std::string> ChromiumIDs;
};
// Our key's id only.
ExtOrigins ownExtOrigins();

inline constexpr int ExtPortCount = 5;
inline constexpr size_t MaxExtBody = 4 * 1024 * 1024;

class ExtServer {
 public:
  ExtServer(std::string version, ExtServerCallbacks callbacks, ListenerLimits limits = {},
            ExtOrigins origins = ownExtOrigins());
  // Stops the server and waits for its threads.
  ~ExtServer();
  ExtServer(const ExtServer&) = delete;
  ExtServer& operator=(const ExtServer&) = delete;

  // Serves the first of firstPort .. firstPort + 4 that can be bound (0: any free port) and
  // answers the port, or 0 when none could be bound (the server stays off).
  int Start(int firstPort);
  // Shuts a running server down (waiting at most 2 s) and starts again from `firstPort`.
  void Restart(int firstPort);
  // The bound port, or 0.
  int Port() const;
  // Stops for good: later starts do nothing.
  void Close();

 private:
  struct Running;
  std::unique_ptr<Running> startLocked(int firstPort);
  void stopLocked();
  void route(LoopbackListener& listener, int port);
  void answerPost(const std::string& path, const std::string& body, httplib::Response& res);

  const std::string version_;
  const ExtServerCallbacks callbacks_;
  const ListenerLimits limits_;
  const ExtOrigins origins_;
  mutable std::mutex mu_;  // guards running_, port_, retired_, closed_
  std::unique_ptr<Running> running_;
  int port_ = 0;
  std::vector<std::unique_ptr<Running>> retired_;  // servers that took over 2 s to stop
  bool closed_ = false;
};

}  // namespace app
