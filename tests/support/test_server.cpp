// TestServer set-up, routes, counters, and the socket side: listening,
// accepting, the per-connection request loop and how a connection ends.
// Answering a request lives in test_server_answer.cpp.
#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/socket_stream.h"

namespace testsrv {
namespace {

// Checked only while a head is incomplete, so the buffer can pass it by up to one 16 KiB read.
constexpr size_t kMaxHead = 64 * 1024;
constexpr int64_t kMaxRequestBody = 16 * 1024 * 1024;
constexpr auto kLingerForClient = std::chrono::seconds(1);

// Takes the reason from errno, so it must run before another call can overwrite it.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("test server: " + what + ": " + std::strerror(errno));
}

// Reads requests off one connection, keeping bytes that arrive early
// (pipelined requests) for the next call.
class RequestReader {
 public:
  // Closed means there is nobody to answer; the values after it become an error reply through
  // ErrorStatus.
  enum class Status { Ok, Closed, Bad, HeadTooLarge, BodyTooLarge, Unsupported };

  explicit RequestReader(Stream& stream) : stream_(stream) {}

  Status Next(Request& req) {
    size_t headLen = 0;
    for (;;) {
      // Parsing comes before reading, so a pipelined request already in buf_ is answered without
      // waiting on the socket. An incomplete head is parsed again from its start after each Fill.
      ParseResult parsed = ParseRequestHead(buf_, req, headLen);
      if (parsed == ParseResult::Ok) break;
      if (parsed == ParseResult::Bad) return Status::Bad;
      if (buf_.size() > kMaxHead) return Status::HeadTooLarge;
      if (!Fill()) return Status::Closed;
    }
    buf_.erase(0, headLen);
    // Transfer codings are not decoded, so the end of such a body, and with it the start of the
    // next request, could not be found.
    if (req.HasHeader("Transfer-Encoding")) return Status::Unsupported;
    return ReadBody(req);
  }

 private:
  Status ReadBody(Request& req) {
    std::string lengthText = req.Header("Content-Length");
    if (lengthText.empty()) return Status::Ok;
    int64_t length = 0;
    auto [end, ec] = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    // The whole text must be one number: "12abc" stops early, "-5" is negative, and a value too
    // big for int64_t sets ec. All three are Bad.
    if (ec != std::errc() || end != lengthText.data() + lengthText.size() || length < 0) return Status::Bad;
    // Refused on the declared length alone, before any more of the body is read into memory.
    if (length > kMaxRequestBody) return Status::BodyTooLarge;
    // Such a client may hold its body back until it sees the interim reply, while this side waits
    // for the body. When the whole body is already buffered, the reply is not needed.
    if (buf_.size() < static_cast<size_t>(length) && HasToken(req.Header("Expect"), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!stream_.WriteAll(kContinue.data(), kContinue.size())) return Status::Closed;
    }
    while (buf_.size() < static_cast<size_t>(length)) {
      if (!Fill()) return Status::Closed;
    }
    // Only the declared length is taken. With 30 bytes buffered and a length of 10, the other 20
    // stay as the start of the next request.
    req.body = buf_.substr(0, static_cast<size_t>(length));
    buf_.erase(0, static_cast<size_t>(length));
    return Status::Ok;
  }

