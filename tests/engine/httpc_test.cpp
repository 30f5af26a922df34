// The request layer against a real loopback server: redirects, cookies, the inactivity watchdog,
// cancellation, connection reuse, TLS failures and the texts stored for real network failures.
#include "engine/httpc.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/classify.h"
#include "tests/support/test_server.h"

namespace engine {
namespace {

using testsrv::FileOptions;
using testsrv::TestServer;

// Reads a whole body; returns the bytes and the error that ended it (ErrEOF when it ended well).
std::pair<std::string, Error> readAll(Resp& resp, size_t chunk = 64 * 1024) {
  std::string body;
  std::vector<char> buf(chunk);
  // The loop has no other exit than a failed Read, because the end of a body also arrives as an
  // error, ErrEOF. Bytes collected before the failure are returned with it, so a caller can check
  // the part that did arrive.
  for (;;) {
    auto n = resp.Read(buf.data(), buf.size());
    if (!n.Ok()) return {body, n.Err};
    body.append(buf.data(), n.Value);
  }
}

// Timeout is the limit on silence between pieces of data, not on the whole transfer. The short
// default keeps the stall tests fast; tests in which the timeout must not fire pass a longer one.
ReqOpts quick(Duration timeout = milliseconds(400)) {
  ReqOpts o;
  o.Timeout = timeout;
  return o;
}

// /r/N redirects to /r/N-1; /r/0 is the file.
void redirectChain(TestServer& srv, int length) {
  srv.SetFile("/r/0", "landed");
  for (int i = 1; i <= length; ++i) srv.SetRedirect("/r/" + std::to_string(i), "/r/" + std::to_string(i - 1));
}

// One chain of eleven hops serves both halves: starting at /r/10 takes exactly ten redirects to
// reach /r/0, and starting at /r/11 takes one more than the limit.
TEST(Request, FollowsTenRedirectsAndRefusesTheEleventh) {
  TestServer srv;
  redirectChain(srv, 11);
  auto ok = Request({}, srv.URL("/r/10"));
  ASSERT_TRUE(ok.Ok()) << ok.Err.Text();
  EXPECT_EQ(ok.Value->StatusCode(), 200);
  EXPECT_EQ(ok.Value->FinalURL(), srv.URL("/r/0"));
  EXPECT_EQ(ok.Value->FinalLink().String(), srv.URL("/r/0"));
  EXPECT_EQ(ok.Value->FinalLink().Path(), "/r/0");
  EXPECT_EQ(readAll(*ok.Value).first, "landed");

  // The same through a link parsed by the caller.
  auto tooMany = Request({}, *URL::Parse(srv.URL("/r/11")));
  ASSERT_FALSE(tooMany.Ok());
  EXPECT_TRUE(tooMany.Err.Is(ErrTooManyRedirects));
  EXPECT_EQ(ErrMessage(tooMany.Err), "Too many redirects");
  // Asking again would walk the same chain, so the error must not count as temporary.
  EXPECT_FALSE(IsRetryable(tooMany.Err));
}

TEST(Request, SendsTheFixedHeadersAndTheRange) {
  TestServer srv;
  srv.SetGenerated("/f", 1000);
  struct Case {
    int64_t from, to;
    std::string range;  // "" = no Range header
  } cases[] = {{0, -1, "bytes=0-"}, {100, 199, "bytes=100-199"}, {-1, 50, ""}};
  // A RangeTo of -1 leaves the range open ("bytes=0-"), while a RangeFrom of -1 drops the header
  // altogether, even though the third case sets RangeTo to 50.
  for (const Case& c : cases) {
    ReqOpts o;
    o.RangeFrom = c.from;
    o.RangeTo = c.to;
    o.Referer = "https://ref.example/page";
    auto r = Request({}, srv.URL("/f"), o);
    ASSERT_TRUE(r.Ok()) << r.Err.Text();
    auto req = srv.LastRequest("/f");
    EXPECT_EQ(req.Header("Range"), c.range);
    // Comparing the value with "" can't tell a missing header from an empty one, so presence is
    // checked separately.
    EXPECT_EQ(req.HasHeader("Range"), !c.range.empty());
    EXPECT_EQ(req.Header("User-Agent"), DefaultUserAgent);
    EXPECT_EQ(req.Header("Accept"), "*/*");
    EXPECT_EQ(req.Header("Accept-Encoding"), "identity");
    EXPECT_EQ(req.Header("Referer"), "https://ref.example/page");
    EXPECT_FALSE(req.HasHeader("Origin"));
    EXPECT_EQ(req.version, "HTTP/1.1");
    // Both ends of a range are inclusive: 100-199 is 100 bytes starting at offset 100, which is
    // what PatternBytes(100, 100) produces.
    if (c.from == 100) {
      EXPECT_EQ(r.Value->StatusCode(), 206);
      EXPECT_EQ(readAll(*r.Value).first, TestServer::PatternBytes(100, 100));
    }
  }
}

// A CR LF pair ends a header line, so a Referer sent as it stands would make the server see
// X-Injected as a header of its own. The request must still succeed; what the server gets as
// Referer is not pinned down here.
TEST(Request, HeaderValuesCannotSmuggleHeaders) {
  TestServer srv;
  srv.SetFile("/f", "x");
  ReqOpts o;
  o.Referer = "https://a.example/\r\nX-Injected: 1";
  ASSERT_TRUE(Request({}, srv.URL("/f"), o).Ok());
  EXPECT_FALSE(srv.LastRequest("/f").HasHeader("X-Injected"));
}

// The three inputs fail in different ways: a well-formed URL with a scheme that isn't supported,
// text that is no URL, and a scheme without a host. The texts are compared exactly, so changing
// the wording breaks this test.
TEST(Request, RejectsBadURLsAndOtherSchemes) {
  struct Case {
    std::string url, text;
  } cases[] = {
      {"ftp://example.com/file", "Unsupported protocol ftp:"},
      {"not a url", "Invalid URL: not a url"},
      {"http://", "Invalid URL: http://"},
  };
  for (const Case& c : cases) {
    auto r = Request({}, c.url);
    ASSERT_FALSE(r.Ok()) << c.url;
    EXPECT_EQ(r.Err.Text(), c.text);
    EXPECT_FALSE(IsRetryable(r.Err)) << c.url;
  }
}

TEST(Request, SilenceAfterHeadersOrMidBodyTimesOut) {
  TestServer srv;
  FileOptions afterHeaders;
  afterHeaders.stallAfterBytes = 0;
  FileOptions midBody;
  midBody.stallAfterBytes = 70000;
  FileOptions beforeHeaders;
  beforeHeaders.stallBeforeHeaders = true;
  srv.SetGenerated("/after-headers", 200000, afterHeaders);
  srv.SetGenerated("/mid-body", 200000, midBody);
  srv.SetGenerated("/before-headers", 200000, beforeHeaders);

  // In these two cases the headers do arrive, so Request succeeds and the timeout comes out of a
  // later Read. With /before-headers, below, Request itself has to return it.
  for (const char* path : {"/after-headers", "/mid-body"}) {
    auto r = Request({}, srv.URL(path), quick());
    ASSERT_TRUE(r.Ok()) << r.Err.Text();
    auto [body, err] = readAll(*r.Value);
    EXPECT_TRUE(err.Is(ErrTimedOut)) << path << ": " << err.Text();
    EXPECT_EQ(ErrMessage(err), "Connection timed out");
    EXPECT_TRUE(IsRetryable(err));
    // How much arrived before the stall is left open; whatever was delivered must be the correct
    // start of the file. For /after-headers that comparison is with an empty prefix.
    EXPECT_EQ(body, TestServer::PatternBytes(0, static_cast<int64_t>(body.size())));
  }
  auto r = Request({}, srv.URL("/before-headers"), quick());
  ASSERT_FALSE(r.Ok());
  EXPECT_TRUE(r.Err.Is(ErrTimedOut)) << r.Err.Text();
}

// The limit has to start afresh whenever data arrives. If it covered the whole transfer, this one
// would be cut off after 300 ms, with roughly 60000 of its 200000 bytes.
TEST(Request, SteadySlowTransferNeverTimesOut) {
  TestServer srv;
  FileOptions slow;
  slow.bytesPerSecond = 200000;  // a 1 s transfer under a 300 ms inactivity limit
  srv.SetGenerated("/slow", 200000, slow);
  auto r = Request({}, srv.URL("/slow"), quick(milliseconds(300)));
  ASSERT_TRUE(r.Ok()) << r.Err.Text();
  auto [body, err] = readAll(*r.Value);
  EXPECT_TRUE(err.Is(ErrEOF)) << err.Text();
  EXPECT_EQ(body.size(), 200000u);
}

TEST(Request, CancellingEndsABlockedReadAtOnce) {
  TestServer srv;
  FileOptions stall;
  stall.stallAfterBytes = 1000;
  srv.SetGenerated("/stall", 100000, stall);
  std::stop_source source;
  // With a limit of 30 s, the inactivity timeout can't be what ends the read below, so a quick
  // return must come from the stop request.
  auto r = Request(source.get_token(), srv.URL("/stall"), quick(seconds(30)));
  ASSERT_TRUE(r.Ok()) << r.Err.Text();
  std::vector<char> buf(64 * 1024);
  // The buffer is larger than the 1000 bytes sent before the stall, so one Read can take them all
  // and leave the next with nothing to return.
  ASSERT_TRUE(r.Value->Read(buf.data(), buf.size()).Ok());

  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    source.request_stop();
  });
  auto start = Clock::now();
  auto n = r.Value->Read(buf.data(), buf.size());
  auto took = Clock::now() - start;
  // Joined before the assertions, because a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable terminates the program.
  canceller.join();
  ASSERT_FALSE(n.Ok());
  EXPECT_TRUE(n.Err.Is(ErrAborted)) << n.Err.Text();
  // The first 100 ms are the canceller's own sleep; the other 400 ms are leeway for waking the
  // blocked Read.
  EXPECT_LT(took, milliseconds(100) + milliseconds(400));
}

