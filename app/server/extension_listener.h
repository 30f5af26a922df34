// The HTTP server under the extension API: cpp-httplib's request parsing and routing, with the
// connection handling of a loopback server that any local program, and any web page through the
// browser, can reach.
//
// - It binds 127.0.0.1 only, with SO_REUSEADDR (never SO_REUSEPORT, which would let a second copy
//   of the program share the port) and a listen queue of 128.
// - A fixed number of worker threads serve connections; accepted connections wait for a worker
//   in a queue of bounded length, and beyond it are answered 503 at once. While others wait, a
//   worker lets go of a kept-alive connection that sits idle for more than a moment.
// - Every read goes through a budget: the request line and headers together may not exceed
//   `HeadBytes`, a body may not exceed `BodyBytes` (plus the framing of a chunked body), and the
//   whole request must arrive within `RequestTimeout` of its start, however it trickles in. A
//   request that breaks a limit ends its connection.
// - A request still arriving `SlowAfter` after its start is slow. All workers but one may serve
//   slow requests; a request that turns slow while they are all taken ends its connection, so a
//   worker is always left for the short requests (a client sending one byte every few seconds on
//   every connection it can open freezes nothing).
// - A handler that answers without reading the body it was sent calls `closeAfterReply`, so
//   the unread bytes are never taken for a next request; one that must not answer at all calls
//   `closeWithoutReply`, and the connection ends without a byte sent.
// - `stopAll` makes every wait end at once; connections still waiting for a worker are closed.
//
// Threads: `bindLoopback` and `serve` on one thread (`serve` blocks until `stopAll`); `stopAll`
// from any other; handlers run on the workers.
#pragma once

#include <httplib.h>

#include <atomic>

#include "app/server/extension_limits.h"

namespace app {

class LoopbackListener : public httplib::Server {
 public:
  explicit LoopbackListener(ListenerLimits limits = {});
  ~LoopbackListener() override;

  // Binds 127.0.0.1:port (0: any free port); false when the port is taken or cannot be bound.
  bool bindLoopback(int port);
  // The port bound, or 0.
  int boundPort() const;
  // Accepts and serves connections until `stopAll`.
  void serve();
  // Ends `serve` and every connection promptly. Safe to call more than once.
  void stopAll();

  // From a handler: the connection closes after this reply.
  static void closeAfterReply();
  // From a handler: nothing is sent for this request and the connection closes.
  static void closeWithoutReply();

 private:
  class Connection;
  class Pool;
  bool process_and_close_socket(socket_t sock) override;
  void serveConnection(socket_t sock);

  const ListenerLimits limits_;
  int stopFd_ = -1;  // an eventfd that becomes readable once stopAll runs
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> slow_{0};  // workers serving a slow request, at most Workers - 1
};

}  // namespace app
