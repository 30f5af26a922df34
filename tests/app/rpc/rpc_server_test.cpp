// The server as an attacker or a browser meets it: tokens, a web page's origin, a rebound Host,
// oversized requests, many idle connections, WebSocket handshakes from pages, JSONP from script
// tags, TLS; and as a front end meets it: keep-alive, CORS for allowed pages, the token file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "app/rpc/rpc_access.h"
#include "tests/app/rpc/rpc_fixture.h"
#include "tests/support/download_harness.h"
#include "tests/support/tls_identity.h"

namespace rpctest {
namespace {

using namespace std::chrono_literals;
using testhttp::requestText;

// Most tests here start a Service of their own, some with tightened limits, and send it requests
// that differ from a good one in a single point. versionCall, filled in by withToken(), is that
// good call, so when it is refused the cause lies in the headers, the size or the timing and not
// in the body. Raw connections are used where a request must be incomplete, oversized or kept
// open. The last two tests call the token file and access rule functions directly, without a
// server.
const std::string versionCall = R"({"jsonrpc":"2.0","id":1,"method":"aria2.getVersion","params":["token:TOKEN"]})";

// The body must contain TOKEN, since replace() throws when find() comes back empty-handed. The
// search minds case, so the "token:" prefix in front of it is left alone.
std::string withToken(std::string body, const std::string& token) {
  body.replace(body.find("TOKEN"), 5, token);
  return body;
}

TEST(RpcServerTest, RefusesCallsWithoutTheRightTokenAndPagesFromOtherOrigins) {
  Service s;
  const std::string good = withToken(versionCall, s.Token());
  // The rows separate three kinds of refusal: a bad token gets a JSON-RPC error with 400, a
  // foreign origin gets 403, and a wrong or absent Host gets no answer at all. The origin and Host
  // rows send the right token, so a valid token does not make up for either.
  struct Case {
    std::string name;
    testhttp::HeaderList headers;
    std::string body;
    int status;            // 0: closed without an answer
    std::string contains;  // in the body
  } cases[] = {
      {"the token", s.HostHeader(), good, 200, "\"version\""},
      {"no token", s.HostHeader(), R"({"jsonrpc":"2.0","id":1,"method":"aria2.getVersion"})", 400, "Unauthorized"},
      {"a wrong token", s.HostHeader(), withToken(versionCall, "guess"), 400, "Unauthorized"},
      {"a web page", {{"Host", "127.0.0.1:" + std::to_string(s.Port())}, {"Origin", "https://evil.example"}}, good, 403, "origin"},
      {"two origins", {{"Host", "127.0.0.1:" + std::to_string(s.Port())}, {"Origin", "http://localhost"}, {"Origin", "https://evil.example"}}, good, 403, ""},
      {"a file page", {{"Host", "127.0.0.1:" + std::to_string(s.Port())}, {"Origin", "null"}}, good, 403, ""},
      {"a loopback page", {{"Host", "localhost:" + std::to_string(s.Port())}, {"Origin", "http://localhost:6880"}}, good, 200, "\"version\""},
      {"a rebound Host", {{"Host", "evil.example:" + std::to_string(s.Port())}}, good, 0, ""},
      {"our address on another port", {{"Host", "127.0.0.1:1"}}, good, 0, ""},
      {"no Host", {}, good, 0, ""},
  };
  for (const Case& c : cases) {
    testhttp::Reply r = testhttp::exchange(s.Port(), requestText("POST", "/jsonrpc", c.headers, c.body));
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    // An empty text is found in any body, so rows that leave it empty check the status alone.
    EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.name << ": " << r.body;
  }
  EXPECT_TRUE(s.Manager->Views().empty());
}

TEST(RpcServerTest, CorsOnlyForAllowedPages) {
  Service s([](app::rpc::RemoteOptions& o) { o.AllowedOrigins = {"https://ariang.example"}; });
  // Sends what a browser asks before it lets a page POST JSON to another origin. A refusal here
  // means the page's real request is not sent.
  auto preflight = [&](const std::string& origin) {
    return testhttp::exchange(s.Port(), requestText("OPTIONS", "/jsonrpc",
                                                    {{"Host", "127.0.0.1:" + std::to_string(s.Port())},
                                                     {"Origin", origin},
                                                     {"Access-Control-Request-Method", "POST"}}));
  };
  testhttp::Reply allowed = preflight("https://ariang.example");
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.Header("access-control-allow-origin"), "https://ariang.example");
  EXPECT_EQ(preflight("https://evil.example").status, 403);
  // The real call needs the header as well as the preflight, or the browser would keep the answer
  // from the page.
  testhttp::Reply call = s.Post("/jsonrpc", withToken(versionCall, s.Token()), {{"Origin", "https://ariang.example"}});
  EXPECT_EQ(call.status, 200);
  EXPECT_EQ(call.Header("access-control-allow-origin"), "https://ariang.example");
}

TEST(RpcServerTest, BoundsRequestSizes) {
  Service s([](app::rpc::RemoteOptions& o) { o.Limits.BodyBytes = 64 * 1024; });
  const testhttp::HeaderList host = s.HostHeader();
  // Declared too large: refused before a byte of the body is read.
  testhttp::Connection declared(s.Port());
  // Announces a billion bytes and sends none, so an answer within 5 seconds shows that the server
  // did not wait for them.
  declared.send("POST /jsonrpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.Port()) + "\r\nContent-Length: 1000000000\r\n\r\n");
  EXPECT_EQ(declared.read(5s).status, 413);
  // The connection has to end, because bytes of a body that was never read would otherwise be
  // taken for the next request.
  EXPECT_TRUE(declared.closedWithin(5s));
  // Chunked past the limit.
  testhttp::Connection chunked(s.Port());
  chunked.send("POST /jsonrpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.Port()) + "\r\nTransfer-Encoding: chunked\r\n\r\n");
  // Chunk sizes are hexadecimal: 10000 is 65,536 bytes, exactly the limit set above. The first
  // chunk still fits and the second goes past it, with no Content-Length to give the size away
  // beforehand.
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  chunked.send(chunk);
  chunked.send(chunk);
  EXPECT_EQ(chunked.read(5s).status, 413);
  // Headers beyond their limit.
  testhttp::Reply head = testhttp::exchange(s.Port(), requestText("POST", "/jsonrpc", {host[0], {"X-Filler", std::string(40000, 'a')}}, "{}"));
  // Headers have a limit and a status of their own, apart from the 413 for bodies.
  EXPECT_EQ(head.status, 431);
  // A client waiting for 100-continue is told at once when its body would not fit.
  testhttp::Connection expect(s.Port());
  expect.send("POST /jsonrpc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.Port()) +
              "\r\nContent-Length: 100000\r\nExpect: 100-continue\r\n\r\n");
  // 100,000 bytes exceed the limit of 65,536, so the final status comes in place of "100 Continue"
  // and the client need not send the body.
  EXPECT_EQ(expect.read(5s).status, 413);
  // And the server still answers.
  EXPECT_EQ(s.Post("/jsonrpc", withToken(versionCall, s.Token())).status, 200);
}

TEST(RpcServerTest, ManyIdleConnectionsDoNotLockOthersOut) {
  Service s([](app::rpc::RemoteOptions& o) { o.Limits.Connections = 16; });
  std::vector<std::unique_ptr<testhttp::Connection>> idle;
  // Four times the limit of 16, so the requests further down get through only if idle connections
  // do not hold on to their places.
  for (int i = 0; i < 64; ++i) idle.push_back(std::make_unique<testhttp::Connection>(s.Port()));
  // Half of them even sent a request and keep the connection open afterwards.
  for (int i = 0; i < 8; ++i) {
    idle[i]->send(requestText("POST", "/jsonrpc", s.HostHeader(), withToken(versionCall, s.Token())));
    // The answer is not checked, as only the requests below decide the test.
    idle[i]->read(5s);
  }
  for (int i = 0; i < 20; ++i) {
    testhttp::Reply r = s.Post("/jsonrpc", withToken(versionCall, s.Token()));
    ASSERT_EQ(r.status, 200) << "request " << i;
  }
}

TEST(RpcServerTest, SlowRequestsEndWithinTheirTime) {
  Service s([](app::rpc::RemoteOptions& o) { o.Limits.RequestTimeout = 500ms; });
  testhttp::Connection slow(s.Port());
  // Stops in the middle of the Host line, so the request never becomes complete. The server has to
  // give up after its 500 ms; the 5 seconds below only leave room for a slow machine.
  slow.send("POST /jsonrpc HTTP/1.1\r\nHost: 127.0.0.1:");
  EXPECT_TRUE(slow.closedWithin(5s));
}

TEST(RpcServerTest, KeepsConnectionsAliveAcrossRequests) {
  Service s;
  // All 50 requests share this connection, unlike s.Post(), which opens one per call. Each answer
  // must be read to its end before the next request goes out.
  testhttp::Connection c(s.Port());
  for (int i = 0; i < 50; ++i) {
    c.send(requestText("POST", "/jsonrpc", s.HostHeader(), withToken(versionCall, s.Token())));
    ASSERT_EQ(c.read(5s).status, 200) << i;
  }
}

TEST(RpcServerTest, WebSocketFromPagesOfOtherOriginsIsRefused) {
  Service s;
  WsClient evil(s.Port(), "https://evil.example");
  EXPECT_FALSE(evil.Connected());
  // A page on this machine is let in even though its port, 8080, is not the server's.
  WsClient local(s.Port(), "http://127.0.0.1:8080");
  ASSERT_TRUE(local.Connected()) << local.Refusal();
  local.Send(withToken(versionCall, s.Token()));
  // Notifications carry no id, so waiting for a message with one skips anything the server pushes
  // in between.
  auto answer = local.Next([](const json& m) { return m.contains("id"); });
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["result"]["version"], "1.36.0");
  // The token is checked for each message: a good call earlier on the same connection does not
  // sign the client in.
  local.Send(R"({"jsonrpc":"2.0","id":2,"method":"aria2.getVersion","params":["token:guess"]})");
  answer = local.Next([](const json& m) { return m.value("id", 0) == 2; });
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["error"]["message"], "Unauthorized");
}

TEST(RpcServerTest, GetFormAndJsonpOnlyForAllowedPages) {
  Service s;
  // Builds the params value of the query, the token list in base64 and then percent-escaped,
  // because the token is known only once the server runs.
  const std::string params = [&] {
    const std::string text = "[\"token:" + s.Token() + "\"]";
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
      // Packs three bytes into 24 bits and cuts them into four 6-bit indexes. The opening
      // characters [\"t are 5b 22 74, which give 22, 50, 9 and 52, written \"WyJ0\". Bytes missing
      // at the end count as zero and their places become '='.
      uint32_t n = static_cast<unsigned char>(text[i]) << 16;
      if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
      if (i + 2 < text.size()) n |= static_cast<unsigned char>(text[i + 2]);
      out += alphabet[(n >> 18) & 63];
      out += alphabet[(n >> 12) & 63];
      out += i + 1 < text.size() ? alphabet[(n >> 6) & 63] : '=';
      out += i + 2 < text.size() ? alphabet[n & 63] : '=';
    }
    std::string escaped;
    // In a query a '+' can be read as a space and '=' divides name from value, so both are
    // escaped.
    for (char c : out) escaped += c == '=' ? "%3D" : c == '+' ? "%2B" : std::string(1, c);
    return escaped;
  }();
  const std::string target = "/jsonrpc?method=aria2.getVersion&id=foo&params=" + params + "&jsoncallback=cb";
  testhttp::Reply jsonp = testhttp::exchange(s.Port(), requestText("GET", target, s.HostHeader()));
  EXPECT_EQ(jsonp.status, 200);
  // rfind() from position 0 can only match at the start, so this checks that the body begins with
  // the callback's name.
  EXPECT_EQ(jsonp.body.rfind("cb({", 0), 0u) << jsonp.body;
  EXPECT_EQ(jsonp.Header("content-type"), "text/javascript");
  testhttp::HeaderList fromPage = s.HostHeader();
  // A script tag's GET may carry no Origin, so Referer and, below, Sec-Fetch-Site have to show
  // where it came from. The target still holds the right token, so the 403 is due to the page
  // alone.
  fromPage.push_back({"Referer", "https://evil.example/page.html"});
  EXPECT_EQ(testhttp::exchange(s.Port(), requestText("GET", target, fromPage)).status, 403);
  testhttp::HeaderList crossSite = s.HostHeader();
  crossSite.push_back({"Sec-Fetch-Site", "cross-site"});
  EXPECT_EQ(testhttp::exchange(s.Port(), requestText("GET", target, crossSite)).status, 403);
  // The callback name becomes part of the script that is sent back, so one that is more than a
  // plain name is refused.
  EXPECT_EQ(testhttp::exchange(s.Port(), requestText("GET", "/jsonrpc?method=x&id=1&jsoncallback=alert(1)", s.HostHeader())).status, 400);
}

