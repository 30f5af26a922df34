/*
 * Sends GET requests through libcurl and hands the response back as a stream that the caller
 * pulls. Request opens one Resp::Impl per hop, waits for its headers, stores its cookies, then
 * either follows the Location itself or returns the hop wrapped in a Resp. Nothing reads in the
 * background: the transfer moves while drive runs, so libcurl's callbacks run on the thread that
 * waits for headers or calls Read. Read lends its buffer to onBody for the length of one call. All
 * hops of a request share one cancel scope, while each hop has its own handles and its own copy of
 * the hooks.
 */
#include "engine/httpc.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "engine/curl_pool.h"
#include "engine/trust_store.h"
#include "engine/url.h"

namespace engine {

const char* const DefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0.0.0 "
    "Safari/537.36";

namespace {

// Used when ReqOpts gives no positive timeout. It limits silence, not the whole transfer, because
// kick moves the deadline on after each successful read.
constexpr Duration kDefaultTimeout = seconds(30);
// Counts redirects, not requests: ten redirects mean up to eleven requests, and an eleventh
// redirect fails with ErrTooManyRedirects.
constexpr int kMaxRedirects = 10;
// Idle connections the shared pool keeps (each closes after 60 s unused).
constexpr long kPoolConnections = 256;
// libcurl's receive buffer; Read copies straight from it into the caller's buffer.
constexpr long kReceiveBuffer = 64 * 1024;
// How long one wait inside the transfer loop may block before re-checking deadlines.
constexpr milliseconds kMaxPoll{1000};

std::mutex hooksMu;  // leaf lock: guards `hooks`
TransportHooks hooks;

// Header values come from pages and extensions; a line break would smuggle in another header.
std::string headerSafe(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    // NUL goes too, because curl_slist_append takes a C string and would cut the header off there.
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  }
  return out;
}

// Sorts OpenSSL's verify codes into the reasons callers can tell apart. A certificate that is not
// valid yet counts as Expired, and a code not listed here becomes Invalid.
Error certificateError(long verifyResult, const std::string& detail) {
  using R = CertificateError::Reason;
  switch (verifyResult) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return MakeError<CertificateError>(R::HostnameMismatch, detail);
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return MakeError<CertificateError>(R::Expired, detail);
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return MakeError<CertificateError>(R::UnknownAuthority, detail);
    default:
      return MakeError<CertificateError>(R::Invalid, detail);
  }
}

}  // namespace

// Affects hops opened from now on; a hop already open keeps the copy it took in open.
void SetTransportHooks(TransportHooks h) {
  std::lock_guard lock(hooksMu);
  hooks = std::move(h);
}

// Returns a copy so that the hooks are called without holding hooksMu.
TransportHooks GetTransportHooks() {
  std::lock_guard lock(hooksMu);
  return hooks;
}

void CloseIdleConnections() { curlpool::Renew(); }

// One request (one hop of a redirect chain) on its own easy handle, driven by its own multi
// handle so that a cancelled token can wake the wait at once (curl_multi_wakeup).
struct Resp::Impl {
  // Frees the handles on every way out, including an open that failed halfway; finish does nothing
  // the second time.
  ~Impl() { finish(); }

  // -- set-up ----------------------------------------------------------------------------------
  Error open(const URL& target, const ReqOpts& opts, const std::string& cookieHeader);
  // Drives the transfer until the response headers are in.
  Error awaitHeaders();
  // Returns at least one byte, or an error; ErrEOF marks a body that ended normally. A request for
  // zero bytes returns zero without touching the transfer.
  Result<size_t> read(char* buf, size_t n);
  void finish();

  // -- state -----------------------------------------------------------------------------------
  std::shared_ptr<CancelScope> scope;  // the request's own token: the caller's, plus Close
  std::stop_token token;
  Duration timeout{};
  // When the current wait gives up. It is set by open, then pushed forward once the headers are in
  // and after each read that returned bytes.
  Clock::time_point deadline;
  bool fired = false;  // the inactivity watchdog ran out

  curlpool::SharePtr share;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headerList = nullptr;
  // Wakes curl_multi_poll from whichever thread requests the stop. It must be gone before `multi`
  // is freed.
  std::optional<std::stop_callback<std::function<void()>>> wake;
  // libcurl writes into this for as long as the easy handle lives, so it belongs to the hop and
  // not to a call.
  char errbuf[CURL_ERROR_SIZE] = {};

