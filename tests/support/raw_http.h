// A deliberately plain HTTP/1.1 client for server tests: it sends exactly the bytes a test
// writes (missing or repeated headers, lying lengths, endless bodies) over a loopback socket and
// reads one reply at a time.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testhttp {

struct Reply {
  int status = 0;  // 0: no reply (the connection ended or timed out first)
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& lowerName) const;
};

class Connection {
 public:
  explicit Connection(int port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // Sends all bytes; false once the peer is gone.
  bool send(std::string_view bytes);
  // Reads one reply framed by Content-Length, waiting at most `limit`. A reply to HEAD
  // (`bodiless`) has the length of the body it leaves out, and nothing after its head.
  Reply read(std::chrono::milliseconds limit = std::chrono::seconds(60), bool bodiless = false);
  // True when the server ends the connection within `limit` (EOF or reset, after any reply).
  bool closedWithin(std::chrono::milliseconds limit);
  int fd() const { return fd_; }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string buffered_;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// "METHOD target HTTP/1.1", the headers in order, Content-Length when there is a body.
std::string requestText(const std::string& method, const std::string& target, const HeaderList& headers,
                        const std::string& body = "");

// One request on a connection of its own; the reply is read even when the server stopped
// reading the request.
Reply exchange(int port, const std::string& text);

}  // namespace testhttp
