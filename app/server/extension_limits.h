// The limits of the extension server's connections (see extension_listener.h for how each is
// enforced). The defaults are the program's; tests shrink them to reach them quickly.
#pragma once

#include <chrono>
#include <cstddef>

namespace app {

struct ListenerLimits {
  size_t Workers = 8;
  size_t Waiting = 256;            // accepted connections waiting for a worker
  size_t HeadBytes = 32 * 1024;    // request line and headers
  size_t BodyBytes = 4 * 1024 * 1024 + 1;
  // The whole request, line, headers and body, arrives within this, however it trickles in.
  std::chrono::milliseconds RequestTimeout{10'000};
  // A request still arriving after this is slow; all but one worker may serve slow requests, so
  // that one is always there for the short ones.
  std::chrono::milliseconds SlowAfter{250};
  std::chrono::milliseconds KeepAliveIdle{5'000};
  size_t KeepAliveRequests = 100;  // requests on one connection
};

}  // namespace app
