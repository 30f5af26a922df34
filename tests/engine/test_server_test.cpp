// Checks the loopback test server itself with plain POSIX sockets and an
// OpenSSL client, so transfer tests can trust what it sends.
#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace testsrv {
namespace {

struct RawResponse {
  int status = 0;
  HeaderList headers;
  std::string body;
  int endErrno = 0;  // errno when the body ended in an error instead of EOF

  std::string Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (SameName(n, name)) return v;
    }
    return {};
  }
};

class Client {
 public:
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  void Send(const std::string& text) {
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }

  // Reads one response: the head, then Content-Length bytes or, without
  // one, everything up to the end of the connection.
  RawResponse Receive() {
    RawResponse r;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill(r)) return r;
    }
    ParseHead(buf_.substr(0, end), r);
    buf_.erase(0, end + 4);
    std::string length = r.Header("Content-Length");
    const size_t want = length.empty() ? std::string::npos : std::stoul(length);
    while (buf_.size() < want && Fill(r)) {
    }
    r.body = buf_.substr(0, want);
    buf_.erase(0, r.body.size());
    return r;
  }

  // True when the server has closed its side (no further bytes).
  bool SawEnd() {
    RawResponse ignored;
    return buf_.empty() && !Fill(ignored) && ignored.endErrno == 0;
  }

 private:
  bool Fill(RawResponse& r) {
    char chunk[64 * 1024];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got > 0) {
      buf_.append(chunk, static_cast<size_t>(got));
      return true;
    }
    if (got < 0) r.endErrno = errno;
    return false;
  }

  static void ParseHead(const std::string& head, RawResponse& r) {
    r.status = std::stoi(head.substr(9, 3));
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = line.find(": ");
      r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      pos = next;
    }
  }

  int fd_;
  bool connected_ = false;
  std::string buf_;
};

std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

struct RangeCase {
  const char* headers;
  int status;
  const char* contentRange;
  int64_t first;
  int64_t length;
};

TEST(TestServerTest, RangeRequestsReturnTheRightBytesAndHeaders) {
  constexpr int64_t kSize = 3'000'000;  // spans the pattern period twice
  const RangeCase cases[] = {
      {"", 200, "", 0, kSize},
      {"Range: bytes=10-19\r\n", 206, "bytes 10-19/3000000", 10, 10},
      {"Range: bytes=999990-1000020\r\n", 206, "bytes 999990-1000020/3000000", 999990, 31},
      {"Range: bytes=2999990-\r\n", 206, "bytes 2999990-2999999/3000000", 2999990, 10},
      {"Range: bytes=-7\r\n", 206, "bytes 2999993-2999999/3000000", 2999993, 7},
      {"Range: bytes=2999000-9999999\r\n", 206, "bytes 2999000-2999999/3000000", 2999000, 1000},
      {"Range: bytes=3000000-\r\n", 416, "bytes */3000000", 0, 0},
      {"Range: bytes=-0\r\n", 416, "bytes */3000000", 0, 0},
      {"Range: bytes=5-1\r\n", 200, "", 0, kSize},  // malformed: ignored
      {"Range: bytes=10-19\r\nIf-Range: \"v1\"\r\n", 206, "bytes 10-19/3000000", 10, 10},
      {"Range: bytes=10-19\r\nIf-Range: \"v0\"\r\n", 200, "", 0, kSize},  // changed since
  };
  TestServer server;
  server.SetGenerated("/big", kSize, {.extraHeaders = {{"ETag", "\"v1\""}}});
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.headers);
    Client client(server.Port());
    ASSERT_TRUE(client.connected());
    client.Send(Get("/big", c.headers));
    RawResponse r = client.Receive();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.Header("Content-Range"), c.contentRange);
    EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(c.length));
    EXPECT_TRUE(r.body == TestServer::PatternBytes(c.first, c.length));
  }
  EXPECT_EQ(server.Requests("/big"), static_cast<int64_t>(std::size(cases)));
}