TEST(RpcServerTest, ServesTlsWithTheGivenCertificate) {
  const testsrv::TlsIdentity id = testsrv::MakeTlsIdentity(testsrv::CertKind::Valid);
  const std::string dir = testsrv::TempDir("rpc-tls");
  std::ofstream(dir + "/cert.pem") << id.certPem;
  std::ofstream(dir + "/key.pem") << id.keyPem;
  // The files are written and closed before this point, because the server needs them when it
  // starts.
  Service s([&](app::rpc::RemoteOptions& o) {
    o.Certificate = dir + "/cert.pem";
    o.PrivateKey = dir + "/key.pem";
  });

  namespace net = boost::asio;
  namespace http = boost::beast::http;
  net::io_context ioc;
  net::ssl::context ctx(net::ssl::context::tls_client);
  ctx.add_certificate_authority(net::buffer(id.caPem));
  // The handshake throws unless the certificate chains to the test authority added above. No host
  // name is checked, since no callback for that is set.
  ctx.set_verify_mode(net::ssl::verify_peer);
  boost::beast::ssl_stream<net::ip::tcp::socket> tls(ioc, ctx);
  tls.next_layer().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(s.Port())});
  tls.handshake(net::ssl::stream_base::client);
  http::request<http::string_body> req{http::verb::post, "/jsonrpc", 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(s.Port()));
  req.body() = withToken(versionCall, s.Token());
  // Sets Content-Length from the body, so this has to come after the body is filled in.
  req.prepare_payload();
  http::write(tls, req);
  // Shared by both reads on this connection, because a read may take in more than one message and
  // leave the rest here for the next.
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(tls, buffer, res);
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_NE(res.body().find("\"version\""), std::string::npos);

  // The web interface's session cookie travels over TLS only.
  http::request<http::string_body> login{http::verb::post, "/login", 11};
  login.set(http::field::host, "127.0.0.1:" + std::to_string(s.Port()));
  login.set(http::field::content_type, "application/x-www-form-urlencoded");
  login.body() = "token=" + s.Token();
  login.prepare_payload();
  http::write(tls, login);
  http::response<http::string_body> signedIn;
  http::read(tls, buffer, signedIn);
  EXPECT_EQ(signedIn.result_int(), 204);
  EXPECT_NE(std::string(signedIn[http::field::set_cookie]).find("; Secure"), std::string::npos);
  boost::beast::error_code ec;
  // The error is ignored, as the peer may close without finishing the TLS goodbye and the test has
  // what it needs by now.
  tls.shutdown(ec);

  // Plain HTTP on the TLS port gets nothing.
  EXPECT_EQ(s.Post("/jsonrpc", withToken(versionCall, s.Token())).status, 0);
}