  URL link;                 // this hop's link
  std::string url;          // its text
  std::string host;         // host name of this hop, for the TLS checks
  bool hostIsAddress = false;
  TransportHooks hooks;
  // Kept because OpenSSL can carry just a numeric code out of the handshake; transferError puts
  // this error back in its place.
  Error verifyErr;  // what VerifyServer returned during the handshake

  int status = 0;
  bool headersDone = false;
  Headers headers;

  // The caller's buffer during a read.
  char* dst = nullptr;
  size_t dstCap = 0;
  size_t dstLen = 0;
  std::string overflow;  // the part of one chunk that did not fit the caller's buffer
  size_t overflowPos = 0;
  // onBody refused a chunk that libcurl now holds; the next read that needs the network must
  // resume the transfer.
  bool paused = false;

  // Once set it stays set, and `result` has a meaning from then on.
  bool done = false;
  CURLcode result = CURLE_OK;
  bool closed = false;

  void kick() { deadline = Clock::now() + timeout; }
  Error drive(const std::function<bool()>& satisfied);
  Error transferError();

  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  static CURLcode onSSLContext(CURL* easy, void* sslctx, void* self);
  static int onVerify(X509_STORE_CTX* store, void* self);
};

// libcurl calls this once per header line. It must return the full size, since any other value
// makes libcurl abort the transfer.
size_t Resp::Impl::onHeader(char* data, size_t size, size_t count, void* p) {
  auto* self = static_cast<Impl*>(p);
  size_t n = size * count;
  std::string_view line(data, n);
  // A status line starts a new header block, so what an interim answer such as 100 sent is dropped
  // before the final one is collected.
  if (line.starts_with("HTTP/")) {
    self->headers.Clear();
    return n;
  }
  std::string_view trimmed = base::TrimSpace(line);
  if (trimmed.empty()) {
    long code = 0;
    curl_easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &code);
    // The blank line ends a block, but a 1xx block is not the answer: with 100 followed by 200,
    // headersDone is set at the second blank line.
    if (code >= 200) {
      self->status = static_cast<int>(code);
      self->headersDone = true;
    }
    return n;
  }
  size_t colon = trimmed.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    self->headers.Add(std::string(base::TrimSpace(trimmed.substr(0, colon))), std::string(base::TrimSpace(trimmed.substr(colon + 1))));
  }
  return n;
}

