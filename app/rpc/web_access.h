// Who may use the web interface: a browser signs in once with the remote control's token (typed in
// the sign-in page, or carried in the address's fragment, which never reaches a server or its
// logs) and from then on carries a session cookie: http-only, same-site strict, named for the port
// (two programs on one computer keep theirs apart) and worth nothing elsewhere. Its value is an
// HMAC of the token, so it stays valid across restarts and dies with a new token, and the token
// cannot be read back from it.
//
// A page's own requests name our origin: every request of the interface that carries an Origin
// must carry ours (its scheme, and the host and port of its Host header); a WebSocket must carry
// one. Pages of other origins, loopback ones included, are refused.
//
// Threads: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app::rpc {

// The cookie's name for a port ("fenwix-session-6800").
std::string sessionCookieName(int port);
// The cookie's value for a token: 64 hex digits; "" for an empty token.
std::string sessionValue(std::string_view token);
// The Set-Cookie value that signs a browser in (for a month), or, with an empty value, out.
std::string sessionCookie(int port, const std::string& value, bool secure);
// Whether the Cookie headers carry the session for the token (compared in constant time).
bool hasSession(const std::vector<std::string_view>& cookieHeaders, int port, std::string_view token);

// Whether `origin` is the page's own: "http[s]://" + `host` (the Host header), the scheme
// after `secure`; compared without letter case.
bool sameOrigin(std::string_view origin, std::string_view host, bool secure);

}  // namespace app::rpc
