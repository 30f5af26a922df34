// HTTP/1.1 wire format for the loopback test server: the parsed request a
// handler sees, the reply it returns, and the small pure functions that turn
// bytes into a Request, a Range header into a byte span, and a status plus
// headers into a response head. Nothing here touches sockets or shared state,
// so every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsrv {

// Header fields in order; a name may repeat (Set-Cookie).
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// ASCII case-insensitive equality, for header names and tokens.
bool SameName(std::string_view a, std::string_view b);

// Does a comma-separated header value (e.g. Connection) hold `token`?
bool HasToken(std::string_view value, std::string_view token);

struct Request {
  std::string method;
  std::string target;   // as sent on the request line, e.g. "/a/b?x=1"
  std::string path;     // target without query and fragment, e.g. "/a/b"
  std::string query;    // text after '?', empty when there is none
  std::string version;  // "HTTP/1.1" or "HTTP/1.0"
  HeaderList headers;   // in arrival order, names as the client spelled them
  std::string body;     // request body (Content-Length framing only)

  // First value of header `name` in any letter case, or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // True when the exchange ends the connection: "Connection: close", or
  // HTTP/1.0 without "Connection: keep-alive".
  bool WantsClose() const;
};

struct Reply {
  int status = 200;
  HeaderList headers;  // Content-Length is added unless present
  std::string body;
};

enum class ParseResult { Ok, Incomplete, Bad };

// Parses the request head at the start of `buf`. On Ok fills `req` (all but
// the body) and `headLen`, the bytes used up to and including the blank line.
ParseResult ParseRequestHead(std::string_view buf, Request& req, size_t& headLen);

enum class RangeKind { None, Satisfiable, Unsatisfiable };
struct RangeAnswer {
  RangeKind kind = RangeKind::None;
  int64_t first = 0;  // inclusive span, valid when kind == Satisfiable
  int64_t last = 0;
};

// Interprets a Range header value against a body of `total` bytes. Forms:
// "bytes=a-b", "bytes=a-", "bytes=-n". Anything that is not exactly one
// well-formed byte range yields None, meaning "serve the whole body", which is
// what a server may do with a Range it does not understand.
RangeAnswer ParseRange(std::string_view value, int64_t total);

std::string_view ReasonPhrase(int status);

// "HTTP/1.1 <status> <reason>\r\n", the headers, and the blank line.
std::string FormatHead(int status, const HeaderList& headers);

}  // namespace testsrv