TEST(RpcServerTest, TokenIsMadeOnceAndKeptPrivate) {
  const std::string dir = testsrv::TempDir("rpc-token");
  const std::string path = dir + "/rpc-secret";
  auto first = app::rpc::LoadOrCreateToken(path);
  ASSERT_TRUE(first.Ok()) << first.Err.Text();
  EXPECT_EQ(first.Value.size(), 32u);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds. What remains must be exactly read
  // and write for the owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The same path must return the stored token and another path a different one, so the value is
  // neither made anew at each load nor a constant.
  EXPECT_EQ(app::rpc::LoadOrCreateToken(path).Value, first.Value);
  EXPECT_NE(app::rpc::LoadOrCreateToken(dir + "/other").Value, first.Value);

  // Opens the file to other users. The next load must close it again and still keep the token, or
  // clients already set up would be locked out.
  chmod(path.c_str(), 0644);
  EXPECT_EQ(app::rpc::LoadOrCreateToken(path).Value, first.Value);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "made private again";

  // A file holding only blanks must give an error; taking it as it stands would mean an empty
  // token.
  std::ofstream(path, std::ios::trunc) << "  \n";
  EXPECT_FALSE(app::rpc::LoadOrCreateToken(path).Ok()) << "an empty token is never taken";
  // Two empty texts are equal, yet they must not match, or a server without a token would accept a
  // call that brings an empty one.
  EXPECT_FALSE(app::rpc::TokenMatches("", ""));
}

