/*
 * Builds the certificate messages, the fatal wrapper and the shared error values.
 */
#include "engine/error.h"

namespace engine {

// `Invalid` leaves the switch for the general text at the end. An empty `Detail` also drops the
// colon, so `Expired` alone ends at "yet valid".
std::string CertificateError::Text() const {
  switch (Why) {
    case Reason::HostnameMismatch:
      return "x509: certificate is not valid for this host" + (Detail.empty() ? "" : ": " + Detail);
    case Reason::Expired:
      return "x509: certificate has expired or is not yet valid" + (Detail.empty() ? "" : ": " + Detail);
    case Reason::UnknownAuthority:
      return "x509: certificate signed by unknown authority" + (Detail.empty() ? "" : ": " + Detail);
    case Reason::Invalid:
      break;
  }
  return "x509: invalid certificate" + (Detail.empty() ? "" : ": " + Detail);
}

// Null stays null, so a result can be wrapped without first testing for failure.
Error Fatal(Error err) { return err ? MakeError<FatalError>(std::move(err)) : Error(); }

// Another `NewError` with the same text is a different error. Being initialised at run time, these
// must not be read by static initialisers in other source files.
const Error ErrTimedOut = NewError("Connection timed out");
const Error ErrAborted = NewError("aborted");
const Error ErrTooManyRedirects = NewError("Too many redirects");
const Error ErrEOF = NewError("EOF");
const Error ErrUnexpectedEOF = NewError("unexpected EOF");
const Error ErrNoRange = MakeError<CodeError>("NORANGE", "Server ignored the byte range");
const Error ErrChanged = MakeError<CodeError>("CHANGED", "The file changed on the server");
const Error ErrNotFile = MakeError<CodeError>("NOTFILE", "The link leads to a web page, not a file");

}  // namespace engine
