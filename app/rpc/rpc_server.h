// The remote control's HTTP and WebSocket server (Boost.Beast over Asio): aria2's JSON-RPC at
// /jsonrpc over HTTP POST, HTTP GET and WebSocket on the same port, our REST API under /api/v1,
// and aria2's notifications pushed to every WebSocket client. TLS when given a certificate and a
// key.
//
// Rules (see rpc_access.h for the token, Host and Origin):
// - A request whose Host does not name us is closed without an answer; one from a page of an
//   origin not allowed is answered 403 before anything runs (a WebSocket handshake too); allowed
//   origins get CORS headers, and preflights are answered only for them.
// - Bounded work: the request line and headers at most `HeadBytes` (431), a body at most
//   `BodyBytes` (413, refused from its Content-Length before it is read; "Expect: 100-continue" is
//   answered only for a body that fits), a WebSocket message at most `BodyBytes`; the whole
//   request must arrive within `RequestTimeout` of its first byte.
// - Bounded connections: at most `Connections` HTTP connections and `WebSockets` WebSocket
//   clients. When a new connection finds every place taken, the connection that has sat idle
//   longest (between requests, or before its first byte) is closed to make room; with none idle
//   the new one is answered 503. A kept-alive connection idle for `KeepAliveIdle` is closed. A
//   WebSocket client that lets `Backlog` messages pile up unread is dropped.
// - Bounded threads: `Threads` I/O threads answer the JSON-RPC (its slow commands run on the
//   service's own worker); `RestThreads` threads answer the REST API, whose probes may take
//   seconds, with at most `RestQueue` requests waiting (503 beyond).
//
// Threads: `Start`, `Stop` from one thread; `Broadcast` and `Port` from any. `Stop` closes every
// connection, cancels REST work through its stop token and joins every thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "app/rpc/jsonrpc.h"
#include "app/rpc/rpc_access.h"
#include "engine/error.h"

namespace app::rpc {

struct ServerLimits {
  size_t Threads = 2;
  size_t RestThreads = 2;
  size_t RestQueue = 64;
  size_t Connections = 256;
  size_t WebSockets = 64;
  size_t HeadBytes = 32 * 1024;
  size_t BodyBytes = 2 * 1024 * 1024;  // aria2's rpc-max-request-size
  std::chrono::milliseconds RequestTimeout{10'000};
  std::chrono::milliseconds KeepAliveIdle{30'000};
  size_t Backlog = 4096;
};

struct ServerOptions {
  std::string Address = "127.0.0.1";  // "0.0.0.0" or "::" for every address
  AccessRules Access;                 // Access.Port is the port to bind (0: any free one)
  std::string CertificateFile;        // PEM; with KeyFile: TLS
  std::string KeyFile;
  ServerLimits Limits;
};

struct RestRequest {
  std::string Method;
  std::string Path;   // below /api/v1, e.g. "/downloads/abc"
  std::string Query;  // after '?', not decoded
  std::string Body;
  std::string Token;  // from "Authorization: Bearer …"
};

struct RestReply {
  int Status = 200;
  std::string Body;
  std::string ContentType = "application/json; charset=utf-8";
};

using RestHandler = std::function<RestReply(const RestRequest& request, std::stop_token stop)>;

class RpcServer {
 public:
  // `rpc` answers /jsonrpc and must outlive the server; `rest` (may be empty) answers /api/v1.
  RpcServer(ServerOptions options, const JsonRpc& rpc, RestHandler rest = nullptr);
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Loads the certificate, binds and starts serving; an error names what failed.
  engine::Error Start();
  // The port bound, 0 before Start.
  int Port() const;
  bool Secure() const;
  // Sends a text message to every WebSocket client.
  void Broadcast(const std::string& text);
  void Stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace app::rpc