TEST(RpcServerTest, HostAndOriginRules) {
  // The allowed origin is written in mixed case here and arrives in lower case further down, so
  // the comparison has to ignore case.
  app::rpc::AccessRules loopback{"t", 6800, false, false, {"https://AriaNg.example"}};
  EXPECT_TRUE(app::rpc::HostAllowed(loopback, {"127.0.0.1:6800"}));
  EXPECT_TRUE(app::rpc::HostAllowed(loopback, {"LOCALHOST:6800"}));
  EXPECT_TRUE(app::rpc::HostAllowed(loopback, {"[::1]:6800"}));
  // Without a port the header means the protocol's default one, which is not 6800.
  EXPECT_FALSE(app::rpc::HostAllowed(loopback, {"127.0.0.1"}));
  // Begins with the loopback address but is another name, so the host must be compared whole and
  // not by its prefix.
  EXPECT_FALSE(app::rpc::HostAllowed(loopback, {"127.0.0.1.evil.example:6800"}));
  // Two Host lines are refused even when they agree, since a request must carry exactly one.
  EXPECT_FALSE(app::rpc::HostAllowed(loopback, {"127.0.0.1:6800", "127.0.0.1:6800"}));
  app::rpc::AccessRules everywhere = loopback;
  // When listening on all addresses the server can be reached by names it does not know
  // beforehand, so a name such as nas.home has to pass.
  everywhere.ListenAll = true;
  EXPECT_TRUE(app::rpc::HostAllowed(everywhere, {"nas.home:6800"}));

  using V = app::rpc::OriginVerdict;
  // No Origin header is a verdict of its own, apart from Allowed, so callers can tell a program
  // from a page.
  EXPECT_EQ(app::rpc::CheckOrigin(loopback, {}), V::NoOrigin);
  EXPECT_EQ(app::rpc::CheckOrigin(loopback, {"https://ariang.example"}), V::Allowed);
  EXPECT_EQ(app::rpc::CheckOrigin(loopback, {"http://[::1]:3000"}), V::Allowed);
  // The same prefix trap as for Host: the name starts with localhost but belongs to another
  // domain.
  EXPECT_EQ(app::rpc::CheckOrigin(loopback, {"http://localhost.evil.example"}), V::Refused);
  EXPECT_EQ(app::rpc::CheckOrigin(loopback, {"chrome-extension://abc"}), V::Refused);
  app::rpc::AccessRules any = loopback;
  any.AllowOriginAll = true;
  EXPECT_EQ(app::rpc::CheckOrigin(any, {"https://evil.example"}), V::Allowed);
}

}  // namespace
}  // namespace rpctest