TEST(Request, CancellingEndsABlockedHeaderWait) {
  TestServer srv;
  FileOptions stall;
  stall.stallBeforeHeaders = true;
  srv.SetGenerated("/stall", 10, stall);
  std::stop_source source;
  // Request doesn't return while the server withholds its headers, so the thread that cancels it
  // must already be running before the call.
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    source.request_stop();
  });
  auto r = Request(source.get_token(), srv.URL("/stall"), quick(seconds(30)));
  canceller.join();
  ASSERT_FALSE(r.Ok());
  EXPECT_TRUE(r.Err.Is(ErrAborted)) << r.Err.Text();
}

TEST(Request, SequentialRangeRequestsReuseOneConnection) {
  TestServer srv;
  srv.SetGenerated("/big", 1 << 20);
  CloseIdleConnections();
  for (int i = 0; i < 5; ++i) {
    ReqOpts o;
    o.RangeFrom = i * 1000;
    o.RangeTo = i * 1000 + 999;
    auto r = Request({}, srv.URL("/big"), o);
    ASSERT_TRUE(r.Ok()) << r.Err.Text();
    // Reading to the end matters for the count below: an HTTP/1.1 connection can carry the next
    // request only once the previous response has been consumed.
    EXPECT_EQ(readAll(*r.Value).first, TestServer::PatternBytes(i * 1000, 1000));
  }
  EXPECT_EQ(srv.Connections(), 1);
}

