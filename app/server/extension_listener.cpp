#include "app/server/extension_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace app {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int listenQueue = 128;
constexpr size_t chunkFraming = 64 * 1024;  // chunk-size lines and trailers of a chunked body
constexpr auto writeTimeout = 5s;
// A refused client may still be sending its body; what it sends for a moment after our answer
// is read and dropped, so that closing does not reset the connection before it reads the answer.
constexpr auto lingerTime = 2s;
constexpr size_t lingerBytes = 8 << 20;
constexpr auto idleSlice = 50ms;            // how often an idle keep-alive looks at the queue

thread_local bool closeRequested = false;  // set by closeAfterReply on the worker's thread
thread_local bool replyDropped = false;    // set by closeWithoutReply: nothing is written
thread_local bool shedding = false;        // the connection is answered 503 at once

int msLeft(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

void setSocketOptions(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::fcntl(sock, F_SETFD, FD_CLOEXEC);
}

}  // namespace

// One accepted connection as cpp-httplib's parser reads and writes it: buffered reads within the
// current request's byte budget and deadline, writes with a time limit, both ended at once by
// the listener's stop signal. A request still arriving once it is slow holds one of the slow
// places (`slow`, shared by the listener's connections) until the next request or the end.
class LoopbackListener::Connection : public httplib::Stream {
 public:
  Connection(socket_t sock, int stopFd, const ListenerLimits& limits, std::atomic<size_t>& slow)
      : sock_(sock), stopFd_(stopFd), limits_(limits), slow_(slow) {}
  ~Connection() override { releaseSlow(); }

  // A new request: the request line and headers come next, and the request's time starts.
  void beginRequest() {
    releaseSlow();
    budget_ = limits_.HeadBytes;
    const auto now = Clock::now();
    deadline_ = now + limits_.RequestTimeout;
    slowAt_ = now + limits_.SlowAfter;
  }
  // The headers are read; the body, if any, comes next, within the same request's time.
  void beginBody() { budget_ = limits_.BodyBytes + chunkFraming; }
  // Waits for the first byte of a further request on a kept-alive connection: false when none
  // came in time, the listener stops, or the connection sat idle for a moment while `giveUp`
  // says others need the worker.
  bool waitForRequest(const std::function<bool()>& giveUp) {
    releaseSlow();  // the last request was answered; an idle connection is no slow one
    const auto deadline = Clock::now() + limits_.KeepAliveIdle;
    while (pos_ == len_) {
      const auto slice = std::min(deadline, Clock::now() + idleSlice);
      if (waitReadable(slice)) return true;
      if (stopped_ || Clock::now() >= deadline || giveUp()) return false;
    }
    return true;
  }
  // A limit was hit, the peer went away or the listener stops: the connection cannot go on.
  bool broken() const { return broken_ || stopped_; }

