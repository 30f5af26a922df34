// Byte streams over one accepted socket, plain TCP or TLS, as the test
// server's connection loop uses them. A Stream never closes its descriptor:
// the server closes it under its connection lock, so a shutdown() from
// Stop() on another thread can never hit a reused descriptor number. A Stream
// belongs to one thread; a TlsServerContext is shared by all connection
// threads and is read-only after construction.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace testsrv {

class Stream {
 public:
  virtual ~Stream() = default;
  // Completes the TLS handshake (nothing for plain TCP). False when it fails.
  virtual bool Handshake() = 0;
  // Reads up to n bytes: the count, 0 at the peer's orderly end, -1 on error.
  virtual std::ptrdiff_t Read(char* buf, size_t n) = 0;
  // Writes all n bytes; false once the peer is gone or the socket shut down.
  // Never raises SIGPIPE.
  virtual bool WriteAll(const char* buf, size_t n) = 0;
  // Orderly end of our sending side: TLS close_notify (if any), then FIN.
  virtual void FinishWriting() = 0;
};

std::unique_ptr<Stream> MakePlainStream(int fd);

class TlsServerContext {
 public:
  // certChainPem: server certificate first, then its issuers. Throws
  // std::runtime_error when OpenSSL rejects the material.
  TlsServerContext(const std::string& certChainPem, const std::string& keyPem);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  std::unique_ptr<Stream> Wrap(int fd) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsrv
