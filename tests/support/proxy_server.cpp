/*
 * Accepts loopback clients on one thread and serves each on a thread of its own. Serve picks the
 * HTTP or SOCKS5 dialogue, which reads the request, checks credentials, records what was asked,
 * connects upstream and hands both sockets to Pipe. The descriptors sit in the connection's list
 * node under mu_, so Stop can shut them down while a worker is blocked on them. Stop ends the
 * acceptor first, then wakes the workers, then joins them; that order is what lets it walk conns_
 * without the lock at the end.
 */
#include "tests/support/proxy_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/http_wire.h"

namespace testsrv {
namespace {

// Tested before a further read, so a head buffer can pass it by up to one 4096-byte chunk.
constexpr size_t kMaxHead = 64 * 1024;

// send may take part of the data, so the view shrinks by what was taken until nothing is left.
// Empty data succeeds without a call.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a departed peer into an error return; SIGPIPE would by default
    // end the test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// TCP may deliver a field in pieces, so this loops until n bytes are in. An end of stream before
// that is a failure, while n = 0 succeeds at once, as for an empty SOCKS user name.
bool RecvExact(int fd, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Reads up to the end of a request head; `rest` receives bytes that came after it.
bool RecvHead(int fd, std::string* head, std::string* rest) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    // The whole buffer is searched again after each read because the blank line may be split
    // across two reads.
    size_t end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      *head = buf.substr(0, end + 4);
      *rest = buf.substr(end + 4);
      return true;
    }
    if (buf.size() > kMaxHead) return false;
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf.append(chunk, static_cast<size_t>(got));
  }
}

// Copies bytes both ways until either side ends.
void Pipe(int a, int b) {
  char buf[16 * 1024];
  for (;;) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Hang-up and error events also go on to recv, which then reports the end or failure and
      // lets the loop finish.
      if (fds[i].revents == 0) continue;
      ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // 1 - i is the opposite socket. The count is tested first, so a negative one is not turned
      // into a huge length.
      if (n <= 0 || !SendAll(fds[1 - i].fd, std::string_view(buf, static_cast<size_t>(n)))) return;
    }
  }
}

// Returns "user:password", or "" for another scheme or malformed base64. EVP_DecodeBlock counts
// padding as decoded zero bytes, so one byte is dropped per trailing '='. For example "dTpwdw=="
// has 8 characters and decodes to 6 bytes, less 2 for the padding, which leaves the 4 bytes
// "u:pw".
std::string DecodeBasic(std::string_view value) {
  if (!value.starts_with("Basic ")) return "";
  std::string in(value.substr(6));
  std::string out(in.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return "";
  size_t len = static_cast<size_t>(n);
  for (size_t i = in.size(); i > 0 && in[i - 1] == '='; --i) --len;
  out.resize(len);
  return out;
}

// "host:port" → port; absent or unparsable → fallback.
int PortOf(std::string_view hostPort, int fallback) {
  size_t colon = hostPort.rfind(':');
  // A ']' after the last colon means that the colon belongs to an IPv6 address: "[::1]" gives the
  // fallback, "[::1]:8080" gives 8080.
  if (colon == std::string_view::npos || hostPort.find(']', colon) != std::string_view::npos) return fallback;
  try {
    // stoi throws on empty text and on overflow, and both end in the fallback. The port range is
    // checked later, in ConnectUpstream.
    return std::stoi(std::string(hostPort.substr(colon + 1)));
  } catch (...) {
    return fallback;
  }
}

}  // namespace

ProxyServer::ProxyServer(ProxyOptions options) : options_(std::move(options)) {
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::runtime_error("proxy server: pipe2 failed");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // addr still holds port 0 here, so the kernel picks a free port and getsockname reads it back
  // into addr.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, SOMAXCONN) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Taken before the closes below, which may overwrite errno.
    std::string why = std::strerror(errno);
    // The destructor does not run for a constructor that throws, so the descriptors are released
    // here.
    for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]}) {
      if (fd >= 0) ::close(fd);
    }
    throw std::runtime_error("proxy server: cannot listen: " + why);
  }
  port_ = ntohs(addr.sin_port);
  // Started last, when the descriptors and the port are in place for the new thread.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ProxyServer::~ProxyServer() { Stop(); }

