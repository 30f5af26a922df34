// TestServer answering one request: routing, file bodies with ranges and
// scripted faults, handler replies, the body pump with its throttle, and the
// generated-body pattern.
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "tests/support/socket_stream.h"
#include "tests/support/test_server.h"

namespace testsrv {
namespace {

// The body pump writes at most this much per call; the pattern buffer has
// this much spare tail so every slice of it is contiguous.
constexpr int64_t kChunk = 256 * 1024;

// The static is built on first use, and C++ makes that initialisation thread-safe, so several
// connection threads may arrive here at once. Afterwards the buffer is only read and needs no
// lock.
const std::vector<char>& PatternBuffer() {
  static const std::vector<char> buffer = [] {
    const int64_t period = TestServer::kPatternPeriod;
    std::vector<char> b(static_cast<size_t>(period + kChunk));
    uint64_t state = 0x5eed'f00d'cafe'0001ULL;  // splitmix64, fixed seed
    for (int64_t i = 0; i < period; i += 8) {
      uint64_t z = (state += 0x9e37'79b9'7f4a'7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebULL;
      z ^= z >> 31;
      // The period is not a multiple of 8: the last step starts at i = 1,000,000 and copies only 3
      // bytes, so it does not spill into the tail.
      std::memcpy(b.data() + i, &z, static_cast<size_t>(std::min<int64_t>(8, period - i)));
    }
    // The tail repeats the start of the pattern, so a slice beginning at the last byte of the
    // period runs straight on into byte 0 without wrapping.
    std::copy_n(b.begin(), kChunk, b.begin() + period);
    return b;
  }();
  return buffer;
}

// Generated-body bytes from offset on, in place: the next kChunk are contiguous.
const char* PatternSlice(int64_t offset) {
  // The remainder is at most kPatternPeriod - 1, so kChunk bytes from there still end inside the
  // buffer. A negative offset would give a negative remainder and point before it.
  return PatternBuffer().data() + offset % TestServer::kPatternPeriod;
}

// If-Range: a range applies only while the client's validator still names
// this content. ETags compare strongly, so a weak one never matches.
bool RangeStillValid(const Request& req, const FileOptions& o) {
  if (!req.HasHeader("If-Range")) return true;
  const std::string held = req.Header("If-Range");
  // A file with neither validator in extraHeaders matches nothing, so a request with If-Range then
  // gets the whole file.
  return std::any_of(o.extraHeaders.begin(), o.extraHeaders.end(), [&](const auto& h) {
    if (SameName(h.first, "ETag")) return !h.second.starts_with("W/") && h.second == held;
    return SameName(h.first, "Last-Modified") && h.second == held;
  });
}

// An empty answer means the Range header is ignored and the whole file goes out as 200; only an
// Unsatisfiable one leads to 416.
RangeAnswer ChooseRange(const Request& req, const FileOptions& o, int64_t total) {
  if (!o.acceptRanges || !req.HasHeader("Range") || !RangeStillValid(req, o)) return {};
  RangeAnswer answer = ParseRange(req.Header("Range"), total);
  // With this option "bytes=0-99" is still answered with 206, while "bytes=100-" gets the full
  // body. An unsatisfiable range passes through and still yields 416.
  if (o.rangesFromZeroOnly && answer.kind == RangeKind::Satisfiable && answer.first != 0) return {};
  return answer;
}

// The head of a 200 (no range) or 206 answer for a file of `total` bytes.
std::string FileHead(const FileOptions& o, const RangeAnswer& range, int64_t total, bool close) {
  const bool partial = range.kind == RangeKind::Satisfiable;
  HeaderList headers{{"Content-Type", o.contentType}};
  if (o.acceptRanges) headers.emplace_back("Accept-Ranges", "bytes");
  if (partial) {
    std::string size = o.unknownTotal ? "*" : std::to_string(total);
    headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                              std::to_string(range.last) + "/" + size);
  }
  if (!o.noContentLength) {
    // Both range ends are inclusive, hence the + 1: first 100 and last 199 make 100 bytes.
    headers.emplace_back("Content-Length", std::to_string(partial ? range.last - range.first + 1 : total));
  }
  headers.insert(headers.end(), o.extraHeaders.begin(), o.extraHeaders.end());
  if (close) headers.emplace_back("Connection", "close");
  return FormatHead(partial ? 206 : 200, headers);
}

Reply TextReply(int status, std::string body) {
  return Reply{status, {{"Content-Type", "text/plain"}}, std::move(body)};
}

}  // namespace

char TestServer::PatternByte(int64_t i) { return *PatternSlice(i); }

// Goes slice by slice because only kChunk bytes are contiguous from a given offset. The result
// equals what a generated file sends for the same range, so tests can compare against it.
std::string TestServer::PatternBytes(int64_t offset, int64_t len) {
  std::string out;
  out.reserve(static_cast<size_t>(len));
  while (len > 0) {
    int64_t n = std::min(len, kChunk);
    out.append(PatternSlice(offset), static_cast<size_t>(n));
    offset += n;
    len -= n;
  }
  return out;
}

TestServer::Ending TestServer::Answer(Stream& stream, int fd, const Request& req) {
  // Counted before routing, so requests that end in 404, 405 or an injected failure count too.
  CountRequest(req);
  Route route;
  bool found = false;
  {
    std::lock_guard lock(routesMu_);
    if (auto it = routes_.find(req.path); it != routes_.end()) {
      // Copying the route lets the handler or the transfer run without routesMu_. The copied
      // shared_ptr keeps the file bytes alive if the path is replaced or removed meanwhile.
      route = it->second;
      found = true;
    }
  }
  const bool mustClose = req.WantsClose();
  if (!found) return SendReply(stream, req, TextReply(404, "not found\n"), mustClose);
  if (!route.handler) return ServeFile(stream, fd, req, route);

  Reply reply;
  try {
    reply = route.handler(req);
  } catch (const std::exception& e) {
    reply = TextReply(500, std::string("handler threw: ") + e.what() + "\n");
  }
  return SendReply(stream, req, reply, mustClose);
}

TestServer::Ending TestServer::SendReply(Stream& stream, const Request& req, const Reply& reply,
                                         bool mustClose) {
  HeaderList headers = reply.headers;
  // A reply that brings its own framing is sent untouched, even if its length disagrees with the
  // body. Otherwise a length is added, since a client on a kept-alive connection could not tell
  // where the body ends.
  bool framed = std::any_of(headers.begin(), headers.end(), [](const auto& h) {
    return SameName(h.first, "Content-Length") || SameName(h.first, "Transfer-Encoding");
  });
  if (!framed) headers.emplace_back("Content-Length", std::to_string(reply.body.size()));
  bool close = mustClose;
  bool announced = false;
  for (const auto& [name, value] : headers) {
    if (!SameName(name, "Connection")) continue;
    announced = true;
    // The reply can ask for a close but cannot cancel one the request demanded.
    close = close || HasToken(value, "close");
  }
  if (close && !announced) headers.emplace_back("Connection", "close");

  std::string out = FormatHead(reply.status, headers);
  const bool withBody = req.method != "HEAD";
  if (withBody) out += reply.body;
  if (!stream.WriteAll(out.data(), out.size())) return Ending::Gone;
  // Reached only after the write succeeded, so a failed reply adds nothing to the body count.
  if (withBody) CountBody(req.path, static_cast<int64_t>(reply.body.size()));
  return close ? Ending::Close : Ending::KeepAlive;
}

TestServer::Ending TestServer::ServeFile(Stream& stream, int fd, const Request& req, const Route& route) {
  const FileOptions& o = route.options;
  const bool mustClose = req.WantsClose();
  // A request its client has already given up on (sent just before a pause, read only now) is
  // not given one of the injected failures: the client would never see it.
  if (ClientGone(fd)) return Ending::Gone;
  if (TakeFailure(req.path)) {
    return SendReply(stream, req, TextReply(o.failStatus, "injected failure\n"), mustClose);
  }
  if (req.method != "GET" && req.method != "HEAD") {
    return SendReply(stream, req, Reply{405, {{"Allow", "GET, HEAD"}}, ""}, mustClose);
  }
  const RangeAnswer range = ChooseRange(req, o, route.size);
  if (range.kind == RangeKind::Unsatisfiable) {
    const std::string contentRange = "bytes */" + std::to_string(route.size);
    Reply unsatisfiable{416, {{"Accept-Ranges", "bytes"}, {"Content-Range", contentRange}}};
    return SendReply(stream, req, unsatisfiable, mustClose);
  }
  if (o.stallBeforeHeaders) {
    WaitForStopOrHangup(fd);
    return Ending::Stall;
  }

  const bool close = mustClose || o.noContentLength;
  const std::string head = FileHead(o, range, route.size, close);
  if (!stream.WriteAll(head.data(), head.size())) return Ending::Gone;
  if (req.method == "HEAD") return close ? Ending::Close : Ending::KeepAlive;

  const bool partial = range.kind == RangeKind::Satisfiable;
  const int64_t first = partial ? range.first : 0;
  const int64_t len = partial ? range.last - range.first + 1 : route.size;
  // Generated bodies go on past their end; fixed bytes stop the shift at theirs.
  int64_t shift = partial && first > 0 ? o.shiftRangesBy : 0;
  if (route.data) shift = std::min(shift, route.size - (first + len));
  const Cut cut = PlanCut(o, len);
  if (!SendBody(stream, req.path, route, first + shift, cut.at >= 0 ? cut.at : len, o.bytesPerSecond)) {
    return Ending::Gone;
  }
  if (cut.how == Ending::Stall) WaitForStopOrHangup(fd);
  if (cut.at >= 0) return cut.how;
  return close ? Ending::Close : Ending::KeepAlive;
}

bool TestServer::ClientGone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Works on the stored route, not the caller's copy, and tests and decrements under one lock, so
// two simultaneous requests cannot take the same failure.
bool TestServer::TakeFailure(const std::string& path) {
  std::lock_guard lock(routesMu_);
  auto it = routes_.find(path);
  if (it == routes_.end() || it->second.failsLeft <= 0) return false;
  --it->second.failsLeft;
  return true;
}

// Picks the earliest fault that falls inside this body, if any.
TestServer::Cut TestServer::PlanCut(const FileOptions& o, int64_t bodyLen) {
  Cut cut;
  auto consider = [&](int64_t at, Ending how) {
    // The strict comparison lets the first one considered win a tie: stall at 50, close at 20 and
    // reset at 20 give a cut at 20.
    if (at >= 0 && at < bodyLen && (cut.at < 0 || at < cut.at)) cut = Cut{at, how};
  };
  consider(o.stallAfterBytes, Ending::Stall);
  consider(o.closeAfterBytes, Ending::Cut);
  consider(o.resetAfterBytes, Ending::Reset);
  if (o.dropProbability > 0 && bodyLen > 0) {
    std::lock_guard lock(routesMu_);
    // Plain arithmetic on the engine's output, so drops repeat across standard libraries.
    double draw = static_cast<double>(rng_() >> 11) * 0x1.0p-53;
    // Drawn even when no drop follows, so each body uses two engine outputs and later drops do not
    // shift with the outcome. Position 0 is possible and sends headers only.
    int64_t at = static_cast<int64_t>(rng_() % static_cast<uint64_t>(bodyLen));
    if (draw < o.dropProbability) consider(at, Ending::Cut);
  }
  return cut;
}

// Sends body bytes [first, first + len) in chunks. With a throttle, chunk k
// waits until k chunks' worth of time has passed since the first, so the
// rate holds over any stretch longer than one chunk (a hundredth of a second).
bool TestServer::SendBody(Stream& stream, const std::string& path, const Route& route, int64_t first,
                          int64_t len, int64_t bytesPerSecond) {
  // At 1,000,000 bytes per second a chunk is 10,000 bytes. Below 100 the division gives 0, and the
  // clamp raises it to 1 so the loop still advances.
  const int64_t chunk = bytesPerSecond > 0 ? std::clamp<int64_t>(bytesPerSecond / 100, 1, kChunk) : kChunk;
  const auto start = std::chrono::steady_clock::now();
  for (int64_t sent = 0; sent < len;) {
    if (bytesPerSecond > 0 && sent > 0) {
      // Measured from the start, not from the previous chunk, so late wake-ups do not add up: at
      // 1,000,000 bytes per second, 30,000 sent bytes are due at 30 ms.
      auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(sent) / bytesPerSecond));
      if (!PauseUntil(due)) return false;
    }
    const int64_t n = std::min(chunk, len - sent);
    const int64_t offset = first + sent;
    // Since n never exceeds kChunk, the pattern slice is long enough for the write.
    const char* bytes = route.data ? route.data->data() + offset : PatternSlice(offset);
    if (!stream.WriteAll(bytes, static_cast<size_t>(n))) return false;
    sent += n;
    // Counting per chunk keeps the totals current during a transfer and right for bodies that end
    // early.
    CountBody(path, n);
  }
  return true;
}

}  // namespace testsrv