// Copies a chunk into the buffer that read lent. For example, with 32768 bytes of room, 20000
// filled and a chunk of 16384, 12768 bytes go to the caller and 3616 wait in `overflow`. The chunk
// then counts as fully taken, so libcurl does not send it again.
size_t Resp::Impl::onBody(char* data, size_t size, size_t count, void* p) {
  auto* self = static_cast<Impl*>(p);
  size_t n = size * count;
  // No read is in progress, which happens when body bytes arrive together with the headers.
  // Pausing makes libcurl keep the chunk and deliver it again after read resumes the transfer.
  if (!self->dst) {
    self->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  size_t space = self->dstCap - self->dstLen;
  if (n <= space) {
    std::memcpy(self->dst + self->dstLen, data, n);
    self->dstLen += n;
    return n;
  }
  if (self->overflowPos < self->overflow.size()) {  // a chunk waits already; hold this one in libcurl
    self->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // What does not fit waits here for the next read: cheaper than pausing, which makes libcurl
  // copy the whole chunk aside and deliver it again.
  std::memcpy(self->dst + self->dstLen, data, space);
  self->dstLen += space;
  self->overflow.assign(data + space, n - space);
  self->overflowPos = 0;
  return n;
}

// Takes the place of OpenSSL's own chain check. Address hosts, and all hosts when no VerifyServer
// hook is set, go through X509_verify_cert with the host parameters set in onSSLContext; otherwise
// the hook alone decides, from the chain and the host name. Returns 1 to accept and 0 to refuse.
int Resp::Impl::onVerify(X509_STORE_CTX* store, void* p) {
  auto* self = static_cast<Impl*>(p);
  if (self->hostIsAddress || !self->hooks.VerifyServer) return X509_verify_cert(store);
  std::vector<std::string> chain;
  auto addDER = [&](X509* cert) {
    // With a null pointer i2d_X509 allocates the buffer itself, so it has to be released with
    // OPENSSL_free after the copy.
    unsigned char* der = nullptr;
    int len = i2d_X509(cert, &der);
    if (len > 0) chain.emplace_back(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_free(der);
  };
  if (X509* leaf = X509_STORE_CTX_get0_cert(store)) addDER(leaf);
  if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(store)) {
    for (int i = 0; i < sk_X509_num(rest); ++i) {
      X509* c = sk_X509_value(rest, i);
      // The untrusted list normally holds the leaf as well; skipping it keeps the leaf first and
      // present once.
      if (c != X509_STORE_CTX_get0_cert(store)) addDER(c);
    }
  }
  self->verifyErr = self->hooks.VerifyServer(chain, self->host);
  if (!self->verifyErr) return 1;
  // Gives OpenSSL a failure code to report; the hook's real reason travels in verifyErr.
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// Called by libcurl while it sets up a new TLS connection, before the handshake. A connection
// reused from the pool has its handshake behind it and does not come through here.
CURLcode Resp::Impl::onSSLContext(CURL*, void* sslctx, void* p) {
  auto* self = static_cast<Impl*>(p);
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  // Host checks happen inside the chain verification so that a mismatch is reported as such.
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  if (self->hostIsAddress) {
    X509_VERIFY_PARAM_set1_ip_asc(param, self->host.c_str());
  } else {
    // A wildcard must fill a whole label: `*.example.com` can match, `w*.example.com` cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, self->host.c_str(), self->host.size());
  }
  SSL_CTX_set_cert_verify_callback(ctx, &Impl::onVerify, self);
  truststore::Install(ctx, self->hooks.CAFile);
  return CURLE_OK;
}

// Prepares one hop and queues it on its multi handle; no bytes move until drive runs. An error
// return may leave some handles created, and the destructor releases them.
Error Resp::Impl::open(const URL& target, const ReqOpts& opts, const std::string& cookieHeader) {
  link = target;
  url = target.String();
  if (target.Host().empty()) return InvalidURL(url);
  host = target.Host();
  hostIsAddress = IsIPAddress(host);
  hooks = GetTransportHooks();

  share = curlpool::Current();
  easy = curl_easy_init();
  multi = curl_multi_init();
  if (!easy || !multi) return NewError("out of memory");
  // The pool lives in the share, but its size limit is read from the multi handle that returns a
  // connection; left at libcurl's default, the whole pool would keep 4 connections.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kPoolConnections);

  curl_easy_setopt(easy, CURLOPT_SHARE, curlpool::Handle(share));
  if (curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) != CURLE_OK) return InvalidURL(url);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Keeps libcurl from using signals for timeouts, which would be unsafe in a program with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  // Connecting has this limit of its own: with a ReqOpts timeout of 60 s, a connection attempt
  // still ends after 30 s.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(easy, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, 60L);
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, kPoolConnections);
  // Request follows redirects itself, because each hop needs its own cookies, proxy, host check
  // and CheckRedirect call.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);

  std::string proxy = hooks.ProxyFor ? hooks.ProxyFor(link) : std::string();
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // "" = direct, whatever the environment says

  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);  // checked by OpenSSL in onSSLContext
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Impl::onSSLContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, this);
  // The trust store is installed in onSSLContext, loaded once for the process, not per connection.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);

  // curl_slist_append copies the text, so temporaries are fine here, but the list itself must
  // outlive the transfer; finish frees it after the easy handle.
  auto add = [&](const std::string& line) { headerList = curl_slist_append(headerList, line.c_str()); };
  add("User-Agent: " + headerSafe(opts.UserAgent.empty() ? DefaultUserAgent : opts.UserAgent));
  add("Accept: */*");
  // Asks for the bytes uncompressed, so that lengths and range positions count bytes of the file
  // itself.
  add("Accept-Encoding: identity");
  if (!opts.Referer.empty()) add("Referer: " + headerSafe(opts.Referer));
  if (!opts.Origin.empty()) add("Origin: " + headerSafe(opts.Origin));
  // A negative RangeFrom sends no Range, and a negative RangeTo leaves the end open. Both ends are
  // inclusive: 0 and -1 give `bytes=0-`, while 100 and 199 give `bytes=100-199`, which is 100
  // bytes.
  if (opts.RangeFrom >= 0) {
    add("Range: bytes=" + std::to_string(opts.RangeFrom) + "-" +
        (opts.RangeTo >= 0 ? std::to_string(opts.RangeTo) : std::string()));
    // Makes the server answer with the whole file and status 200 instead of a part when its
    // version no longer matches. It has no meaning without a Range, hence the nesting.
    if (!opts.IfRange.empty()) add("If-Range: " + headerSafe(opts.IfRange));
  }
  if (!cookieHeader.empty()) add("Cookie: " + headerSafe(cookieHeader));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);

  curl_multi_add_handle(multi, easy);
  CURLM* m = multi;
  // If the token was stopped already, the callback runs right here, so `multi` must exist by now.
  wake.emplace(token, [m] { curl_multi_wakeup(m); });
  kick();
  return nullptr;
}

