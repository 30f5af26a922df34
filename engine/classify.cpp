/*
 * Turns an error chain into two answers: whether another try can help, and the short text to store
 * for it. Both are found by testing for specific kinds of error first and falling back to the
 * message, so the order of the tests decides the result. IsRetryable ends by matching the text
 * that ErrMessage returns, so rewording a message there can change what is retried. isWebPage
 * stands apart and judges response headers.
 */
#include "engine/classify.h"

#include <re2/re2.h>

#include <cerrno>

#include "base/text.h"

namespace engine {

namespace {

bool isFatalCode(const std::string& code) {
  return code == "ENOSPC" || code == "EACCES" || code == "LIVE" || code == "DRM" || code == "CHANGED" ||
         code == "NOTFILE";
}

bool isTimeout(const Error& err) {
  if (err.Is(ErrTimedOut)) return true;
  // Each link is tested, not just the first of its type, so a TransportError that did not time out
  // cannot hide an ETIMEDOUT further down.
  for (Error cur = err; cur; cur = cur.Unwrap()) {
    if (auto* t = dynamic_cast<const TransportError*>(cur.Get()); t && t->TimedOut) return true;
    if (auto* o = dynamic_cast<const OSError*>(cur.Get()); o && o->Errno == ETIMEDOUT) return true;
  }
  return false;
}

}  // namespace

bool isDiskFull(const Error& err) {
  for (Error cur = err; cur; cur = cur.Unwrap()) {
    if (auto* o = dynamic_cast<const OSError*>(cur.Get()); o && (o->Errno == ENOSPC || o->Errno == EDQUOT)) return true;
  }
  return false;
}

std::string certCode(const Error& err) {
  const auto* cert = err.As<CertificateError>();
  if (!cert) return "";
  switch (cert->Why) {
    case CertificateError::Reason::HostnameMismatch:
      return "CERT_NAME";
    case CertificateError::Reason::Expired:
      return "CERT_EXPIRED";
    default:
      return "CERT";
  }
}

bool IsRetryable(const Error& err) {
  if (!err) return false;
  if (err.As<FatalError>()) return false;
  if (const auto* h = err.As<HTTPError>()) return h->Status >= 500 || h->Status == 408 || h->Status == 429;
  if (const auto* c = err.As<CodeError>(); c && isFatalCode(c->Code)) return false;
  if (!certCode(err).empty()) return false;
  // The caret ties the match to the start of the message. An error that no test here rules out
  // counts as retryable.
  static const RE2 final("^(Invalid URL|Unsupported protocol|Too many redirects|Not an HLS playlist)");
  return !RE2::PartialMatch(ErrMessage(err), final);
}

std::string ErrMessage(const Error& err) {
  if (!err) return "Unknown error";
  if (const auto* h = err.As<HTTPError>()) return "HTTP " + std::to_string(h->Status);
  if (const auto* c = err.As<CodeError>()) return c->Code;
  if (isDiskFull(err)) return "ENOSPC";
  // Must precede the TransportError tests, or a certificate failure wrapped in a "tls" error would
  // be stored as plain "TLS".
  if (std::string code = certCode(err); !code.empty()) return code;
  if (isTimeout(err)) return "Connection timed out";
  if (const auto* t = err.As<TransportError>()) {
    if (t->Op == "dial" && t->Msg.find("resolve") != std::string::npos) return "DNS";
    if (t->Op == "dial") return "Could not connect to the server";
    if (t->Op == "tls") return "TLS";
    if (t->Errno == ECONNRESET || t->Msg.find("forcibly closed") != std::string::npos) {
      return "Connection reset by the server";
    }
  }
  if (err.Is(ErrUnexpectedEOF) || err.Is(ErrEOF) || err.Text() == "EOF") return "Connection closed";
  return err.Text();
}

bool isWebPage(const Headers& headers) {
  std::string type = headers.Get("Content-Type");
  if (type.empty()) return false;
  // "text/html; charset=utf-8" is cut at index 9, leaving "text/html"; without a ";" the whole
  // value is taken.
  std::string media = base::ToLower(base::TrimSpace(std::string_view(type).substr(0, type.find(';'))));
  if (media != "text/html" && media != "application/xhtml+xml") return false;
  return base::ToLower(headers.Get("Content-Disposition")).find("attachment") == std::string::npos;
}

}  // namespace engine
