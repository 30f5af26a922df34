/*
 * Chain walking and texts for the error kinds; a walk ends at the null handle that a kind without
 * a cause returns.
 */
#include "base/error.h"

#include <cstring>

namespace base {

Error ErrorBase::Unwrap() const { return nullptr; }

Error Error::Unwrap() const { return e_ ? e_->Unwrap() : Error(); }

bool Error::Is(const Error& target) const {
  // The loop stops at null without comparing it, so a null target is answered here: it matches
  // only a null handle.
  if (!target) return !e_;
  for (Error cur = *this; cur; cur = cur.Unwrap()) {
    if (cur == target) return true;
  }
  return false;
}

std::string WrappedError::Text() const { return msg_ + ": " + cause_.Text(); }

std::string OSError::Text() const {
  std::string text = std::strerror(Errno);
  return Op.empty() ? text : Op + ": " + text;
}

Error NewError(std::string msg) { return MakeError<PlainError>(std::move(msg)); }
Error Wrap(std::string msg, Error cause) { return MakeError<WrappedError>(std::move(msg), std::move(cause)); }
Error ErrorFromErrno(std::string op, int err) { return MakeError<OSError>(std::move(op), err); }

}  // namespace base