// Parallel tasks, each making requests one after another, must share the pool: one connection per
// task at most, over plain TCP and over TLS (where a new connection costs a handshake).
TEST(Request, ParallelTasksReuseTheirConnections) {
  constexpr int kTasks = 16;
  constexpr int kEach = 20;
  for (bool tls : {false, true}) {
    TestServer srv({.tls = tls});
    srv.SetGenerated("/big", 1 << 20);
    // The client has to trust the test server's own CA for the TLS round. The hooks belong to no
    // single request, so they are set before the tasks start and cleared after the loop.
    SetTransportHooks({.CAFile = srv.CAFile()});
    CloseIdleConnections();
    std::atomic<int> failures{0};
    std::vector<std::thread> tasks;
    for (int t = 0; t < kTasks; ++t) {
      // t is captured by value because the loop goes on changing it while the threads run; the
      // rest is shared by reference and outlives them thanks to the joins.
      tasks.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          ReqOpts o;
          // Every request gets its own 100-byte slice, so a response handed to the wrong task
          // shows up as wrong bytes. The last slice, t = 15 and i = 19, starts at 31900, well
          // inside the 1 MiB file.
          o.RangeFrom = (t * kEach + i) * 100;
          o.RangeTo = o.RangeFrom + 99;
          auto r = Request({}, srv.NameURL("/big"), o);
          if (!r.Ok() || readAll(*r.Value).first != TestServer::PatternBytes(o.RangeFrom, 100)) ++failures;
        }
      });
    }
    for (auto& t : tasks) t.join();
    EXPECT_EQ(failures.load(), 0) << (tls ? "https" : "http");
    // Exactly 320 requests must reach the server, so a request silently sent twice would be
    // noticed too.
    EXPECT_EQ(srv.TotalRequests(), kTasks * kEach);
    EXPECT_LE(srv.Connections(), kTasks) << (tls ? "https" : "http");
  }
  SetTransportHooks({});
}

TEST(Request, CookiesFollowTheRedirectChain) {
  TestServer srv;
  srv.SetHandler("/login", [](const testsrv::Request&) {
    testsrv::Reply r;
    r.status = 302;
    // Max-Age=0 deletes a cookie, so this one response both adds session and removes the gone=old
    // that the jar starts with. Both changes must be in effect when the redirect to /file is
    // followed.
    r.headers = {{"Location", "/file"}, {"Set-Cookie", "session=abc; Path=/"}, {"Set-Cookie", "gone=1; Max-Age=0"}};
    return r;
  });
  srv.SetHandler("/file", [](const testsrv::Request& req) {
    testsrv::Reply r;
    // Echoing the Cookie header as the body lets the test see exactly what the second hop sent.
    r.body = req.Header("Cookie");
    return r;
  });
  ReqOpts o;
  o.Jar = NewCookieJar("gone=old; keep=1", srv.URL("/"));
  auto r = Request({}, srv.URL("/login"), o);
  ASSERT_TRUE(r.Ok()) << r.Err.Text();
  EXPECT_EQ(readAll(*r.Value).first, "keep=1; session=abc");
}

// Reads of every size, smaller and larger than what the transfer hands over at once, and a buffer
// that is partly full when the next chunk comes: the body arrives whole and in order.
TEST(Request, ReadsOfAnySizeGiveTheBodyInOrder) {
  TestServer srv;
  const int64_t size = 3 << 20;
  srv.SetGenerated("/body", size);
  auto r = Request({}, srv.URL("/body"), quick(seconds(5)));
  ASSERT_TRUE(r.Ok()) << r.Err.Text();
  // One round of these sizes asks for 636544 bytes at most, so the 3 MiB body takes at least 35
  // reads and every size is used several times. The largest equals the buffer's size; a bigger
  // entry would need a bigger buffer.
  const size_t sizes[] = {1, 7, 1000, 70'000, 300'000, 65'536, 200'000};
  std::string body;
  std::vector<char> buf(300'000);
  for (size_t i = 0;; ++i) {
    auto n = r.Value->Read(buf.data(), sizes[i % std::size(sizes)]);
    if (!n.Ok()) {
      EXPECT_TRUE(n.Err.Is(ErrEOF)) << n.Err.Text();
      break;
    }
    body.append(buf.data(), n.Value);
  }
  EXPECT_EQ(body.size(), static_cast<size_t>(size));
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two 3 MiB strings.
  EXPECT_TRUE(body == TestServer::PatternBytes(0, size));
}

TEST(FetchBuffer, AcceptsTheLimitAndRefusesOneByteMore) {
  TestServer srv;
  srv.SetFile("/ten", std::string(10, 'a'));
  srv.SetFile("/eleven", std::string(11, 'a'));
  srv.SetStatus("/missing", 404, "nope");
  int64_t progressed = 0;
  // Summing the arguments must give 10, so the callback has to report newly arrived bytes, not a
  // running total: two chunks of 5 would otherwise add up to 15.
  auto ok = FetchBuffer({}, srv.URL("/ten"), 10, [&](int64_t n) { progressed += n; });
  ASSERT_TRUE(ok.Ok()) << ok.Err.Text();
  EXPECT_EQ(ok.Value.Body, std::string(10, 'a'));
  EXPECT_EQ(progressed, 10);
  auto big = FetchBuffer({}, srv.URL("/eleven"), 10, nullptr);
  ASSERT_FALSE(big.Ok());
  EXPECT_EQ(big.Err.Text(), "Response too large");
  // The body "nope" would fit the limit of 10, so the failure here comes from the status alone.
  auto missing = FetchBuffer({}, srv.URL("/missing"), 10, nullptr);
  ASSERT_FALSE(missing.Ok());
  EXPECT_EQ(ErrMessage(missing.Err), "HTTP 404");
}

TEST(ContentRange, ParsesTheHeader) {
  struct Case {
    std::string value;
    bool ok;
    int64_t first, last, total;
  } cases[] = {
      {"bytes 0-99/1000", true, 0, 99, 1000},
      {"BYTES   100-199/*", true, 100, 199, -1},
      {"x bytes 5-6/7 y", true, 5, 6, 7},
      {"items 0-9/10", false, 0, 0, 0},
      {"bytes */1000", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"bytes 0-1/99999999999999999999999", false, 0, 0, 0},
      {"bytes 10-5/100", false, 0, 0, 0},   // ends before it starts
      {"bytes 0-100/100", false, 0, 0, 0},  // beyond the file
      {"bytes 99-99/100", true, 99, 99, 100},
  };
  // The accepted rows show that case, extra spaces and surrounding text don't matter, and that a
  // total of "*" becomes -1. A total too large for int64_t is refused, not clamped. Positions
  // count from 0, so the last valid one in a file of 100 bytes is 99.
  for (const Case& c : cases) {
    auto v = ContentRange(c.value);
    EXPECT_EQ(v.Ok, c.ok) << c.value;
    // Nothing is promised about the numbers when Ok is false, so they aren't compared.
    if (!c.ok) continue;
    EXPECT_EQ(v.First, c.first) << c.value;
    EXPECT_EQ(v.Last, c.last) << c.value;
    EXPECT_EQ(v.Total, c.total) << c.value;
  }
}

// A port nobody listens on: bind, read the port, close.
int unusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, which asks the system to choose a free one; getsockname then
  // writes the chosen port back into addr. As listen is never called, a connection to it is
  // refused.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(ErrMessage, RealNetworkFailures) {
  TestServer srv;
  FileOptions reset, cut;
  reset.resetAfterBytes = 1000;
  cut.closeAfterBytes = 1000;
  srv.SetGenerated("/reset", 100000, reset);
  srv.SetGenerated("/cut", 100000, cut);

  auto refused = Request({}, "http://127.0.0.1:" + std::to_string(unusedPort()) + "/");
  ASSERT_FALSE(refused.Ok());
  EXPECT_EQ(ErrMessage(refused.Err), "Could not connect to the server");
  EXPECT_TRUE(IsRetryable(refused.Err));

  // Both servers send headers and then break off after 1000 of 100000 bytes, one by a reset and
  // one by a close. Request therefore succeeds, and the failure appears while the body is read.
  for (auto [path, text] : {std::pair{"/reset", "Connection reset by the server"}, std::pair{"/cut", "Connection closed"}}) {
    auto r = Request({}, srv.URL(path));
    ASSERT_TRUE(r.Ok()) << r.Err.Text();
    auto [body, err] = readAll(*r.Value);
    // ErrEOF stands for a complete body, so a truncated one must never end with it.
    EXPECT_FALSE(err.Is(ErrEOF)) << path;
    EXPECT_EQ(ErrMessage(err), text) << path << ": " << err.Text();
    EXPECT_TRUE(IsRetryable(err));
  }
}

