// The engine's errors: the kinds a download meets (an HTTP status, a transport failure, a refused
// certificate, a stable code, "never worth retrying") and the shared singletons compared by
// identity. The error handle, `Result` and the plain kinds live in base/error.h (errors as values
// for every layer); they are named here too, so the engine's code reads them as its own.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace engine {

using base::Error;
using base::ErrorBase;
using base::ErrorFromErrno;
using base::MakeError;
using base::NewError;
using base::OSError;
using base::PlainError;
using base::Result;
using base::Wrap;
using base::WrappedError;

// The server answered with a status the caller cannot use. Text: "HTTP %d".
class HTTPError : public ErrorBase {
 public:
  explicit HTTPError(int status) : Status(status) {}
  std::string Text() const override { return "HTTP " + std::to_string(Status); }
  int Status;
};

// A stable code such as "NOTFILE"; the text is Msg, or Code when Msg is empty.
class CodeError : public ErrorBase {
 public:
  CodeError(std::string code, std::string msg) : Code(std::move(code)), Msg(std::move(msg)) {}
  std::string Text() const override { return Msg.empty() ? Code : Msg; }
  std::string Code;
  std::string Msg;
};

// Marks the wrapped error as never worth retrying (local file-system failures).
class FatalError : public ErrorBase {
 public:
  explicit FatalError(Error err) : err_(std::move(err)) {}
  std::string Text() const override { return err_.Text(); }
  Error Unwrap() const override { return err_; }

 private:
  Error err_;
};

// A certificate the TLS handshake refused.
class CertificateError : public ErrorBase {
 public:
  enum class Reason { HostnameMismatch, Expired, UnknownAuthority, Invalid };
  CertificateError(Reason reason, std::string detail) : Why(reason), Detail(std::move(detail)) {}
  std::string Text() const override;
  Reason Why;
  std::string Detail;
};

// A failure of the network transport (connect, TLS, send, receive).
//   Op: "dial" while connecting, "tls" during the handshake, "read"/"write" afterwards.
//   Errno: the socket error when one is known (ECONNRESET, ECONNREFUSED, …), else 0.
//   TimedOut: the transport itself reported a time-out.
//   Cause: a more specific error (a CertificateError) or null.
class TransportError : public ErrorBase {
 public:
  TransportError(std::string op, std::string msg, int err, bool timedOut, Error cause = nullptr)
      : Op(std::move(op)), Msg(std::move(msg)), Errno(err), TimedOut(timedOut), cause_(std::move(cause)) {}
  std::string Text() const override { return Msg; }
  Error Unwrap() const override { return cause_; }
  std::string Op;
  std::string Msg;
  int Errno;
  bool TimedOut;

 private:
  Error cause_;
};

Error Fatal(Error err);

// Shared singletons, compared by identity.
extern const Error ErrTimedOut;          // "Connection timed out"
extern const Error ErrAborted;           // "aborted"
extern const Error ErrTooManyRedirects;  // "Too many redirects"
extern const Error ErrEOF;               // end of a response body: "EOF"
extern const Error ErrUnexpectedEOF;     // body ended before its announced length
extern const Error ErrNoRange;           // CodeError NORANGE
extern const Error ErrChanged;           // CodeError CHANGED
extern const Error ErrNotFile;           // CodeError NOTFILE

}  // namespace engine
