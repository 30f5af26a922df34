// The Host rule of the program's loopback servers (extension API, debug server, remote control).
//
// A web page can make the browser send requests to 127.0.0.1, and a page whose own host name was
// re-bound to 127.0.0.1 (DNS rebinding) sends its own name as the Host. So a request must name one
// of our servers' loopback names with the exact port, in exactly one Host field: "127.0.0.1",
// "localhost" or "[::1]", in any letter case, then ":" and the port in decimal. An address literal
// cannot be re-bound, and "localhost" never leaves this machine.
//
// Threads: pure functions, any thread.
#pragma once

#include <string_view>
#include <vector>

namespace base {

// "127.0.0.1", "localhost" or "[::1]", in any letter case.
bool IsLoopbackName(std::string_view name);

// `hostFields` (every Host field of the request) is exactly one field naming a loopback name with
// `port`.
bool HostNamesLoopback(const std::vector<std::string_view>& hostFields, int port);

}  // namespace base
