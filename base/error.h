// Errors as values, for every layer (engine, shell, application).
//
// An `Error` is a cheap, copyable handle to an immutable error; a null handle means "no error".
// Every error has a text and may wrap a cause (`Unwrap`). Kinds are C++ types derived from
// `ErrorBase`; `As<T>()` finds the first error of a kind along the wrapping chain, `Is()` compares
// by identity along the chain (shared singleton errors are compared that way).
//
// Operations that can fail return `Result<T>` (a value or an error) or, when they have no value,
// an `Error`. Exceptions are reserved for programming faults; everything a server, a disk or a
// user can cause travels as an `Error`. Handles are safe to copy and read from any thread.
//
// The engine adds its own kinds (HTTP status, transport, certificates, codes) in engine/error.h.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace base {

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

// A failed system call. Text: "op: strerror(errno)" (or just strerror when op is empty).
class OSError : public ErrorBase {
 public:
  OSError(std::string op, int err) : Op(std::move(op)), Errno(err) {}
  std::string Text() const override;
  std::string Op;
  int Errno;
};

Error NewError(std::string msg);
Error Wrap(std::string msg, Error cause);
Error ErrorFromErrno(std::string op, int err);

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

}  // namespace base
