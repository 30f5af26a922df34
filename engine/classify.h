// What a failure means: whether it is worth retrying, and the short text a record stores.
//
// The stored text is a stable code ("NOTFILE", "CERT_NAME", "ENOSPC", "DNS" for a server name
// that does not resolve, "TLS" for a secure connection that could not be made, …), "HTTP %d", or
// a plain English message; pages translate codes, statuses and those messages. Retry policies themselves (how often, how
// long to wait) belong to the downloaders.
#pragma once

#include <string>

#include "engine/error.h"
#include "engine/headers.h"

namespace engine {

bool IsRetryable(const Error& err);
std::string ErrMessage(const Error& err);
// The answer is a web page rather than a file: an HTML media type and no "attachment".
bool isWebPage(const Headers& headers);
// The error, or one it wraps, is a full disk or an exceeded quota.
bool isDiskFull(const Error& err);
// "CERT_NAME", "CERT_EXPIRED", "CERT", or "" for an error that is not about a certificate.
std::string certCode(const Error& err);

}  // namespace engine