  bool Fill() {
    char chunk[16 * 1024];
    std::ptrdiff_t got = stream_.Read(chunk, sizeof chunk);
    if (got <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  Stream& stream_;
  std::string buf_;
};

int ErrorStatus(RequestReader::Status status) {
  switch (status) {
    case RequestReader::Status::HeadTooLarge: return 431;
    case RequestReader::Status::BodyTooLarge: return 413;
    case RequestReader::Status::Unsupported: return 501;
    // Covers Bad; ServeConnection handles Ok and Closed before it asks for a status.
    default: return 400;
  }
}

// After our last byte, reads and discards what the client still sends until
// it closes (or a short time passes), so close() does not turn unread input
// into a reset that could destroy the end of the answer in flight.
void DrainInput(int fd) {
  auto deadline = std::chrono::steady_clock::now() + kLingerForClient;
  char scratch[4096];
  for (;;) {
    // Recomputed on each pass against one fixed deadline, so a client that keeps trickling bytes
    // cannot prolong the wait. Less than a millisecond truncates to 0 and ends it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || ::recv(fd, scratch, sizeof scratch, 0) <= 0) return;
  }
}

std::string WriteCaFile(const std::string& pem, std::string& dirOut) {
  std::string pattern = (std::filesystem::temp_directory_path() / "testsrv-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp");
  // mkdtemp has replaced the X's in place, so pattern is now the real folder. It is handed out
  // before the file is written, which lets the constructor remove the folder if writing fails.
  dirOut = pattern;
  std::string file = pattern + "/ca.pem";
  std::ofstream out(file, std::ios::binary);
  out << pem;
  if (!out.flush()) throw std::runtime_error("test server: cannot write " + file);
  return file;
}

}  // namespace

// ---- life cycle ------------------------------------------------------------

TestServer::TestServer(ServerOptions options) : address_(options.address), rng_(options.seed) {
  // The destructor does not run when a constructor throws, so the descriptors and the certificate
  // folder are released here by hand. Descriptors still at -1 were never opened.
  try {
    if (options.tls && !options.certChainPem.empty()) {
      tls_ = std::make_unique<TlsServerContext>(options.certChainPem, options.keyPem);
    } else if (options.tls) {
      TlsIdentity identity = MakeTlsIdentity(options.cert);
      tls_ = std::make_unique<TlsServerContext>(identity.certPem, identity.keyPem);
      caFile_ = WriteCaFile(identity.caPem, certDir_);
    }
    Listen();
  } catch (...) {
    for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    if (!certDir_.empty()) std::filesystem::remove_all(certDir_);
    throw;
  }
  // Started last: the acceptor and the connection threads read listenFd_, wakeFds_ and tls_
  // without a lock, so these must be set before any thread exists.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TestServer::~TestServer() {
  Stop();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!certDir_.empty()) std::filesystem::remove_all(certDir_, ignored);
}

void TestServer::Listen() {
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) Fail("pipe2");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) Fail("socket");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1) Fail("address " + address_);
  // Port 0 lets the kernel pick a free port, so servers in parallel tests do not collide.
  // getsockname below reads the choice back for port_.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Fail("bind");
  if (::listen(listenFd_, SOMAXCONN) != 0) Fail("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) Fail("getsockname");
  port_ = ntohs(addr.sin_port);
}

void TestServer::Stop() {
  {
    std::lock_guard lock(connsMu_);
    // A later call ends here, so nothing is joined or closed twice.
    if (stopping_) return;
    // Set under the mutex that PauseUntil waits with, so the notification cannot slip in between
    // its check of stopping_ and its sleep.
    stopping_ = true;
    stopFlag_ = true;
  }
  stopCv_.notify_all();
  // The acceptor polls without a timeout, so only this byte is sure to wake it when no client
  // connects.
  char wake = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wakeFds_[1], &wake, 1);
  // Joined before the listener closes, because the acceptor still polls and accepts on that
  // descriptor.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listenFd_);
  listenFd_ = -1;
  {
    std::lock_guard lock(connsMu_);
    for (Connection& conn : conns_) {
      // shutdown makes blocked reads and writes return but leaves closing to the connection's own
      // thread. The lock is dropped before the joins below, since each thread takes it in
      // CloseConnection on its way out.
      if (conn.fd >= 0) ::shutdown(conn.fd, SHUT_RDWR);
    }
  }
  // The acceptor is gone, so nothing adds to or removes from conns_ now; the
  // connection threads only touch their own node's fields.
  for (Connection& conn : conns_) conn.thread.join();
  conns_.clear();
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
  wakeFds_[0] = wakeFds_[1] = -1;
}

// ---- accepting -------------------------------------------------------------

void TestServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the listener, so a stop wins over clients still waiting to be accepted.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors, the client stays in the queue and poll would report it again at once.
      // The short sleep avoids a busy loop until some connection closes.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Counted before any TLS handshake, so a client whose handshake fails is included.
    ++connections_;
    // Must come before the lock below, because it takes connsMu_ itself and the mutex is not
    // recursive.
    ReapFinished();
    std::lock_guard lock(connsMu_);
    Connection& conn = conns_.emplace_back();
    conn.fd = fd;
    // The thread keeps a pointer to its list node, which stays put as others come and go. A
    // connection that ends at once waits for connsMu_ in CloseConnection, so it cannot be marked
    // done before conn.thread is assigned.
    conn.thread = std::thread([this, c = &conn] { ServeConnection(c); });
  }
}

