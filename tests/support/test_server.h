// TestServer: a small HTTP/1.1 server on 127.0.0.1 for transfer tests and
// benchmarks. It is written by hand, not taken from a library, so a test can
// script exactly the fault it needs: throttled, stalled, cut or reset bodies,
// error statuses for the next N requests, random drops, and TLS with a
// certificate made at start-up (valid, expired, or for the wrong host name).
//
// Each path answers from a file (fixed bytes, or a generated body of any size
// whose byte i is PatternByte(i)), a redirect, a fixed status, or a handler.
// Paths match the request target without its query string, byte for byte
// (no percent-decoding); unknown paths get 404. Files honour single byte
// ranges (a-b, a-, -n) with 206/416, If-Range against an ETag or
// Last-Modified given in extraHeaders, keep-alive, and HEAD.
//
// Threads: one acceptor thread and one thread per accepted connection. Every
// public method is thread-safe and may run while transfers are in flight,
// including from a handler, except Stop() and the destructor, which join the
// connection threads and so must not be called from a handler. A change to a
// path applies to requests that arrive after it. Handlers run on connection
// threads with no server lock held. With TLS on, SIGPIPE is ignored
// process-wide (OpenSSL writes with write(2)).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/http_wire.h"
#include "tests/support/tls_identity.h"

namespace testsrv {

class Stream;
class TlsServerContext;

// How one file path answers. The byte counts are body bytes of each answer
// (after the range is applied); a fault at or past the body's end does not
// fire. A stall lasts until Stop() or until the client hangs up. "Cut" means
// a FIN with no TLS close_notify, so TLS clients can see the truncation.
struct FileOptions {
  std::string contentType = "application/octet-stream";
  bool acceptRanges = true;         // false: ignore Range, send 200 without Accept-Ranges
  bool rangesFromZeroOnly = false;  // claims ranges, but a range not starting at 0 gets the whole file (200)
  bool unknownTotal = false;        // 206 says "Content-Range: bytes a-b/*"
  bool noContentLength = false;     // no Content-Length; the body ends when we close
  HeaderList extraHeaders;          // added to every normal answer; names may repeat
  int64_t bytesPerSecond = 0;       // per-connection body throttle, 0 = unlimited
  bool stallBeforeHeaders = false;  // read the request, then send nothing
  int64_t stallAfterBytes = -1;     // headers + N body bytes, then send nothing
  int64_t closeAfterBytes = -1;     // headers + N body bytes, then cut
  int64_t resetAfterBytes = -1;     // headers + N body bytes, then RST (client sees ECONNRESET)
  double dropProbability = 0;       // chance that an answer is cut at a random body byte
  int failStatus = 503;             // the status of injected failures
  int failCount = 0;                // the next failCount requests fail, then service resumes (a request
                                    // whose client already hung up is dropped and does not count)
  int64_t shiftRangesBy = 0;        // a 206 for a range that does not start at byte 0 sends the bytes this
                                    // much further on than its Content-Range says (a server that miscounts)
};

struct ServerOptions {
  bool tls = false;
  CertKind cert = CertKind::Valid;
  // With tls: serve this chain (PEM, server certificate first, then whatever else the server
  // should send, in that order) and key instead of a made identity; CAFile() is then "".
  std::string certChainPem;
  std::string keyPem;
  uint64_t seed = 1;  // for dropProbability; same seed and requests, same drops
  std::string address = "127.0.0.1";  // the loopback address to listen on (127.0.0.2, … are other hosts)
};

class TestServer {
 public:
  using Handler = std::function<Reply(const Request&)>;

