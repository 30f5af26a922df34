// Certificates for the TLS test server, made fresh at start-up so tests never
// depend on files that expire. A private test CA (EC P-256) signs one server
// certificate; clients trust the CA, so each certificate fault a test asks
// for (expired, wrong host name) is the only thing wrong with the chain.
// Made by a certificate factory of its own (tests/support/cert_factory.h); safe from any thread.
#pragma once

#include <string>

namespace testsrv {

enum class CertKind {
  Valid,      // SAN DNS:localhost and IP:127.0.0.1, valid now
  Expired,    // same names, validity ended yesterday
  WrongHost,  // valid now, but only for DNS:wrong-host.invalid
};

struct TlsIdentity {
  std::string caPem;    // the CA certificate, for clients to trust
  std::string certPem;  // the server certificate followed by the CA certificate
  std::string keyPem;   // the server's private key
};

// Throws std::runtime_error when OpenSSL fails.
TlsIdentity MakeTlsIdentity(CertKind kind);

}  // namespace testsrv
