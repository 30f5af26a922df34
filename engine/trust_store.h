// Private to the request layer: the certificate store that TLS connections verify against.
//
// Loading the system's bundle costs tens of milliseconds of CPU; libcurl would do it again for every
// new connection. Here it is loaded once per bundle file and shared by every connection's TLS
// context (OpenSSL stores are reference-counted and safe to read from many threads).
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace engine::truststore {

// Makes `ctx` verify against the store of `caFile` ("" = the system's default store), loading it
// on first use. Stores stay loaded until the process ends.
void Install(SSL_CTX* ctx, const std::string& caFile);

}  // namespace engine::truststore
