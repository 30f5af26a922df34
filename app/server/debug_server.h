// The debug server: in debug mode (FENWIX_DEBUG=1) a small HTTP server on 127.0.0.1:58399 lets a
// developer or a test script drive the program without its pages: open the add and batch dialogs
// and a pop-up, change settings, read the download list, run a script in the main window's page
// (or, with "?window=add", "batch" or "popup", in the newest such window's), keep the UI thread
// busy, dump every thread's stack and quit.
//
// A loopback server is reachable from every web page the user opens, so it answers only requests
// addressed to itself by name ("Host: 127.0.0.1:58399" or "localhost:58399") and carrying no
// "Origin" header; everything else gets 403. A page can then neither reach it through a host name
// that resolves to the loopback address (DNS rebinding) nor post a form to it.
//
// Threads: requests are served on the server's own threads; everything that touches windows is
// posted to the UI thread, so no reply waits for a window.
#pragma once

#include <memory>
#include <string>

namespace app {

class App;

inline constexpr const char* DebugHost = "127.0.0.1";
inline constexpr int DebugPort = 58399;

class DebugServer {
 public:
  // Stops the server and waits for its threads.
  virtual ~DebugServer() = default;
};

// Listens on 127.0.0.1:58399 and serves on threads of its own; nullptr (and a line in the error
// log) when the port cannot be taken.
std::unique_ptr<DebugServer> startDebugServer(App& app);

// Whether a request may drive the program: its Host names this server and it has no Origin.
bool debugRequestAllowed(const std::string& host, bool hasOrigin);

}  // namespace app