// Runs the transfer until `satisfied` holds or the transfer ends. Both return null, so the caller
// has to look at its own condition to tell them apart. Cancellation, a passed deadline and a
// multi-handle failure return an error.
Error Resp::Impl::drive(const std::function<bool()>& satisfied) {
  for (;;) {
    // Tested before any waiting because resuming a paused transfer may already have delivered
    // bytes.
    if (satisfied() || done) return nullptr;
    if (token.stop_requested()) return ErrAborted;
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return NewError(curl_multi_strerror(mc));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        done = true;
        result = msg->data.result;
      }
    }
    // Tested before the deadline, so data that arrived in this very pass wins over a timeout.
    if (satisfied() || done) return nullptr;
    auto now = Clock::now();
    if (now >= deadline) {
      fired = true;
      return ErrTimedOut;
    }
    auto wait = std::min<Duration>(deadline - now, kMaxPoll);
    // The cast rounds down, so one is added: with 0.4 ms left the wait would be 0 and the loop
    // would spin, whereas now it is 1 ms.
    int waitMs = static_cast<int>(std::chrono::duration_cast<milliseconds>(wait).count()) + 1;
    curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
  }
}

// Turns the end of a failed transfer into an error. The watchdog and cancellation come first,
// since they explain the failure better than libcurl's code does.
Error Resp::Impl::transferError() {
  if (fired) return ErrTimedOut;
  if (token.stop_requested()) return ErrAborted;
  long osErrno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
  // The buffer holds the specific message when libcurl wrote one; otherwise the general text for
  // the code is used.
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result));
  int err = static_cast<int>(osErrno);
  switch (result) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return InvalidURL(url);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return MakeError<TransportError>("dial", detail, err, false);
    case CURLE_OPERATION_TIMEDOUT:
      return MakeError<TransportError>("read", detail, err, true);
    // The connection closed before the promised bytes, or before any answer. ErrUnexpectedEOF is
    // attached so that callers can tell a cut-off body from a normal end.
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return MakeError<TransportError>("read", detail, err, false, ErrUnexpectedEOF);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: {
      // The hook's own error is preferred, because the verify result would hold nothing but the
      // general application code.
      if (verifyErr) return MakeError<TransportError>("tls", verifyErr.Text(), 0, false, verifyErr);
      long verify = 0;
      curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      return MakeError<TransportError>("tls", detail, 0, false, certificateError(verify, detail));
    }
    case CURLE_SSL_CONNECT_ERROR:
      return MakeError<TransportError>("tls", detail, err, false);
    case CURLE_SEND_ERROR:
      return MakeError<TransportError>("write", detail, err, false);
    default:
      return MakeError<TransportError>("read", detail, err, false);
  }
}

Error Resp::Impl::awaitHeaders() {
  Error err = drive([this] { return headersDone; });
  if (err) return err;
  // The transfer can end without final headers even though libcurl reports success; that case has
  // no libcurl error to translate, so it gets its own.
  if (!headersDone) return done && result == CURLE_OK ? MakeError<TransportError>("read", "no response", 0, false, ErrUnexpectedEOF)
                                                      : transferError();
  // The body's first bytes get a full timeout of their own, not what the headers left over.
  kick();
  return nullptr;
}

