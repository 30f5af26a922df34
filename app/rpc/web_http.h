// The web interface over HTTP, beside the RPC on the same port:
//
//   /                     to the main page once signed in, else to the sign-in page
//   /renderer/…, /shared/…  the pages and their files, as the desktop's windows load them (the
//                         same files and content security policy), each of the four pages with
//                         its page script and the WebSocket transport under it (/__bridge/…)
//   POST /login           the token (form field or JSON "token"): 204 and the session cookie,
//                         403 for a wrong one
//   GET /session          204 while signed in, 401 otherwise
//   /files/<id>           a finished download's file, as an attachment with its name and type;
//                         single byte ranges (206, 416), If-Range, HEAD
//
// Everything but the sign-in page and the files it needs asks for the session cookie: a page
// without it is sent to the sign-in page, anything else answered 401. A request that carries an
// Origin must carry ours (web_access.h), and one that a page of another site made (Sec-Fetch-Site
// other than same-origin, and no navigation) is refused.
//
// Threads: `Answer` from any thread; it reads the manager and the files, and keeps no state.
#pragma once

#include <functional>
#include <string>

#include "app/rpc/rpc_server.h"
#include "engine/manager.h"

namespace app::rpc {

class WebHttp {
 public:
  // `port` answers the port the server listens on (the cookie's name carries it).
  WebHttp(std::string token, std::function<int()> port, engine::Manager& manager)
      : token_(std::move(token)), port_(std::move(port)), manager_(manager) {}

  WebReply Answer(const WebRequest& r) const;
  // Whether the request is signed in (its cookie), for the page WebSocket's handshake too.
  bool SignedIn(const WebRequest& r) const;

 private:
  WebReply login(const WebRequest& r) const;
  WebReply file(const WebRequest& r, const std::string& id) const;

  const std::string token_;
  const std::function<int()> port_;
  engine::Manager& manager_;
};

// The bytes of a file of `size` bytes that a Range header asks for: [first, last] inclusive.
struct ByteRange {
  uint64_t First = 0;
  uint64_t Last = 0;
};
enum class RangeAsk { Whole, Part, Unsatisfiable };
// A Range header ("bytes=0-99", "bytes=500-", "bytes=-200"); anything else, several ranges
// included, asks for the whole file.
RangeAsk parseRange(std::string_view header, uint64_t size, ByteRange* range);

// `attachment` with the name: an ASCII stand-in in `filename` and the exact name in `filename*`.
std::string attachmentFor(const std::string& name);

}  // namespace app::rpc
