// The platform's proxy configuration, asked per request URL.
//
// One implementation file per platform supplies `systemProxyFor`; on Linux it is libproxy, which
// evaluates the desktop's proxy settings, the standard environment variables (http_proxy,
// https_proxy, no_proxy, …) and a configured PAC address. It answers with the system's text;
// the proxy layer (proxy.cpp) reads it with `proxyURL`, keeping the credentials it carries, and
// any failure means a direct connection. Callers cache the answers (see proxy.h), so an
// implementation may be slow but must be safe to call from many tasks at once.
#pragma once

#include <string>

namespace engine {

// The system's first proxy for `url` as a proxy address ("http://[user:password@]host:port",
// "socks5://host:port", "direct://"); "" when there is none or it cannot be asked.
std::string systemProxyFor(const std::string& url);

}  // namespace engine
