// Who may use the remote control: the secret token, the addresses it listens on, the Host a
// request names and the Origin a browser page sends.
//
// - Every call carries the token (aria2's "token:…" parameter, or for the REST API an
//   "Authorization: Bearer …" header). A random one is made on first start and kept in a file only
//   its owner can read (0600); an empty token is never accepted.
// - The server listens on 127.0.0.1 unless the user asks for every address. While it listens on
//   loopback only, a request must name a loopback host (127.0.0.1, localhost, [::1]) with our port
//   as its Host, so a web page cannot reach us through its own name re-bound to 127.0.0.1.
// - A request without Origin comes from a program, not a page, and is let through (the token still
//   decides). A page's Origin must be a loopback page, one the user listed, or any when the user
//   allowed every origin; others are refused before anything runs, as is every preflight for them.
//   The literal origin "null" (files, sandboxed frames) is a loopback page of nobody's: refused
//   unless listed.
//
// Threads: pure functions, except the token file's creation (safe against a concurrent creator).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace app::rpc {

struct AccessRules {
  std::string Token;
  int Port = 0;
  bool ListenAll = false;
  bool AllowOriginAll = false;
  std::vector<std::string> AllowedOrigins;  // "https://host[:port]", compared without letter case
};

// The token matches, compared in constant time; an empty expected token matches nothing.
bool TokenMatches(std::string_view expected, std::string_view given);

// The Host header (exactly one) names us.
bool HostAllowed(const AccessRules& rules, const std::vector<std::string_view>& hosts);

enum class OriginVerdict { NoOrigin, Allowed, Refused };
// `origins`: every Origin header of the request.
OriginVerdict CheckOrigin(const AccessRules& rules, const std::vector<std::string_view>& origins);

// An origin of a page served from this machine: http or https, a loopback host, any port.
bool LoopbackOrigin(std::string_view origin);

// The token kept at `path`: read when the file exists (white space around it dropped; a file
// others could read is made private again), else 32 random hex digits written there with mode
// 0600. Fails when the file cannot be read or made, or holds no token.
engine::Result<std::string> LoadOrCreateToken(const std::string& path);

}  // namespace app::rpc