  bool is_readable() const override { return pos_ < len_ || const_cast<Connection*>(this)->waitForData(); }
  bool is_writable() const override { return waitWritable(Clock::now() + writeTimeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (budget_ == 0) return fail();
    if (pos_ == len_) {
      if (!waitForData()) return fail();
      ssize_t n;
      do {
        n = ::recv(sock_, buffer_, sizeof buffer_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return fail();
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    const size_t n = std::min({size, len_ - pos_, budget_});
    std::memcpy(ptr, buffer_ + pos_, n);
    pos_ += n;
    budget_ -= n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (replyDropped) return fail();
    const auto deadline = Clock::now() + writeTimeout;
    size_t done = 0;
    while (done < size) {
      if (!waitWritable(deadline)) return fail();
      const ssize_t n = ::send(sock_, ptr + done, size - done, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return fail();
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(::getsockname, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
  // Waits for more of the current request: until it is slow, then, holding a slow place, until
  // its deadline. False when nothing came in time, no slow place was free, or the listener stops.
  bool waitForData() {
    if (!slowHeld_) {
      if (waitReadable(std::min(slowAt_, deadline_))) return true;
      if (stopped_ || Clock::now() >= deadline_ || !takeSlow()) return false;
    }
    return waitReadable(deadline_);
  }
  // One of the Workers - 1 slow places, when one is free.
  bool takeSlow() {
    const size_t places = limits_.Workers > 0 ? limits_.Workers - 1 : 0;
    for (size_t n = slow_.load(); n < places;) {
      if (slow_.compare_exchange_weak(n, n + 1)) return slowHeld_ = true;
    }
    return false;
  }
  void releaseSlow() {
    if (slowHeld_) --slow_;
    slowHeld_ = false;
  }

  ssize_t fail() {
    broken_ = true;
    return -1;
  }

  bool waitFor(short events, Clock::time_point deadline) const {
    for (;;) {
      pollfd fds[2] = {{sock_, events, 0}, {stopFd_, POLLIN, 0}};
      const int n = ::poll(fds, 2, msLeft(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      if (fds[1].revents) {
        stopped_ = true;
        return false;
      }
      return fds[0].revents != 0;
    }
  }
  bool waitReadable(Clock::time_point deadline) { return waitFor(POLLIN, deadline); }
  bool waitWritable(Clock::time_point deadline) const { return waitFor(POLLOUT, deadline); }

  void address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    port = 0;
    if (get(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text)) ip = text;
    port = ntohs(addr.sin_port);
  }

  const socket_t sock_;
  const int stopFd_;
  const ListenerLimits& limits_;
  std::atomic<size_t>& slow_;
  char buffer_[4096];
  size_t pos_ = 0, len_ = 0;
  size_t budget_ = 0;
  Clock::time_point deadline_;  // the current request's end of time
  Clock::time_point slowAt_;    // when the current request becomes slow
  bool slowHeld_ = false;
  bool broken_ = false;
  mutable bool stopped_ = false;
};

// The workers: a fixed number of threads taking accepted connections from a queue of bounded
// length; a connection that finds the queue full is answered 503 on the accepting thread.
class LoopbackListener::Pool : public httplib::TaskQueue {
 public:
  Pool(size_t workers, size_t maxWaiting) : maxWaiting_(maxWaiting) {
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Pool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(mu_);
      if (jobs_.size() < maxWaiting_ && !shutdown_) {
        jobs_.push_back(std::move(fn));
        cv_.notify_one();
        return;
      }
    }
    shedding = true;
    fn();
    shedding = false;
  }

  // Runs what is queued (those connections close at once while the listener stops) and joins.
  void shutdown() override {
    {
      std::lock_guard lock(mu_);
      shutdown_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  bool othersWaiting() {
    std::lock_guard lock(mu_);
    return !jobs_.empty();
  }

  static thread_local Pool* current;

 private:
  void work() {
    current = this;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return shutdown_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const size_t maxWaiting_;
  std::mutex mu_;  // a leaf: guards jobs_ and shutdown_
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool shutdown_ = false;
  std::vector<std::thread> threads_;
};

thread_local LoopbackListener::Pool* LoopbackListener::Pool::current = nullptr;

LoopbackListener::LoopbackListener(ListenerLimits limits) : limits_(limits) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  set_socket_options(setSocketOptions);
  set_keep_alive_max_count(limits_.KeepAliveRequests);
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(limits_.KeepAliveIdle).count());
  set_payload_max_length(limits_.BodyBytes);
  new_task_queue = [this] { return new Pool(limits_.Workers, limits_.Waiting); };
}

LoopbackListener::~LoopbackListener() {
  stopAll();
  if (stopFd_ >= 0) ::close(stopFd_);
}

bool LoopbackListener::bindLoopback(int port) {
  if (stopFd_ < 0) return false;
  if (port == 0) {
    if (bind_to_any_port("127.0.0.1") <= 0) return false;
  } else if (!bind_to_port("127.0.0.1", port)) {
    return false;
  }
  // The library's own listen queue is very short; a burst of connections would be refused.
  ::listen(svr_sock_, listenQueue);
  return true;
}

void LoopbackListener::serve() {
  if (!stopping_) listen_after_bind();
}

void LoopbackListener::stopAll() {
  if (stopping_.exchange(true)) return;
  if (stopFd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
  }
  // As the library's stop() does, but also before the accept loop has started.
  const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
  if (sock != INVALID_SOCKET) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
  }
}

void LoopbackListener::closeAfterReply() { closeRequested = true; }

void LoopbackListener::closeWithoutReply() {
  replyDropped = true;
  closeRequested = true;
}

int LoopbackListener::boundPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  const socket_t sock = svr_sock_;
  if (sock == INVALID_SOCKET || ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

bool LoopbackListener::process_and_close_socket(socket_t sock) {
  ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  if (shedding || stopping_) {
    static constexpr std::string_view busy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    if (!stopping_) (void)!::send(sock, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(sock);
    return true;
  }
  serveConnection(sock);
  return true;
}

void LoopbackListener::serveConnection(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  Pool* pool = Pool::current;
  auto othersWaiting = [pool] { return pool && pool->othersWaiting(); };

  Connection conn(sock, stopFd_, limits_, slow_);
  bool unread = false;  // the connection ends with bytes of a request still unread
  for (size_t left = limits_.KeepAliveRequests; left > 0; --left) {
    if (left != limits_.KeepAliveRequests && !conn.waitForRequest(othersWaiting)) break;
    conn.beginRequest();
    closeRequested = false;
    replyDropped = false;
    const bool lastOne = left == 1 || stopping_;
    bool peerClosing = false;
    const bool answered = process_request(conn, lastOne, peerClosing, [&conn](httplib::Request& req) {
      conn.beginBody();
      // The body is read as it came, whatever type it claims: a form is not taken apart.
      if (req.is_multipart_form_data()) req.headers.erase("Content-Type");
    });
    unread = closeRequested || conn.broken();
    if (!answered || peerClosing || lastOne || unread) break;
  }
  closeRequested = false;
  replyDropped = false;

  if (unread && !stopping_) {
    // Close gently: end our side, then swallow what the client still sends for a moment, so
    // that its answer is not lost to a reset.
    ::shutdown(sock, SHUT_WR);
    char scratch[16384];
    size_t swallowed = 0;
    const auto deadline = Clock::now() + lingerTime;
    while (swallowed < lingerBytes) {
      pollfd fd{sock, POLLIN, 0};
      if (::poll(&fd, 1, msLeft(deadline)) <= 0) break;
      const ssize_t n = ::recv(sock, scratch, sizeof scratch, 0);
      if (n <= 0) break;
      swallowed += static_cast<size_t>(n);
    }
  }
  ::close(sock);
}

}  // namespace app