void ProxyServer::Stop() {
  {
    std::lock_guard lock(mu_);
    // A second call, such as the destructor's after an explicit Stop, leaves here and closes
    // nothing twice.
    if (stopping_) return;
    stopping_ = true;
  }
  char wake = 1;
  // Nobody reads this byte. The pipe stays readable, so the acceptor's poll returns even if it is
  // entered after the write.
  [[maybe_unused]] ssize_t ignored = ::write(wakeFds_[1], &wake, 1);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listenFd_);
  {
    std::lock_guard lock(mu_);
    for (Connection& c : conns_) {
      // shutdown wakes a worker blocked on the socket but keeps the descriptor number taken; the
      // worker itself closes it in Serve.
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
      if (c.upstream >= 0) ::shutdown(c.upstream, SHUT_RDWR);
    }
  }
  // Joined without mu_, because each worker needs that lock to finish Serve and would otherwise
  // deadlock with this loop.
  for (Connection& c : conns_) c.thread.join();  // the acceptor is gone: conns_ no longer changes
  conns_.clear();
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

std::vector<std::string> ProxyServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::string ProxyServer::LastCredentials() const {
  std::lock_guard lock(mu_);
  return lastCredentials_;
}

void ProxyServer::Record(std::string request, std::string credentials) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(request));
  // Replaced even by an empty text, so a client that offers nothing clears the credentials of the
  // one before.
  lastCredentials_ = std::move(credentials);
}

void ProxyServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before accept, so a client still waiting when Stop is called is not taken on.
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard lock(mu_);
    // List nodes do not move when others are added, so the pointer given to the thread stays
    // valid.
    Connection& conn = conns_.emplace_back();
    conn.fd = fd;
    conn.thread = std::thread([this, c = &conn] { Serve(c); });
  }
}

