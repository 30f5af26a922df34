// A client of the debug server the program under test runs on loopback (its port is fixed in
// debug mode).
#pragma once

#include <httplib.h>

namespace desktoptest {

inline httplib::Client debugClient(int readTimeoutSec = 20) {
  httplib::Client c("127.0.0.1", 58399);
  c.set_connection_timeout(2);
  c.set_read_timeout(readTimeoutSec);
  return c;
}

}  // namespace desktoptest