// Joins the threads of connections that have ended, so a long benchmark
// does not pile up finished threads.
void TestServer::ReapFinished() {
  std::list<Connection> finished;
  {
    std::lock_guard lock(connsMu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      // Fetched before the splice, which moves the node into the other list; stepping on from it
      // afterwards would walk finished instead of conns_.
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), conns_, it);
      it = next;
    }
  }
  // Joined outside the lock so that other connections can close meanwhile. A done thread has only
  // its return left to run.
  for (Connection& conn : finished) conn.thread.join();
}

// ---- one connection --------------------------------------------------------

void TestServer::ServeConnection(Connection* conn) {
  const int fd = conn->fd;  // set before this thread started; only we close it
  std::unique_ptr<Stream> stream = tls_ ? tls_->Wrap(fd) : MakePlainStream(fd);
  // Stays Gone when the handshake fails or the client leaves before a first request;
  // CloseConnection then just closes.
  Ending ending = Ending::Gone;
  if (stream->Handshake()) {
    // One reader serves the whole connection, since it holds the bytes of requests that arrived
    // early.
    RequestReader reader(*stream);
    for (;;) {
      Request req;
      RequestReader::Status status = reader.Next(req);
      // After an answered request ending is still KeepAlive here, which CloseConnection also
      // treats as a plain close.
      if (status == RequestReader::Status::Closed) break;
      if (status != RequestReader::Status::Ok) {
        Reply bad{ErrorStatus(status), {{"Content-Type", "text/plain"}}, "bad request\n"};
        // Closing is forced because the reader stopped partway through the input, for instance
        // before an oversized body, and could not tell where the next request begins.
        ending = SendReply(*stream, req, bad, true);
        break;
      }
      ending = Answer(*stream, fd, req);
      if (ending != Ending::KeepAlive) break;
    }
  }
  CloseConnection(conn, std::move(stream), ending);
}

