// ProxyServer: a small real proxy on 127.0.0.1 for proxy tests, either an HTTP proxy (CONNECT
// tunnels and absolute-form requests) or a SOCKS5 proxy (CONNECT only), optionally insisting on
// a user name and password (Basic proxy authorisation, or the SOCKS5 username/password method).
//
// Whatever host a client asks for, the proxy connects to 127.0.0.1 on the port asked for, so
// tests can name made-up hosts ("origin.test") that only the proxy "resolves". Each client
// connection is served once: an absolute-form request is forwarded with "Connection: close"
// and its answer piped back; a tunnel pipes bytes both ways until either side closes.
//
// Threads: one acceptor thread and one thread per connection. Counters and Requests() may be
// read at any time; Stop() and the destructor join every thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsrv {

enum class ProxyKind { Http, Socks5 };

struct ProxyOptions {
  ProxyKind kind = ProxyKind::Http;
  std::string username;  // "" = no credentials asked for
  std::string password;
};

class ProxyServer {
 public:
  // Starts listening at once; throws std::runtime_error if it cannot.
  explicit ProxyServer(ProxyOptions options = {});
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  // Closes the listener and every open connection, and joins all threads. Idempotent.
  void Stop();

  int Port() const { return port_; }
  int64_t Connections() const { return connections_; }  // client connections accepted
  int64_t Refused() const { return refused_; }          // refused for missing or wrong credentials
  // What clients asked for, in arrival order: "CONNECT host:port" or "GET http://host:port/path"
  // (HTTP), "host:port" (SOCKS5; an IPv6 host in brackets).
  std::vector<std::string> Requests() const;
  // The credentials the last client offered, "user:password"; "" when it offered none.
  std::string LastCredentials() const;

 private:
  struct Connection {
    int fd = -1;        // the client; guarded by mu_
    int upstream = -1;  // guarded by mu_
    bool done = false;  // guarded by mu_
    std::thread thread;
  };

  void AcceptLoop();
  void Serve(Connection* conn);
  void ServeHttp(Connection* conn);
  void ServeSocks(Connection* conn);
  int ConnectUpstream(Connection* conn, int port);
  void Record(std::string request, std::string credentials);

  ProxyOptions options_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  std::atomic<int64_t> connections_{0};
  std::atomic<int64_t> refused_{0};

  mutable std::mutex mu_;  // lock order: leaf; never held during socket I/O
  std::list<Connection> conns_;
  std::vector<std::string> requests_;
  std::string lastCredentials_;
  bool stopping_ = false;
};

}  // namespace testsrv
