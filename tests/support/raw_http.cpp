/*
 * Sends handwritten HTTP bytes to a loopback port and parses the reply, one blocking call at a
 * time. Received bytes collect in buffered_ through fill; read cuts one head and its body off the
 * front and leaves the rest for the next read. exchange wraps connect, send and read for a single
 * request.
 */
#include "tests/support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace testhttp {

using Clock = std::chrono::steady_clock;

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Rounds up so that 0.4 ms left becomes 1, not a zero timeout that would give up early. The floor
// of 0 matters too: a negative timeout makes poll wait forever.
int msLeft(Clock::time_point deadline) {
  return static_cast<int>(std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

}  // namespace

std::string Reply::Header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? "" : it->second;
}

Connection::Connection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

bool Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Connection::fill(Clock::time_point deadline) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, msLeft(deadline)) <= 0) return false;
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  buffered_.append(buf, static_cast<size_t>(n));
  return true;
}

Reply Connection::read(std::chrono::milliseconds limit, bool bodiless) {
  const auto deadline = Clock::now() + limit;
  Reply r;
  size_t end;
  while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return r;
  }
  // A head that never completes returns status 0 and leaves its bytes buffered.
  const std::string head = buffered_.substr(0, end);
  buffered_.erase(0, end + 4);
  size_t lineEnd = head.find("\r\n");
  const std::string statusLine = head.substr(0, lineEnd);
  // "HTTP/1.1 " is 9 characters, so the three status digits sit at 9 to 11 and a usable line has
  // at least 12.
  if (statusLine.size() < 12) return r;
  r.status = std::stoi(statusLine.substr(9, 3));
  while (lineEnd != std::string::npos) {
    const size_t from = lineEnd + 2;
    lineEnd = head.find("\r\n", from);
    const std::string line = head.substr(from, lineEnd == std::string::npos ? std::string::npos : lineEnd - from);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace(lower(line.substr(0, colon)), value);
  }
  const size_t length = bodiless || r.Header("content-length").empty() ? 0 : std::stoul(r.Header("content-length"));
  // The body shares the head's deadline. If it runs out, the reply keeps its status and whatever
  // part of the body arrived.
  while (buffered_.size() < length) {
    if (!fill(deadline)) break;
  }
  r.body = buffered_.substr(0, length);
  buffered_.erase(0, std::min(length, buffered_.size()));
  return r;
}

bool Connection::closedWithin(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  char buf[65536];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, msLeft(deadline)) <= 0) return false;
    // Data still arriving is discarded, and bytes already in buffered_ are not consulted.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

std::string requestText(const std::string& method, const std::string& target, const HeaderList& headers,
                        const std::string& body) {
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  // Added even if the caller's headers already hold a Content-Length, so a test can send two.
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

Reply exchange(int port, const std::string& text) {
  Connection c(port);
  if (!c.connected()) return {};
  c.send(text);  // a server may answer and close before it has read everything
  return c.read();
}

}  // namespace testhttp
