// Errors as values.
//
// An `Error` is a cheap, copyable handle to an immutable error; a null handle means "no error".
// Every error has a text and may wrap a cause (`Unwrap`). Kinds are C++ types derived from
// `ErrorBase`; `As<T>()` finds the first error of a kind along the wrapping chain, `Is()` compares
// by identity along the chain (the shared singletons below are compared that way).
//
// Exceptions are reserved for programming faults; everything a server, a disk or a user can cause
// travels as an `Error`. Handles are safe to copy and read from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace engine {

class Error;

class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  virtual std::string Text() const = 0;
  virtual Error Unwrap() const;
};

class Error {
 public:
  Error() = default;
  Error(std::nullptr_t) {}  // NOLINT: lets `return nullptr;` mean "no error"
  explicit Error(std::shared_ptr<const ErrorBase> e) : e_(std::move(e)) {}

  explicit operator bool() const { return e_ != nullptr; }
  std::string Text() const { return e_ ? e_->Text() : std::string(); }
  Error Unwrap() const;
  const ErrorBase* Get() const { return e_.get(); }

  // True when this error, or any error it wraps, is `target` (identity).
  bool Is(const Error& target) const;

  // The first error of kind T along the wrapping chain, or nullptr.
  template <class T>
  const T* As() const {
    for (Error cur = *this; cur; cur = cur.Unwrap()) {
      if (auto* t = dynamic_cast<const T*>(cur.Get())) return t;
    }
    return nullptr;
  }

  friend bool operator==(const Error& a, const Error& b) { return a.e_ == b.e_; }

 private:
  std::shared_ptr<const ErrorBase> e_;
};

template <class T, class... Args>
Error MakeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// A plain message.
class PlainError : public ErrorBase {
 public:
  explicit PlainError(std::string msg) : msg_(std::move(msg)) {}
  std::string Text() const override { return msg_; }

 private:
  std::string msg_;
};

// A message that adds context to a cause: the text is "msg: cause".
class WrappedError : public ErrorBase {
 public:
  WrappedError(std::string msg, Error cause) : msg_(std::move(msg)), cause_(std::move(cause)) {}
  std::string Text() const override;
  Error Unwrap() const override { return cause_; }

 private:
  std::string msg_;
  Error cause_;
};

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

// A failed system call. Text: "op: strerror(errno)" (or just strerror when op is empty).
class OSError : public ErrorBase {
 public:
  OSError(std::string op, int err) : Op(std::move(op)), Errno(err) {}
  std::string Text() const override;
  std::string Op;
  int Errno;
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

Error NewError(std::string msg);
Error Wrap(std::string msg, Error cause);
Error Fatal(Error err);
Error ErrorFromErrno(std::string op, int err);

// Shared singletons, compared by identity.
extern const Error ErrTimedOut;          // "Connection timed out"
extern const Error ErrAborted;           // "aborted"
extern const Error ErrTooManyRedirects;  // "Too many redirects"
extern const Error ErrEOF;               // end of a response body: "EOF"
extern const Error ErrUnexpectedEOF;     // body ended before its announced length
extern const Error ErrNoRange;           // CodeError NORANGE
extern const Error ErrChanged;           // CodeError CHANGED
extern const Error ErrNotFile;           // CodeError NOTFILE

// A value or an error. `Value` is meaningful only when `Err` is null.
template <class T>
struct Result {
  T Value{};
  Error Err;

  Result() = default;
  Result(T v) : Value(std::move(v)) {}  // NOLINT: implicit from a value
  Result(Error e) : Err(std::move(e)) {}  // NOLINT: implicit from an error
  bool Ok() const { return !Err; }
};

}  // namespace engine
