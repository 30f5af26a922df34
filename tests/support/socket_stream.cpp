/*
 * Gives the server one Stream interface over plain sockets and OpenSSL sessions. A
 * TlsServerContext loads the certificate chain and key once, and Wrap then makes a session from it
 * for each accepted descriptor. On a TLS stream Handshake must come first, since it ties the
 * session to the socket; Read and WriteAll follow, and FinishWriting ends the sending side.
 * OpenSSL reports errors through a per-thread queue, which is why it is cleared before each
 * session call.
 */
#include "tests/support/socket_stream.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <mutex>
#include <stdexcept>

namespace testsrv {
namespace {

class PlainStream final : public Stream {
 public:
  explicit PlainStream(int fd) : fd_(fd) {}

  bool Handshake() override { return true; }

  std::ptrdiff_t Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t got = ::recv(fd_, buf, n, 0);
      if (got >= 0) return got;
      if (errno != EINTR) return -1;
    }
  }

  bool WriteAll(const char* buf, size_t n) override {
    while (n > 0) {
      ssize_t put = ::send(fd_, buf, n, MSG_NOSIGNAL);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      buf += put;
      n -= static_cast<size_t>(put);
    }
    return true;
  }

  // Closes the sending half only, so the caller can still read what the peer sends.
  void FinishWriting() override { ::shutdown(fd_, SHUT_WR); }

 private:
  int fd_;
};

// Owns the SSL session but not the descriptor: SSL_free leaves the socket open for the server to
// close.
class TlsStream final : public Stream {
 public:
  TlsStream(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
  ~TlsStream() override { SSL_free(ssl_); }
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  bool Handshake() override {
    ERR_clear_error();
    // SSL_new in Wrap may return null; that surfaces here as a failed handshake, before any other
    // call uses the session.
    return ssl_ != nullptr && SSL_set_fd(ssl_, fd_) == 1 && SSL_accept(ssl_) == 1;
  }

  std::ptrdiff_t Read(char* buf, size_t n) override {
    ERR_clear_error();
    // SSL_read takes an int length, so larger requests are capped; the caller simply gets fewer
    // bytes.
    int got = SSL_read(ssl_, buf, static_cast<int>(n > INT_MAX ? INT_MAX : n));
    if (got > 0) return got;
    // ZERO_RETURN is an orderly TLS end and maps to 0. Every other failure maps to -1.
    return SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }

  bool WriteAll(const char* buf, size_t n) override {
    while (n > 0) {
      ERR_clear_error();
      int chunk = static_cast<int>(n > INT_MAX ? INT_MAX : n);
      int put = SSL_write(ssl_, buf, chunk);
      if (put <= 0) return false;
      buf += put;
      n -= static_cast<size_t>(put);
    }
    return true;
  }

  void FinishWriting() override {
    ERR_clear_error();
    // A single call sends close_notify and does not wait for the peer's own.
    SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
  }

 private:
  SSL* ssl_;
  int fd_;
};

// Throws with the oldest error in OpenSSL's queue as detail, so it must run before anything clears
// that queue.
void Check(bool ok, const char* what) {
  if (ok) return;
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  throw std::runtime_error(std::string("TLS test server: ") + what + ": " + detail);
}

// OpenSSL writes through write(2), which raises SIGPIPE when a client has
// gone; a test process must survive that, so the signal is ignored.
void IgnoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

std::unique_ptr<Stream> MakePlainStream(int fd) { return std::make_unique<PlainStream>(fd); }

struct TlsServerContext::Impl {
  SSL_CTX* ctx = nullptr;
  // impl_ is complete before the constructor body runs, so a throw from there still frees the
  // context.
  ~Impl() { SSL_CTX_free(ctx); }
};

TlsServerContext::TlsServerContext(const std::string& certChainPem, const std::string& keyPem)
    : impl_(std::make_unique<Impl>()) {
  IgnoreSigpipe();
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* ctx = impl_->ctx;
  Check(ctx != nullptr, "SSL_CTX_new");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A client that closes TCP without close_notify then reads as an orderly end, not as an error.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // SSL_read goes on past records without application data, such as session messages, where it
  // could otherwise return a retry error.
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);

  BIO* certs = BIO_new_mem_buf(certChainPem.data(), static_cast<int>(certChainPem.size()));
  Check(certs != nullptr, "certificate buffer");
  X509* leaf = PEM_read_bio_X509(certs, nullptr, nullptr, nullptr);
  // The context takes its own reference to the leaf, so the local one is freed below on success
  // and failure alike.
  bool ok = leaf != nullptr && SSL_CTX_use_certificate(ctx, leaf) == 1;
  X509_free(leaf);
  while (ok) {
    X509* issuer = PEM_read_bio_X509(certs, nullptr, nullptr, nullptr);
    if (issuer == nullptr) break;  // end of the chain
    // add0 hands the issuer over to the context when it succeeds; it is freed here only when that
    // fails.
    ok = SSL_CTX_add0_chain_cert(ctx, issuer) == 1;
    if (!ok) X509_free(issuer);
  }
  BIO_free(certs);
  ERR_clear_error();  // the chain loop ends on a "no start line" error
  Check(ok, "certificate chain");

  BIO* keyBio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  Check(keyBio != nullptr, "key buffer");
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
  BIO_free(keyBio);
  ok = key != nullptr && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  EVP_PKEY_free(key);
  // Also checks that the key belongs to the leaf certificate, so a mismatched pair fails here and
  // not in the first handshake.
  Check(ok && SSL_CTX_check_private_key(ctx) == 1, "private key");
}

TlsServerContext::~TlsServerContext() = default;

std::unique_ptr<Stream> TlsServerContext::Wrap(int fd) const {
  return std::make_unique<TlsStream>(SSL_new(impl_->ctx), fd);
}

}  // namespace testsrv
