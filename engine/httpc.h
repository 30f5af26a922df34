// The HTTP request layer: every HTTP(S) request of the engine goes through here.
//
// `Request` sends one GET with the engine's fixed headers over the shared connection pool,
// follows up to 10 redirects itself (applying the cookie jar at every hop), and returns an open
// `Resp` whatever its status; judging the status is the caller's job. Every response is guarded by
// an inactivity watchdog: no byte for `Timeout` while connecting, waiting for headers or reading
// fails with "Connection timed out". Cancelling the caller's token ends a blocked connect, header
// wait or read at once with "aborted".
//
// Threads: any number of tasks may call Request at once. A Resp is read by one task at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/context.h"
#include "engine/cookie_jar.h"
#include "engine/error.h"
#include "engine/headers.h"
#include "engine/url.h"

namespace engine {

extern const char* const DefaultUserAgent;

struct ReqOpts {
  std::string UserAgent;   // "" = DefaultUserAgent
  std::string Referer;     // "" = not sent
  std::string Origin;      // "" = not sent
  CookieJarPtr Jar;        // cookies to send and to keep; may be null
  int64_t RangeFrom = -1;  // first byte wanted; -1 = no Range header
  int64_t RangeTo = -1;    // last byte wanted (inclusive); -1 = open-ended
  std::string IfRange;     // sent as If-Range with a Range: the range only if the file is this version
  Duration Timeout{0};     // inactivity time-out; <= 0 means 30 s
  // Asked before each redirect is followed, with the next URL and the number of requests made so
  // far; an error refuses the redirect and becomes the request's result. Empty = follow any
  // redirect to http or https, up to 10.
  std::function<Error(const std::string& next, int made)> CheckRedirect;
};

class Resp {
 public:
  struct Impl;
  explicit Resp(std::unique_ptr<Impl> impl);
  ~Resp();
  Resp(const Resp&) = delete;
  Resp& operator=(const Resp&) = delete;

  int StatusCode() const;
  const Headers& Header() const;
  // The URL of the last request, after redirects, as text and parsed.
  const std::string& FinalURL() const;
  const URL& FinalLink() const;
  // The announced body length, -1 when unknown.
  int64_t ContentLength() const;

  // Reads up to `n` bytes of the body into `buf`. Returns the count (> 0), or ErrEOF at the end of
  // the body, or the failure ("Connection timed out", "aborted", a transport error).
  Result<size_t> Read(char* buf, size_t n);
  // Ends the request and releases its connection; harmless to call twice.
  void Close();

 private:
  std::unique_ptr<Impl> impl_;
};

using RespPtr = std::unique_ptr<Resp>;

// "Invalid URL: <url>", the answer for a link that does not parse or has no host.
Error InvalidURL(std::string_view url);

// The link is parsed once, here or by the caller, and carried through the hops: the cookie jar,
// the proxy choice and the TLS checks read its parts; a redirect parses only its new link.
Result<RespPtr> Request(std::stop_token ctx, const URL& url, const ReqOpts& opts = {});
Result<RespPtr> Request(std::stop_token ctx, const std::string& url, const ReqOpts& opts = {});

struct Fetched {
  std::string Body;
  URL FinalURL;
};

// Fetches a whole body of at most `limit` bytes; non-2xx answers fail with HTTPError.
Result<Fetched> FetchBuffer(std::stop_token ctx, const URL& url, int64_t limit,
                            const std::function<void(int64_t)>& progress, const ReqOpts& opts = {});
Result<Fetched> FetchBuffer(std::stop_token ctx, const std::string& url, int64_t limit,
                            const std::function<void(int64_t)>& progress, const ReqOpts& opts = {});

struct ContentRangeValue {
  int64_t First = 0;
  int64_t Last = 0;
  int64_t Total = 0;  // -1 for "*"
  bool Ok = false;
};
// Parses "bytes first-last/total" (total "*" = unknown). Not Ok when the value does not have that
// form or names no bytes of the file (last before first, or last at or past a known total).
ContentRangeValue ContentRange(std::string_view value);

// Closes every idle pooled connection (after a proxy change, for instance).
void CloseIdleConnections();

// Hooks of the connection pool. Both may be empty: then every request goes direct and the
// platform's default certificate verification applies.
struct TransportHooks {
  // The proxy URL for a request ("http://host:port", "socks5://user:pass@host:port"), "" = direct.
  std::function<std::string(const URL& url)> ProxyFor;
  // Checks a server's chain (DER certificates, leaf first) for a host name; null = trusted.
  // Called for hosts that are names, never for address literals.
  std::function<Error(const std::vector<std::string>& derChain, const std::string& serverName)> VerifyServer;
  // A PEM bundle trusted in place of the system trust store; "" = the system trust store.
  std::string CAFile;
};
void SetTransportHooks(TransportHooks hooks);
TransportHooks GetTransportHooks();

}  // namespace engine