TEST(ErrMessage, NamesUnknownHostsAndFailedHandshakesByCode) {
  struct Case {
    Error err;
    std::string want;
  } cases[] = {
      {MakeError<TransportError>("dial", "Could not resolve host: files.invalid", 0, false), "DNS"},
      {MakeError<TransportError>("dial", "Could not resolve proxy: proxy.invalid", 0, false), "DNS"},
      {MakeError<TransportError>("dial", "Failed to connect to 127.0.0.1 port 9: Connection refused", ECONNREFUSED, false),
       "Could not connect to the server"},
      {MakeError<TransportError>("tls", "OpenSSL SSL_connect: SSL_ERROR_SYSCALL", 0, false), "TLS"},
      {MakeError<TransportError>("tls", "certificate has expired", 0, false,
                                 MakeError<CertificateError>(CertificateError::Reason::Expired, "expired")),
       "CERT_EXPIRED"},
  };
  // These errors are built by hand, so no network is involved. The two "tls" rows show that a
  // CertificateError wrapped inside takes precedence: without it the answer is the general "TLS",
  // with it "CERT_EXPIRED".
  for (const Case& c : cases) EXPECT_EQ(ErrMessage(c.err), c.want) << c.err.Text();
}

TEST(ErrMessage, DiskFullWrappedAsFatal) {
  // On Linux, writing to /dev/full fails with ENOSPC, which gives a real disk-full error without
  // filling a disk.
  int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full here";
  char byte = 'x';
  ssize_t n = write(fd, &byte, 1);
  // Saved before close, which may overwrite errno.
  int err = errno;
  close(fd);
  ASSERT_LT(n, 0);
  Error e = Fatal(ErrorFromErrno("write", err));
  EXPECT_EQ(ErrMessage(e), "ENOSPC");
  EXPECT_FALSE(IsRetryable(e));
  // The disk-full check must see through both layers, Fatal and the added context, to the errno
  // underneath.
  EXPECT_TRUE(isDiskFull(Wrap("saving part 3", e)));
}

