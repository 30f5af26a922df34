// The remote control's HTTP and WebSocket server (Boost.Beast over Asio): aria2's JSON-RPC at
// /jsonrpc over HTTP POST, HTTP GET and WebSocket on the same port, our REST API under /api/v1,
// and aria2's notifications pushed to every WebSocket client; with web hooks, the web interface
// on every other path (its pages, sign-in and files over HTTP, each page's bridge over a
// WebSocket at /__bridge/socket). TLS when given a certificate and a key.
//
// Rules (see rpc_access.h for the token, Host and Origin):
// - A request whose Host does not name us is closed without an answer; one from a page of an
//   origin not allowed is answered 403 before anything runs (a WebSocket handshake too); allowed
//   origins get CORS headers, and preflights are answered only for them. A page's own origin (our
//   scheme with its Host) is allowed: the web interface's pages, also when reached over the
//   network. The web hooks then apply the interface's own rules (web_access.h).
// - Bounded work: the request line and headers at most `HeadBytes` (431), a body at most
//   `BodyBytes` (413, refused from its Content-Length before it is read; "Expect: 100-continue" is
//   answered only for a body that fits), a WebSocket message at most `BodyBytes`; the whole
//   request must arrive within `RequestTimeout` of its first byte.
// - Bounded connections: at most `Connections` HTTP connections and `WebSockets` WebSocket
//   clients. When a new connection finds every place taken, the connection that has sat idle
//   longest (between requests, or before its first byte) is closed to make room; with none idle
//   the new one is answered 503. A kept-alive connection idle for `KeepAliveIdle` is closed. A
//   WebSocket client that lets `Backlog` messages or `BacklogBytes` pile up unread is dropped. A
//   page's WebSocket is pinged when idle and closed when it stops answering.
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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  size_t BacklogBytes = 64 * 1024 * 1024;
  std::chrono::seconds PageIdle{60};  // a page's WebSocket idle this long without answering a ping closes
};

// A request of the web interface, as the server read it.
struct WebRequest {
  std::string Method;  // "GET", "HEAD", "POST", …
  std::string Path;    // percent escapes left in
  std::string Query;   // after '?'
  std::vector<std::pair<std::string, std::string>> Headers;  // names in lower case, in order
  std::string Body;
  bool Secure = false;  // it came over TLS

  std::vector<std::string_view> Values(std::string_view name) const;
  // The first value of the header; "" when there is none.
  std::string_view Value(std::string_view name) const;
};

// Bytes of an open file: the server sends `Length` bytes from `Offset` and closes it.
struct FileRange {
  FileRange(int fd, uint64_t offset, uint64_t length) : Fd(fd), Offset(offset), Length(length) {}
  ~FileRange();
  FileRange(const FileRange&) = delete;
  FileRange& operator=(const FileRange&) = delete;
  const int Fd;
  const uint64_t Offset;
  const uint64_t Length;
};

struct WebReply {
  int Status = 200;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  std::shared_ptr<const FileRange> File;  // sent instead of Body when set
};

// A page's text to send: the server queues it for that page's WebSocket (any thread; dropped once
// the page is gone).
using PageSender = std::function<void(std::shared_ptr<const std::string> text)>;

// What the web interface does with one page's WebSocket.
struct PageSocket {
  std::function<void(PageSender send)> Opened;  // after the handshake
  std::function<void(const std::string& text)> Received;
  std::function<void()> Closed;
};

struct WebHooks {
  // Every request outside /jsonrpc and /api/v1; empty: 404.
  std::function<WebReply(const WebRequest& request)> Http;
  // The handshake of a page's WebSocket at /__bridge/socket: the page's handlers, or nothing to
  // refuse it (403). Empty: 404.
  std::function<std::optional<PageSocket>(const WebRequest& handshake)> Socket;
};

struct ServerOptions {
  std::string Address = "127.0.0.1";  // "0.0.0.0" or "::" for every address
  AccessRules Access;                 // Access.Port is the port to bind (0: any free one)
  std::string CertificateFile;        // PEM; with KeyFile: TLS
  std::string KeyFile;
  ServerLimits Limits;
  WebHooks Web;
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

  // The web interface's hooks (before Start).
  void SetWeb(WebHooks hooks);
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
