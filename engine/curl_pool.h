// Private to the request layer: the process-wide libcurl state behind `Request`.
//
// One share handle holds the connection pool, DNS cache and TLS sessions of every request.
// `CloseIdleConnections` swaps in a fresh share; the old one closes its connections once the last
// request still using it ends.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace engine::curlpool {

// Initialises libcurl once per process.
void EnsureGlobalInit();

class Share;
using SharePtr = std::shared_ptr<Share>;

// The share every new request should use.
SharePtr Current();
// Replaces the current share; idle connections of the old one close when it is released.
void Renew();

CURLSH* Handle(const SharePtr& share);

}  // namespace engine::curlpool