TEST(Request, TLSChecksTheServerCertificate) {
  struct Case {
    testsrv::CertKind cert;
    bool trust;
    std::string code;  // "" = the request succeeds
  } cases[] = {
      {testsrv::CertKind::Valid, true, ""},
      {testsrv::CertKind::Valid, false, "CERT"},
      {testsrv::CertKind::Expired, true, "CERT_EXPIRED"},
      {testsrv::CertKind::WrongHost, true, "CERT_NAME"},
  };
  for (const Case& c : cases) {
    TestServer srv({.tls = true, .cert = c.cert});
    srv.SetFile("/f", "secret");
    SetTransportHooks({.CAFile = c.trust ? srv.CAFile() : std::string()});
    // A kept connection would skip the handshake, and with it the certificate check being tested.
    CloseIdleConnections();
    // Each certificate is tried by address and by host name, and the outcome must be the same for
    // both.
    for (const std::string& url : {srv.URL("/f"), srv.NameURL("/f")}) {
      auto r = Request({}, url);
      if (c.code.empty()) {
        ASSERT_TRUE(r.Ok()) << url << ": " << r.Err.Text();
        EXPECT_EQ(readAll(*r.Value).first, "secret");
      } else {
        ASSERT_FALSE(r.Ok()) << url;
        EXPECT_EQ(ErrMessage(r.Err), c.code) << url << ": " << r.Err.Text();
        EXPECT_FALSE(IsRetryable(r.Err));
      }
    }
  }
  SetTransportHooks({});
}

TEST(Request, VerifyServerHookDecidesForHostNamesOnly) {
  TestServer srv({.tls = true, .cert = testsrv::CertKind::Valid});
  srv.SetFile("/f", "ok");
  std::vector<std::string> seen;
  TransportHooks h;
  h.CAFile = srv.CAFile();
  // The hook refuses every chain it is given, so a request that succeeds while it is installed
  // can't have been decided by it. It holds seen by reference and must be removed before seen goes
  // away.
  h.VerifyServer = [&](const std::vector<std::string>& chain, const std::string& name) -> Error {
    seen.push_back(name);
    EXPECT_FALSE(chain.empty());
    return MakeError<CertificateError>(CertificateError::Reason::UnknownAuthority, "refused by test");
  };
  SetTransportHooks(h);
  CloseIdleConnections();
  auto byName = Request({}, srv.NameURL("/f"));
  ASSERT_FALSE(byName.Ok());
  EXPECT_EQ(ErrMessage(byName.Err), "CERT");
  auto byAddress = Request({}, srv.URL("/f"));
  EXPECT_TRUE(byAddress.Ok()) << byAddress.Err.Text();
  // Exactly one entry: the hook ran once for the request by name and not at all for the one by
  // address, which passed on the CA file alone.
  EXPECT_EQ(seen, std::vector<std::string>{"localhost"});
  SetTransportHooks({});
}

}  // namespace
}  // namespace engine
