// Server certificate verification for connections to hosts given by name.
//
// Servers sometimes send an incomplete chain (the leaf without its intermediate). `verifyServer`
// checks the chain a server sent against the system's trust store and the server name, and
// completes missing intermediates from a process-wide memory of issuers seen in earlier verified
// chains or, failing that, by downloading the issuer that a certificate names in its Authority
// Information Access extension (CA Issuers, plain http only). Failures are `CertificateError`s
// whose reason tells a host-name mismatch and an expired certificate from other chain faults.
//
// Memories (none stored on disk): known issuers (at most 256 certificates, then emptied),
// downloaded issuers by URL (at most 64, then emptied), failed downloads by URL (retried after
// 60 s). Simultaneous downloads of one URL are coalesced: one task downloads, the others wait.
//
// Threads: every function may be called from any task, many at once (verifyServer runs inside
// TLS handshakes). Locks: the issuer lock and the fetch lock are leaves, held only for map
// access, never during a download or a signature check.
#pragma once

#include <string>
#include <vector>

#include "engine/error.h"

namespace engine {

// Checks the chain a server sent (DER certificates, leaf first) for `serverName`. Null when the
// chain is trusted.
Error verifyServer(const std::vector<std::string>& derChain, const std::string& serverName);

// The certificate served at an issuer URL (DER), from memory or downloaded: http only, 10 s in
// all, at most 3 redirects (to http only), at most 64 KiB, PEM or DER. "" when there is none.
std::string fetchIssuer(const std::string& url);

// Trusts the root certificates of a PEM file besides the system's store, for verifyServer.
// For tests: production never calls it. "" goes back to the system's store alone.
void SetTestRoots(const std::string& pemFile);

}  // namespace engine