Result<size_t> Resp::Impl::read(char* buf, size_t n) {
  if (closed) return ErrAborted;
  if (n == 0) return size_t{0};
  // Left-over bytes come before anything still in libcurl, or the body would be out of order. They
  // are served without driving the transfer.
  if (overflowPos < overflow.size()) {
    size_t k = std::min(n, overflow.size() - overflowPos);
    std::memcpy(buf, overflow.data() + overflowPos, k);
    overflowPos += k;
    if (overflowPos == overflow.size()) {
      overflow.clear();
      overflowPos = 0;
    }
    kick();
    return k;
  }
  dst = buf;
  dstCap = n;
  dstLen = 0;
  if (paused) {
    // Cleared before resuming, because curl_easy_pause can call onBody straight away and onBody
    // may need to set it again.
    paused = false;
    curl_easy_pause(easy, CURLPAUSE_CONT);  // hands the held chunk to onBody at once
  }
  Error err = drive([this] { return dstLen > 0; });
  size_t got = dstLen;
  // The buffer belongs to the caller again after this call; with `dst` null, onBody pauses instead
  // of writing into it.
  dst = nullptr;
  dstCap = dstLen = 0;
  // Bytes in hand are returned even if the transfer has ended. `done` and `result` persist, so the
  // next call reports the end or the failure.
  if (got > 0) {
    kick();
    return got;
  }
  if (err) return fired ? ErrTimedOut : err;
  if (result == CURLE_OK) return ErrEOF;
  return transferError();
}

// Releases everything once, in an order that matters. Status, headers and link stay readable
// afterwards.
void Resp::Impl::finish() {
  if (closed) return;
  closed = true;
  // Destroying the stop callback waits for one that is running on another thread, so no wake-up
  // can reach the multi handle after it is freed below.
  wake.reset();
  if (multi && easy) curl_multi_remove_handle(multi, easy);
  if (easy) curl_easy_cleanup(easy);
  if (multi) curl_multi_cleanup(multi);
  if (headerList) curl_slist_free_all(headerList);
  easy = nullptr;
  multi = nullptr;
  headerList = nullptr;
  // Released last, since the easy handle uses the share until it is cleaned up.
  share.reset();
}

Resp::Resp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Resp::~Resp() { Close(); }
int Resp::StatusCode() const { return impl_->status; }
const Headers& Resp::Header() const { return impl_->headers; }
const std::string& Resp::FinalURL() const { return impl_->url; }
const URL& Resp::FinalLink() const { return impl_->link; }