void ProxyServer::Serve(Connection* conn) {
  if (options_.kind == ProxyKind::Http) {
    ServeHttp(conn);
  } else {
    ServeSocks(conn);
  }
  // Closing and resetting to -1 under one lock keeps Stop from shutting down a number that the
  // system has since given to another socket.
  std::lock_guard lock(mu_);
  for (int* fd : {&conn->fd, &conn->upstream}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  conn->done = true;
}

int ProxyServer::ConnectUpstream(Connection* conn, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  {
    std::lock_guard lock(mu_);
    // If Stop has already swept conns_, it would miss a new descriptor, so none is stored once
    // stopping_ is set. Otherwise it is stored before connect, where Stop can reach it.
    if (stopping_) {
      ::close(fd);
      return -1;
    }
    conn->upstream = fd;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // The range test is needed because the cast above wraps: 65616 would become port 80. On failure
  // the descriptor stays in conn->upstream, and Serve closes it.
  if (port <= 0 || port > 65535 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  return fd;
}

void ProxyServer::ServeHttp(Connection* conn) {
  std::string head, rest;
  Request req;
  size_t headLen = 0;
  // An oversized, cut-off or malformed head gets no answer; the connection is just closed.
  if (!RecvHead(conn->fd, &head, &rest) || ParseRequestHead(head, req, headLen) != ParseResult::Ok) return;
  std::string credentials = DecodeBasic(req.Header("Proxy-Authorization"));
  Record(req.method + " " + req.target, credentials);
  // An empty configured user name switches the check off. The request is already recorded, so
  // refused ones show up in Requests() too.
  if (!options_.username.empty() && credentials != options_.username + ":" + options_.password) {
    ++refused_;
    SendAll(conn->fd,
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
            "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  if (req.method == "CONNECT") {
    int up = ConnectUpstream(conn, PortOf(req.target, 443));
    if (up < 0) {
      SendAll(conn->fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    // rest holds bytes that the client sent right behind the head. They have left the socket
    // already, so Pipe would not see them and they must go upstream first.
    if (!SendAll(conn->fd, "HTTP/1.1 200 Connection established\r\n\r\n") || !SendAll(up, rest)) return;
    Pipe(conn->fd, up);
    return;
  }
  // Absolute form: "http://host[:port]/path".
  std::string_view target = req.target;
  if (!target.starts_with("http://")) {
    SendAll(conn->fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  target.remove_prefix(7);
  size_t slash = target.find('/');
  std::string_view authority = target.substr(0, slash);
  std::string path = slash == std::string_view::npos ? "/" : std::string(target.substr(slash));
  int up = ConnectUpstream(conn, PortOf(authority, 80));
  if (up < 0) {
    SendAll(conn->fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  std::string forward = req.method + " " + path + " HTTP/1.1\r\n";
  for (const auto& [name, value] : req.headers) {
    // These fields concern the hop between client and proxy. Connection is set to close below, so
    // that the upstream ends the stream after its answer and Pipe returns.
    if (SameName(name, "Proxy-Authorization") || SameName(name, "Proxy-Connection") || SameName(name, "Connection")) {
      continue;
    }
    forward += name + ": " + value + "\r\n";
  }
  forward += "Connection: close\r\n\r\n";
  if (!SendAll(up, forward) || !SendAll(up, rest)) return;
  Pipe(conn->fd, up);
}

void ProxyServer::ServeSocks(Connection* conn) {
  const int fd = conn->fd;
  unsigned char greeting[2];
  // The greeting is the version and the number of methods offered; the methods follow, one byte
  // each.
  if (!RecvExact(fd, greeting, 2) || greeting[0] != 5) return;
  std::string methods(greeting[1], '\0');
  if (!RecvExact(fd, methods.data(), methods.size())) return;
  const bool wantAuth = !options_.username.empty();
  const char method = wantAuth ? 2 : 0;
  // The client must offer the one method this server is set up for: 2 for user name and password,
  // 0 for none.
  if (methods.find(method) == std::string::npos) {
    ++refused_;
    // The length is given explicitly in these replies because some contain NUL bytes, at which a
    // plain C string would end.
    SendAll(fd, std::string("\x05\xFF", 2));
    return;
  }
  if (!SendAll(fd, std::string{5, method})) return;
  std::string credentials;
  if (wantAuth) {
    unsigned char version = 0, len = 0;
    std::string user, pass;
    if (!RecvExact(fd, &version, 1) || !RecvExact(fd, &len, 1)) return;
    user.resize(len);
    if (!RecvExact(fd, user.data(), len) || !RecvExact(fd, &len, 1)) return;
    pass.resize(len);
    if (!RecvExact(fd, pass.data(), len)) return;
    credentials = user + ":" + pass;
    if (user != options_.username || pass != options_.password) {
      ++refused_;
      Record("(refused)", credentials);
      SendAll(fd, std::string("\x01\x01", 2));
      return;
    }
    if (!SendAll(fd, std::string("\x01\x00", 2))) return;
  }
  unsigned char request[4];
  // The four bytes are version, command, a reserved byte and address type. Only command 1,
  // CONNECT, is served.
  if (!RecvExact(fd, request, 4) || request[0] != 5 || request[1] != 1) return;
  std::string host;
  if (request[3] == 1 || request[3] == 4) {
    unsigned char addr[16];
    int family = request[3] == 1 ? AF_INET : AF_INET6;
    if (!RecvExact(fd, addr, family == AF_INET ? 4 : 16)) return;
    char text[INET6_ADDRSTRLEN] = "";
    ::inet_ntop(family, addr, text, sizeof text);
    // Brackets keep the colons of an IPv6 address apart from the one before the port.
    host = family == AF_INET ? text : "[" + std::string(text) + "]";
  } else if (request[3] == 3) {
    unsigned char len = 0;
    if (!RecvExact(fd, &len, 1)) return;
    host.resize(len);
    if (!RecvExact(fd, host.data(), len)) return;
  } else {
    return;
  }
  unsigned char portBytes[2];
  if (!RecvExact(fd, portBytes, 2)) return;
  // The port arrives high byte first: 0x1F 0x90 gives 31 * 256 + 144 = 8080.
  int port = portBytes[0] << 8 | portBytes[1];
  // Recorded before connecting, so requests whose upstream fails are listed as well.
  Record(host + ":" + std::to_string(port), credentials);
  int up = ConnectUpstream(conn, port);
  static const std::string kReply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  static const std::string kRefused("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  if (up < 0) {
    SendAll(fd, kRefused);
    return;
  }
  if (!SendAll(fd, kReply)) return;
  Pipe(fd, up);
}

}  // namespace testsrv
