// A client of the debug server the program under test runs on loopback (its port is fixed in
// debug mode). Like any local tool it proves itself with the token the program wrote into its
// data folder (`debug-token`), sent in the "X-Fenwix-Debug" header; Program::Start names the
// data folder of the copy started in debug mode.
#pragma once

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace desktoptest {

// The data folder of the program started in debug mode ("" when none is).
inline std::string& debugDataFolder() {
  static std::string folder;
  return folder;
}

// The token the program wrote, waiting a moment for the server to write it; "" when there is none.
inline std::string debugToken() {
  if (debugDataFolder().empty()) return "";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::string token;
    std::getline(std::ifstream(debugDataFolder() + "/debug-token"), token);
    if (!token.empty() || std::chrono::steady_clock::now() > deadline) return token;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A client without the token: what anything else on the machine, a web page too, could send.
inline httplib::Client anonymousDebugClient(int readTimeoutSec = 20) {
  httplib::Client c("127.0.0.1", 58399);
  c.set_connection_timeout(2);
  c.set_read_timeout(readTimeoutSec);
  return c;
}

inline httplib::Client debugClient(int readTimeoutSec = 20) {
  httplib::Client c = anonymousDebugClient(readTimeoutSec);
  if (std::string token = debugToken(); !token.empty()) c.set_default_headers({{"X-Fenwix-Debug", token}});
  return c;
}

}  // namespace desktoptest