// The length of this answer's body, or -1 when unknown or after Close. For a 206 it is the length
// of the part, not of the file.
int64_t Resp::ContentLength() const {
  curl_off_t len = -1;
  if (impl_->easy && curl_easy_getinfo(impl_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0) {
    return len;
  }
  return -1;
}

Result<size_t> Resp::Read(char* buf, size_t n) { return impl_->read(buf, n); }
// Takes no lock, so it must not run while another thread is inside Read; stopping the request's
// token is the way to interrupt that. Closing twice is harmless.
void Resp::Close() {
  if (!impl_) return;
  impl_->finish();
  if (impl_->scope) impl_->scope->Cancel();
}

namespace {

bool isRedirect(int status) {
  // Other 3xx answers, such as 304, go back to the caller as they are.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Hands the cookies of a response to the jar.
void keepCookies(const ReqOpts& opts, const URL& url, const Headers& headers) {
  if (!opts.Jar) return;
  std::vector<ResponseCookie> cookies;
  // Goes through the values one by one because each Set-Cookie header carries one cookie; those
  // that do not parse are skipped.
  for (const std::string& value : headers.Values("Set-Cookie")) {
    ResponseCookie c;
    if (ParseSetCookie(value, &c)) cookies.push_back(std::move(c));
  }
  if (!cookies.empty()) opts.Jar->SetCookies(url, cookies);
}

}  // namespace

Error InvalidURL(std::string_view url) { return NewError("Invalid URL: " + std::string(url)); }

Result<RespPtr> Request(std::stop_token ctx, const std::string& url, const ReqOpts& opts) {
  auto link = URL::Parse(url);
  if (!link) return InvalidURL(url);
  return Request(ctx, *link, opts);
}

// Returns once the final hop's headers are in, with the body still unread. HTTP error statuses are
// not errors here; callers check StatusCode. The same options, range included, are sent on every
// hop.
Result<RespPtr> Request(std::stop_token ctx, const URL& url, const ReqOpts& opts) {
  if (url.Host().empty()) return InvalidURL(url.String());
  if (!url.IsHTTP()) return NewError("Unsupported protocol " + url.Scheme() + ":");

  auto scope = std::make_shared<CancelScope>(ctx);
  URL current = url;
  for (int made = 0;; ++made) {
    if (made > kMaxRedirects) return ErrTooManyRedirects;
    auto impl = std::make_unique<Resp::Impl>();
    impl->scope = scope;
    impl->token = scope->Token();
    impl->timeout = opts.Timeout > Duration::zero() ? opts.Timeout : kDefaultTimeout;
    // Looked up again for each hop, so cookies set by a redirect are already sent to the next link
    // if the jar finds they apply.
    std::string cookies = opts.Jar ? opts.Jar->HeaderFor(current) : std::string();
    if (Error err = impl->open(current, opts, cookies)) return err;
    if (Error err = impl->awaitHeaders()) {
      // A timeout is reported as such even if the caller cancelled at about the same time.
      if (impl->fired) return ErrTimedOut;
      if (!ctx.stop_requested()) return err;
      return ErrAborted;
    }
    // Must come before the redirect is followed, as login chains often set their cookies on the
    // redirect itself.
    keepCookies(opts, current, impl->headers);
    std::string location = impl->headers.Get("Location");
    // A redirect status without a Location leads nowhere, so it is returned as an ordinary
    // response.
    if (isRedirect(impl->status) && !location.empty()) {
      // Location may be relative; it is resolved against the link of this hop, not the one first
      // asked for.
      std::optional<URL> nextLink = URLResolver(current.String()).Resolve(location);
      if (!nextLink) return InvalidURL(location);
      if (!nextLink->IsHTTP()) return NewError("Unsupported protocol " + nextLink->Scheme() + ":");
      if (opts.CheckRedirect) {
        // The count starts at 1 for the first redirect; an error from the hook ends the request
        // and is returned unchanged.
        if (Error err = opts.CheckRedirect(nextLink->String(), made + 1)) return err;
      }
      current = std::move(*nextLink);
      continue;
    }
    return std::make_unique<Resp>(std::move(impl));
  }
}

Result<Fetched> FetchBuffer(std::stop_token ctx, const std::string& url, int64_t limit,
                            const std::function<void(int64_t)>& progress, const ReqOpts& opts) {
  auto link = URL::Parse(url);
  if (!link) return InvalidURL(url);
  return FetchBuffer(ctx, *link, limit, progress, opts);
}

// Reads a whole body into memory and returns it with the link it finally came from. Any status
// outside 200 to 299 is an HTTPError, and a failure midway returns no partial body.
Result<Fetched> FetchBuffer(std::stop_token ctx, const URL& url, int64_t limit,
                            const std::function<void(int64_t)>& progress, const ReqOpts& opts) {
  auto r = Request(ctx, url, opts);
  if (!r.Ok()) return r.Err;
  RespPtr resp = std::move(r.Value);
  int status = resp->StatusCode();
  if (status < 200 || status > 299) return MakeError<HTTPError>(status);
  constexpr size_t kChunk = 32 * 1024;
  Fetched out;
  std::vector<char> chunk(kChunk);
  for (;;) {
    auto n = resp->Read(chunk.data(), chunk.size());
    if (!n.Ok()) {
      if (n.Err.Is(ErrEOF)) break;
      return ctx.stop_requested() ? ErrAborted : n.Err;
    }
    // Checked before appending, so Body never grows past the limit. With a limit of 100000 and
    // 98304 bytes held, 1696 more are accepted and 1697 fail.
    if (static_cast<int64_t>(out.Body.size() + n.Value) > limit) return NewError("Response too large");
    out.Body.append(chunk.data(), n.Value);
    if (progress) progress(static_cast<int64_t>(n.Value));
  }
  out.FinalURL = resp->FinalLink();
  return out;
}

ContentRangeValue ContentRange(std::string_view value) {
  static const RE2 pattern(R"((?i)bytes\s+(\d+)-(\d+)/(\d+|\*))");
  std::string first, last, total;
  ContentRangeValue out;
  if (!RE2::PartialMatch(re2::StringPiece(value.data(), value.size()), pattern, &first, &last, &total)) return out;
  auto parse = [](const std::string& s, int64_t* v) {
    errno = 0;
    char* end = nullptr;
    long long x = std::strtoll(s.c_str(), &end, 10);
    // The pattern admits digits of any length, so a number too large for 64 bits is caught here
    // instead of being clamped.
    if (errno == ERANGE || *end != '\0') return false;
    *v = x;
    return true;
  };
  if (!parse(first, &out.First) || !parse(last, &out.Last)) return out;
  if (total == "*") {
    out.Total = -1;
  } else if (!parse(total, &out.Total)) {
    return out;
  }
  // A range that ends before it starts, or beyond the file, describes no bytes of it.
  if (out.First > out.Last || (out.Total >= 0 && out.Last >= out.Total)) return out;
  out.Ok = true;
  return out;
}

}  // namespace engine