  // Starts listening at once; throws std::runtime_error if it cannot.
  explicit TestServer(ServerOptions options = {});
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Closes the listener, shuts down every open connection (ending blocked
  // sends, reads and stalls) and joins all threads. Idempotent.
  void Stop();

  int Port() const { return port_; }
  bool Tls() const { return tls_ != nullptr; }
  // "http(s)://ADDRESS:PORT/path" (ADDRESS: the options' address, 127.0.0.1 by default); a missing
  // leading '/' is added.
  std::string URL(std::string_view path) const;
  // The same with host "localhost", which the valid certificate also names.
  std::string NameURL(std::string_view path) const;
  // PEM file of the CA that signed the server certificate; "" without TLS.
  std::string CAFile() const { return caFile_; }

  void SetFile(const std::string& path, std::string data, FileOptions options = {});
  void SetGenerated(const std::string& path, int64_t size, FileOptions options = {});
  // Replaces the options of a file path set before; throws std::logic_error otherwise.
  void SetOptions(const std::string& path, FileOptions options);
  void SetRedirect(const std::string& path, std::string location, int status = 302);
  void SetStatus(const std::string& path, int status, std::string body,
                 std::string contentType = "text/plain");
  void SetHandler(const std::string& path, Handler handler);
  void Remove(const std::string& path);
  void SetSeed(uint64_t seed);

  // Counters since start or the last ResetCounters().
  int64_t Requests(const std::string& path) const;
  int64_t TotalRequests() const;
  int64_t Connections() const;  // TCP connections accepted
  int64_t BodyBytesSent(const std::string& path) const;
  int64_t TotalBodyBytesSent() const;
  // The last request for path (method empty when there was none).
  Request LastRequest(const std::string& path) const;
  void ResetCounters();

  // Generated bodies repeat a fixed pseudo-random block of a prime length,
  // so no power-of-two chunking lines up with the period.
  static constexpr int64_t kPatternPeriod = 1'000'003;
  static char PatternByte(int64_t i);  // i >= 0
  static std::string PatternBytes(int64_t offset, int64_t len);

 private:
  struct Route {
    Handler handler;                          // set: the path is a handler
    std::shared_ptr<const std::string> data;  // file bytes; null for generated
    int64_t size = 0;                         // file body length
    FileOptions options;
    int failsLeft = 0;
  };
  struct Connection {
    int fd = -1;  // -1 once closed; guarded by connsMu_
    bool done = false;
    std::thread thread;
  };
  struct PathStats {
    int64_t requests = 0;
    int64_t bodyBytes = 0;
    Request last;
  };
  // How one answer leaves the connection.
  enum class Ending { KeepAlive, Close, Cut, Reset, Stall, Gone };
  struct Cut {
    int64_t at = -1;  // body bytes to send first; -1 = no fault
    Ending how = Ending::KeepAlive;
  };

  void Listen();
  void AcceptLoop();
  void ReapFinished();
  void ServeConnection(Connection* conn);
  void CloseConnection(Connection* conn, std::unique_ptr<Stream> stream, Ending ending);

  Ending Answer(Stream& stream, int fd, const Request& req);
  Ending ServeFile(Stream& stream, int fd, const Request& req, const Route& route);
  Ending SendReply(Stream& stream, const Request& req, const Reply& reply, bool mustClose);
  bool SendBody(Stream& stream, const std::string& path, const Route& route, int64_t first,
                int64_t len, int64_t bytesPerSecond);
  bool TakeFailure(const std::string& path);
  static bool ClientGone(int fd);  // the peer has closed its side
  Cut PlanCut(const FileOptions& options, int64_t bodyLen);
  bool PauseUntil(std::chrono::steady_clock::time_point when);
  void WaitForStopOrHangup(int fd);

  void SetRoute(const std::string& path, Route route);
  void CountRequest(const Request& req);
  void CountBody(const std::string& path, int64_t bytes);

  std::string address_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};  // a byte here wakes the acceptor for Stop()
  int port_ = 0;
  std::string certDir_;
  std::string caFile_;
  std::unique_ptr<TlsServerContext> tls_;
  std::thread acceptor_;

  // routesMu_, statsMu_ and connsMu_ are each a leaf: none is held while
  // taking another, nor during socket I/O or while a handler runs.
  mutable std::mutex routesMu_;  // lock order: leaf
  std::map<std::string, Route> routes_;  // guarded by routesMu_
  std::mt19937_64 rng_;                  // guarded by routesMu_

  mutable std::mutex statsMu_;  // lock order: leaf
  std::map<std::string, PathStats> stats_;  // guarded by statsMu_
  int64_t totalRequests_ = 0;               // guarded by statsMu_
  int64_t totalBodyBytes_ = 0;              // guarded by statsMu_
  std::atomic<int64_t> connections_{0};

  std::mutex connsMu_;  // lock order: leaf
  std::condition_variable stopCv_;  // wakes throttle pauses on Stop()
  std::list<Connection> conns_;     // guarded by connsMu_ (stable nodes)
  bool stopping_ = false;           // guarded by connsMu_
  std::atomic<bool> stopFlag_{false};  // lock-free copy of stopping_ for polling loops
};

}  // namespace testsrv
