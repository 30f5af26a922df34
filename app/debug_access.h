// Who may drive the program through the debug server (debug_server.h), decided apart from the
// server so that it can be tested and fuzzed on its own.
//
// The server listens on the loopback interface, which every web page the user opens can reach:
// an <img>, a <script>, a form or a no-cors fetch sends a request without asking anyone. So a
// request must prove that it comes from a program of this user: it carries the random token that
// the server wrote at start into a file only this user can read (`DebugTokenFile` in the data
// folder, mode 0600), in the header `DebugTokenHeader`. A page cannot read the file, and it cannot
// add a header of its own to a request to another origin without a preflight (OPTIONS), which is
// always refused. On top of that the request must name this server as its Host (a page whose own
// name was re-bound to 127.0.0.1 sends its name), carry no Origin, and use the path's method:
// reading paths ("/state", "/stacks") take GET, every path that acts takes POST.
//
// Threads: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/headers.h"

namespace app {

inline constexpr const char* DebugHost = "127.0.0.1";
inline constexpr int DebugPort = 58399;
inline constexpr const char* DebugTokenFile = "debug-token";
inline constexpr const char* DebugTokenHeader = "X-Fenwix-Debug";

// A request as the server received it: the method, the path without its query, and the header
// fields as sent.
struct DebugRequest {
  std::string Method;
  std::string Path;
  engine::Headers Fields;
};

enum class DebugAccess {
  Allowed,
  Forbidden,         // no proof that a local program sent it: 403
  MethodNotAllowed,  // proven, but the wrong method for the path: 405
};

// Whether the path only reads ("/state", "/stacks"), or acts ("/add", "/batch", "/popup",
// "/settings", "/show", "/stall", "/page", "/quit"). Other paths are not found, whatever the method.
bool isDebugReadPath(std::string_view path);
bool isDebugActionPath(std::string_view path);

// The verdict on one request, given the server's token (never empty).
DebugAccess debugAccess(const DebugRequest& req, std::string_view token);

// Makes a new random token (64 hex digits) and writes it to `<dataDir>/debug-token`, readable by
// this user only, replacing any older file.
base::Result<std::string> CreateDebugToken(const std::string& dataDir);

// Removes the token file when it still holds `token` (another copy may have written its own).
void RemoveDebugToken(const std::string& dataDir, const std::string& token);

}  // namespace app