// A miscounting server: the Content-Range is right, the bytes come from further on (for fixed
// bytes, never past their end); a range from byte 0 is left alone.
TEST(TestServerTest, ShiftedRangesSendLaterBytesThanTheyName) {
  TestServer server;
  server.SetGenerated("/gen", 100'000, {.shiftRangesBy = 4096});
  server.SetFile("/fixed", TestServer::PatternBytes(0, 10'000), {.shiftRangesBy = 4096});
  struct Case {
    const char* path;
    const char* range;
    int64_t first, length, sentFrom;
  } cases[] = {
      {"/gen", "bytes=1000-1999", 1000, 1000, 5096},
      {"/gen", "bytes=0-999", 0, 1000, 0},
      {"/fixed", "bytes=8000-8999", 8000, 1000, 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.range);
    Client client(server.Port());
    ASSERT_TRUE(client.connected());
    client.Send(Get(c.path, std::string("Range: ") + c.range + "\r\n"));
    RawResponse r = client.Receive();
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.Header("Content-Range"), "bytes " + std::to_string(c.first) + "-" + std::to_string(c.first + c.length - 1) + "/" +
                                             (std::string(c.path) == "/gen" ? "100000" : "10000"));
    EXPECT_TRUE(r.body == TestServer::PatternBytes(c.sentFrom, c.length));
  }
}

TEST(TestServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  TestServer server;
  server.SetFile("/small", "hello world", {.contentType = "text/plain"});
  Client client(server.Port());
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 2; ++i) {
    client.Send(Get("/small?i=" + std::to_string(i)));
    RawResponse r = client.Receive();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello world");
    EXPECT_EQ(r.Header("Content-Type"), "text/plain");
  }
  client.Send(Get("/missing"));
  EXPECT_EQ(client.Receive().status, 404);
  client.Send(Get("/small", "Connection: close\r\n"));
  RawResponse last = client.Receive();
  EXPECT_EQ(last.Header("Connection"), "close");
  EXPECT_TRUE(client.SawEnd());

  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(server.Requests("/small"), 3);
  EXPECT_EQ(server.TotalRequests(), 4);
  EXPECT_EQ(server.LastRequest("/small").Header("connection"), "close");
  EXPECT_EQ(server.BodyBytesSent("/small"), 33);
}

TEST(TestServerTest, CutAndResetEndTheBodyEarly) {
  struct Case {
    const char* name;
    FileOptions options;
    int endErrno;
  };
  const Case cases[] = {
      {"closeAfterBytes", {.closeAfterBytes = 1000}, 0},
      {"resetAfterBytes", {.resetAfterBytes = 1000}, ECONNRESET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    server.SetGenerated("/f", 100'000, c.options);
    Client client(server.Port());
    ASSERT_TRUE(client.connected());
    client.Send(Get("/f"));
    RawResponse r = client.Receive();
    EXPECT_EQ(r.Header("Content-Length"), "100000");
    EXPECT_LE(r.body.size(), 1000u);
    EXPECT_TRUE(r.body == TestServer::PatternBytes(0, static_cast<int64_t>(r.body.size())));
    EXPECT_EQ(r.endErrno, c.endErrno);
    if (c.endErrno == 0) {
      EXPECT_EQ(r.body.size(), 1000u);
    }
  }
}

TEST(TestServerTest, ClientLeavingMidBodyLeavesTheServerServing) {
  TestServer server;
  server.SetGenerated("/huge", int64_t{1} << 32);
  server.SetFile("/small", "ok");
  {
    Client leaver(server.Port());
    ASSERT_TRUE(leaver.connected());
    leaver.Send(Get("/huge"));
    char some[4096];
    ASSERT_GT(::recv(leaver.fd(), some, sizeof some, 0), 0);
  }  // closes with unread data: the server's next send fails
  Client client(server.Port());
  ASSERT_TRUE(client.connected());
  client.Send(Get("/small"));
  EXPECT_EQ(client.Receive().body, "ok");
}

// ---- TLS -------------------------------------------------------------------

struct TlsCase {
  CertKind kind;
  long verifyResult;
};

class TestServerTlsTest : public ::testing::TestWithParam<TlsCase> {};

TEST_P(TestServerTlsTest, CertificateVerifiesOnlyWhenValid) {
  TestServer server({.tls = true, .cert = GetParam().kind});
  server.SetFile("/hello", "over tls");
  ASSERT_FALSE(server.CAFile().empty());
  EXPECT_EQ(server.URL("/hello"), "https://127.0.0.1:" + std::to_string(server.Port()) + "/hello");

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  ASSERT_EQ(SSL_CTX_load_verify_locations(ctx.get(), server.CAFile().c_str(), nullptr), 1);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);  // finish the handshake, then read the verdict
  Client client(server.Port());
  ASSERT_TRUE(client.connected());
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  SSL_set_fd(ssl.get(), client.fd());
  SSL_set1_host(ssl.get(), "localhost");
  SSL_set_tlsext_host_name(ssl.get(), "localhost");
  ASSERT_EQ(SSL_connect(ssl.get()), 1);
  EXPECT_EQ(SSL_get_verify_result(ssl.get()), GetParam().verifyResult);

  std::string request = Get("/hello", "Connection: close\r\n");
  ASSERT_EQ(SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())),
            static_cast<int>(request.size()));
  std::string response;
  char chunk[4096];
  int got;
  while ((got = SSL_read(ssl.get(), chunk, sizeof chunk)) > 0) {
    response.append(chunk, static_cast<size_t>(got));
  }
  EXPECT_EQ(SSL_get_error(ssl.get(), got), SSL_ERROR_ZERO_RETURN);  // ended by close_notify
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(response.ends_with("\r\n\r\nover tls"));
}

INSTANTIATE_TEST_SUITE_P(Certs, TestServerTlsTest,
                         ::testing::Values(TlsCase{CertKind::Valid, X509_V_OK},
                                           TlsCase{CertKind::Expired, X509_V_ERR_CERT_HAS_EXPIRED},
                                           TlsCase{CertKind::WrongHost, X509_V_ERR_HOSTNAME_MISMATCH}));

}  // namespace
}  // namespace testsrv