// Close and Cut end the sending side and then drain; Reset prepares an abortive close. KeepAlive,
// Stall and Gone go straight to the close.
void TestServer::CloseConnection(Connection* conn, std::unique_ptr<Stream> stream, Ending ending) {
  const int fd = conn->fd;
  if (ending == Ending::Close) {
    stream->FinishWriting();
    DrainInput(fd);
  } else if (ending == Ending::Cut) {
    ::shutdown(fd, SHUT_WR);  // a plain FIN: no TLS close_notify, so TLS clients see truncation
    DrainInput(fd);
  } else if (ending == Ending::Reset) {
    // Lingering on with a time of 0 makes close() drop unsent data and send RST instead of FIN.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  // The stream goes first, while its descriptor number still belongs to this connection.
  stream.reset();
  std::lock_guard lock(connsMu_);
  ::close(fd);
  conn->fd = -1;
  // From here ReapFinished may take the node and join this thread, so conn must not be touched
  // after the lock is released.
  conn->done = true;
}

// True when the full time has passed, false when Stop() cut the pause short or had already begun.
// The mutex is released while waiting.
bool TestServer::PauseUntil(std::chrono::steady_clock::time_point when) {
  std::unique_lock lock(connsMu_);
  return !stopCv_.wait_until(lock, when, [this] { return stopping_; });
}

void TestServer::WaitForStopOrHangup(int fd) {
  while (!stopFlag_) {
    // POLLRDHUP reports the client's FIN without reading any input. The 100 ms timeout bounds how
    // long a change of stopFlag_ can go unnoticed.
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
  }
}

// ---- routes ----------------------------------------------------------------

std::string TestServer::URL(std::string_view path) const {
  std::string url = std::string(Tls() ? "https" : "http") + "://" + address_ + ":" + std::to_string(port_);
  if (!path.starts_with('/')) url += '/';
  return url.append(path);
}

std::string TestServer::NameURL(std::string_view path) const {
  std::string url = std::string(Tls() ? "https" : "http") + "://localhost:" + std::to_string(port_);
  if (!path.starts_with('/')) url += '/';
  return url.append(path);
}

// Replaces the whole route, including what was left of an earlier failCount. The other setters
// except SetOptions and SetSeed end up here.
void TestServer::SetRoute(const std::string& path, Route route) {
  std::lock_guard lock(routesMu_);
  routes_[path] = std::move(route);
}

void TestServer::SetFile(const std::string& path, std::string data, FileOptions options) {
  Route route;
  // The size has to be read before data is moved away, just as failCount is read before options is
  // moved. Copies of a Route share the bytes through the pointer.
  route.size = static_cast<int64_t>(data.size());
  route.data = std::make_shared<const std::string>(std::move(data));
  route.failsLeft = options.failCount;
  route.options = std::move(options);
  SetRoute(path, std::move(route));
}

void TestServer::SetGenerated(const std::string& path, int64_t size, FileOptions options) {
  // Leaving data null marks the body as generated, so a huge size costs no memory here.
  Route route;
  route.size = size;
  route.failsLeft = options.failCount;
  route.options = std::move(options);
  SetRoute(path, std::move(route));
}

void TestServer::SetOptions(const std::string& path, FileOptions options) {
  std::lock_guard lock(routesMu_);
  auto it = routes_.find(path);
  // Redirects and fixed statuses are stored as handlers too, so they are rejected like an unknown
  // path.
  if (it == routes_.end() || it->second.handler) {
    throw std::logic_error("TestServer::SetOptions: " + path + " is not a file");
  }
  // Restarts the failures: with failCount 2 the next two requests fail, however many were left
  // before. The file's bytes and size stay as they are.
  it->second.failsLeft = options.failCount;
  it->second.options = std::move(options);
}

void TestServer::SetRedirect(const std::string& path, std::string location, int status) {
  SetHandler(path, [location = std::move(location), status](const Request&) {
    return Reply{status, {{"Location", location}}, ""};
  });
}

void TestServer::SetStatus(const std::string& path, int status, std::string body, std::string contentType) {
  SetHandler(path, [status, body = std::move(body), contentType = std::move(contentType)](const Request&) {
    return Reply{status, {{"Content-Type", contentType}}, body};
  });
}

void TestServer::SetHandler(const std::string& path, Handler handler) {
  Route route;
  route.handler = std::move(handler);
  SetRoute(path, std::move(route));
}

void TestServer::Remove(const std::string& path) {
  std::lock_guard lock(routesMu_);
  routes_.erase(path);
}

void TestServer::SetSeed(uint64_t seed) {
  std::lock_guard lock(routesMu_);
  // Restarts the random sequence under the mutex that guards rng_, so a test can repeat a run of
  // drops on a live server.
  rng_.seed(seed);
}

// ---- counters --------------------------------------------------------------

void TestServer::CountRequest(const Request& req) {
  std::lock_guard lock(statsMu_);
  // Statistics are kept apart from routes_, so replacing or removing a route does not clear its
  // counts.
  PathStats& stats = stats_[req.path];
  ++stats.requests;
  stats.last = req;
  ++totalRequests_;
}

void TestServer::CountBody(const std::string& path, int64_t bytes) {
  std::lock_guard lock(statsMu_);
  stats_[path].bodyBytes += bytes;
  totalBodyBytes_ += bytes;
}

int64_t TestServer::Requests(const std::string& path) const {
  std::lock_guard lock(statsMu_);
  // Uses find rather than operator[], so asking about a path never requested adds no entry and
  // gives 0.
  auto it = stats_.find(path);
  return it == stats_.end() ? 0 : it->second.requests;
}

int64_t TestServer::TotalRequests() const {
  std::lock_guard lock(statsMu_);
  return totalRequests_;
}

int64_t TestServer::Connections() const { return connections_; }

int64_t TestServer::BodyBytesSent(const std::string& path) const {
  std::lock_guard lock(statsMu_);
  auto it = stats_.find(path);
  return it == stats_.end() ? 0 : it->second.bodyBytes;
}

int64_t TestServer::TotalBodyBytesSent() const {
  std::lock_guard lock(statsMu_);
  return totalBodyBytes_;
}

Request TestServer::LastRequest(const std::string& path) const {
  std::lock_guard lock(statsMu_);
  auto it = stats_.find(path);
  // Returns a copy made under the lock, since a connection thread may overwrite the stored request
  // at any moment.
  return it == stats_.end() ? Request{} : it->second.last;
}

void TestServer::ResetCounters() {
  std::lock_guard lock(statsMu_);
  stats_.clear();
  totalRequests_ = 0;
  totalBodyBytes_ = 0;
  // Connections already open are not counted again, so requests on a kept-alive one can add up
  // while Connections() stays 0.
  connections_ = 0;
}

}  // namespace testsrv
