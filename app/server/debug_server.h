// The debug server: in debug mode (FENWIX_DEBUG=1) a small HTTP server on 127.0.0.1:58399 lets a
// developer or a test script drive the program without its pages: open the add and batch dialogs
// and a pop-up, change settings, read the download list, run a script in the main window's page
// (or, with "?window=add", "batch" or "popup", in the newest such window's), keep the UI thread
// busy, dump every thread's stack and quit.
//
// A loopback server is reachable from every web page the user opens, so every request must prove
// that a local program of this user sent it (debug_access.h): the token the server writes into the
// data folder at start, in a header of its own, and the path's method (GET to read, POST to act).
// Everything else gets 403 (405 for a wrong method) and does nothing.
//
// Threads: requests are served on the server's own threads; everything that touches windows is
// posted to the UI thread, so no reply waits for a window.
#pragma once

#include <memory>

#include "app/debug_access.h"

namespace app {

class App;

class DebugServer {
 public:
  // Stops the server and waits for its threads.
  virtual ~DebugServer() = default;
};

// Writes a new token into the data folder, listens on 127.0.0.1:58399 and serves on threads of its
// own; nullptr (and a line in the error log) when the token cannot be written or the port cannot
// be taken. The token file goes with the server.
std::unique_ptr<DebugServer> startDebugServer(App& app);

}  // namespace app
