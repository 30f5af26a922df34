// The platform's proxy configuration, asked per request URL.
//
// One implementation file per platform supplies `systemProxyFor`; on Linux it is libproxy, which
// evaluates the desktop's proxy settings, the standard environment variables (http_proxy,
// https_proxy, no_proxy, …) and a configured PAC address. Its answers go through `proxyURL`;
// any failure means a direct connection. Callers cache the answers (see proxy.h), so an
// implementation may be slow but must be safe to call from many tasks at once.
#pragma once

#include <string>

#include "engine/proxy.h"

namespace engine {

// The system's proxy for `url`, or direct.
ProxyURL systemProxyFor(const std::string& url);

}  // namespace engine
