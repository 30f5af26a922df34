/*
 * Builds the texts of errors and walks their wrapping chains. An Error handle forwards to the
 * object it shares, and each Unwrap step yields the next cause until a null handle ends the loop
 * in Is. Matching compares pointers, not texts, so a second NewError("EOF") does not match ErrEOF.
 */
#include "engine/error.h"

#include <cstring>

namespace engine {

Error ErrorBase::Unwrap() const { return nullptr; }

Error Error::Unwrap() const { return e_ ? e_->Unwrap() : Error(); }

bool Error::Is(const Error& target) const {
  // A null target matches only a null handle; the loop below would never find it.
  if (!target) return !e_;
  for (Error cur = *this; cur; cur = cur.Unwrap()) {
    if (cur == target) return true;
  }
  return false;
}

std::string WrappedError::Text() const { return msg_ + ": " + cause_.Text(); }

std::string OSError::Text() const {
  // Copied at once, since a later strerror call may overwrite its buffer.
  std::string text = std::strerror(Errno);
  return Op.empty() ? text : Op + ": " + text;
}

std::string CertificateError::Text() const {
  switch (Why) {
    case Reason::HostnameMismatch:
      return "x509: certificate is not valid for this host" + (Detail.empty() ? "" : ": " + Detail);
    case Reason::Expired:
      return "x509: certificate has expired or is not yet valid" + (Detail.empty() ? "" : ": " + Detail);
    case Reason::UnknownAuthority:
      return "x509: certificate signed by unknown authority" + (Detail.empty() ? "" : ": " + Detail);
    // Shares the general text below with any value outside the enum.
    case Reason::Invalid:
      break;
  }
  return "x509: invalid certificate" + (Detail.empty() ? "" : ": " + Detail);
}

Error NewError(std::string msg) { return MakeError<PlainError>(std::move(msg)); }
Error Wrap(std::string msg, Error cause) { return MakeError<WrappedError>(std::move(msg), std::move(cause)); }
// Null stays null, so success never becomes a failure.
Error Fatal(Error err) { return err ? MakeError<FatalError>(std::move(err)) : Error(); }
Error ErrorFromErrno(std::string op, int err) { return MakeError<OSError>(std::move(op), err); }

// Initialised at run time: static initialisers in other files may still see these as null.
const Error ErrTimedOut = NewError("Connection timed out");
const Error ErrAborted = NewError("aborted");
const Error ErrTooManyRedirects = NewError("Too many redirects");
const Error ErrEOF = NewError("EOF");
const Error ErrUnexpectedEOF = NewError("unexpected EOF");
const Error ErrNoRange = MakeError<CodeError>("NORANGE", "Server ignored the byte range");
const Error ErrChanged = MakeError<CodeError>("CHANGED", "The file changed on the server");
const Error ErrNotFile = MakeError<CodeError>("NOTFILE", "The link leads to a web page, not a file");

}  // namespace engine
