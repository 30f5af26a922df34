// The server behind rpc_server.h: Beast sessions for plain and TLS connections (one template for
// both), the accept loop with its connection places, the WebSocket clients and the REST pool.
//
// Each connection runs on a strand of its own, so a session's handlers never run at once. The
// server's shared state (the idle list, the WebSocket clients, the REST queue) has leaf locks.
#include "app/rpc/rpc_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/rpc/web_access.h"
#include "base/log.h"

namespace app::rpc {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The linger limit covers the whole of closeGently: drain does not renew it, so a client that
// keeps sending cannot hold the connection open longer than this.
constexpr auto lingerTime = std::chrono::seconds(2);
constexpr int listenQueue = 128;

// Only a WebSocket upgrade to this path, with a page hook installed, becomes a page; upgrade
// accepts /jsonrpc besides and answers 404 for other paths.
constexpr std::string_view PageSocketPath = "/__bridge/socket";

// Returns every value sent under the name, in order of arrival, so that a caller can tell a
// missing header from a repeated one. The views point into the request's fields and die with them.
std::vector<std::string_view> values(const http::fields& fields, std::string_view name) {
  std::vector<std::string_view> out;
  auto [from, to] = fields.equal_range(name);
  for (auto it = from; it != to; ++it) out.push_back(it->value());
  return out;
}

// Turns '+' into a space and %XX into its byte. An escape that is cut short or not hex is kept as
// it stands: "a%20b+c%4" gives "a b c%4", since the last '%' has no two characters after it.
std::string decodePercent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The query's first value of each name, decoded.
std::map<std::string, std::string> queryOf(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    std::string name = decodePercent(pair.substr(0, eq));
    if (!out.contains(name)) out[name] = eq == std::string_view::npos ? "" : decodePercent(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Keeps a parameter that is absent (nullopt) apart from one given empty (""), a difference the
// map's operator[] would lose.
std::optional<std::string> maybe(const std::map<std::string, std::string>& q, const std::string& name) {
  auto it = q.find(name);
  if (it == q.end()) return std::nullopt;
  return it->second;
}

// The name is put unescaped in front of the script that answerRpc returns, so it is held to 1 to
// 64 characters from letters, digits, '_', '.' and '$'. Brackets, quotes or semicolons would let a
// request write script of its own.
bool plainCallback(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$';
  });
}

// "scheme://host[:port]" of a Referer; "" when it has none.
std::string originOfReferer(std::string_view referer) {
  const size_t scheme = referer.find("://");
  if (scheme == std::string_view::npos) return "";
  const size_t end = referer.find_first_of("/?#", scheme + 3);
  return std::string(referer.substr(0, end));
}

}  // namespace

// ---- the pool that answers the REST API ------------------------------------------------------

class RestPool {
 public:
  using Job = std::function<void(std::stop_token)>;
  // The queue bound counts waiting jobs only. With 4 threads and a queue of 16, up to 20 jobs can
  // be in hand before Submit refuses one.
  void Start(size_t threads, size_t queue) {
    queue_ = queue;
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  // False when the queue is full or the pool stops.
  bool Submit(Job job) {
    {
      std::lock_guard lock(mu_);
      if (stopping_ || jobs_.size() >= queue_) return false;
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
    return true;
  }
  // Cancels the jobs running, drops the waiting ones and joins.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      // Set before the stop request, so that a worker whose job ends early through its token finds
      // the flag and leaves instead of taking another job.
      stopping_ = true;
      jobs_.clear();
    }
    stop_.request_stop();
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Tested before the queue is looked at, so a stopping pool starts nothing more, even if
        // jobs were waiting.
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // The token is shared by all jobs. A job taken just before Stop still gets it and sees the
      // request, so Stop waits only as long as the job takes to notice.
      job(stop_.get_token());
    }
  }

  std::mutex mu_;  // leaf; guards jobs_ and stopping_
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  size_t queue_ = 0;
  std::stop_source stop_;
  std::vector<std::thread> threads_;
};

// A connection that can be asked to close (to make room, or at the end).
struct Closable {
  virtual ~Closable() = default;
  // May be called from any thread: HttpSession posts the close to its own strand instead of
  // touching the stream here.
  virtual void closeSoon() = 0;
};

// A WebSocket client that receives notifications.
struct Listener {
  virtual ~Listener() = default;
  // The text is shared, so one broadcast to many clients holds a single copy, which must not
  // change while writes are pending.
  virtual void notify(std::shared_ptr<const std::string> text) = 0;
};

// The state that sessions, the accept loop and the pool share. Sessions refer to it by plain
// reference, so it has to outlive each of them; the declaration order of the members sees to that,
// because the io_context, whose handlers own the sessions, is destroyed before the lists and
// counters that session destructors use.
struct RpcServer::Impl {
  Impl(ServerOptions o, const JsonRpc& r, RestHandler h) : opt(std::move(o)), rpc(r), rest(std::move(h)) {}

  void accept();
  void admit(tcp::socket socket);
  bool makeRoom();

  // Idle connections, oldest first; a session files itself while it waits between requests.
  std::list<std::weak_ptr<Closable>>::iterator fileIdle(std::weak_ptr<Closable> c) {
    std::lock_guard lock(idleMu);
    return idle.insert(idle.end(), std::move(c));
  }
  // Must be called exactly once for each fileIdle, since erasing the same iterator twice is
  // undefined. The session's idle_ flag keeps count.
  void unfileIdle(std::list<std::weak_ptr<Closable>>::iterator it) {
    std::lock_guard lock(idleMu);
    idle.erase(it);
  }
  // The entry is weak, so the list does not keep a client alive; the client's destructor takes the
  // entry out through removeClient.
  std::list<std::weak_ptr<Listener>>::iterator addClient(std::weak_ptr<Listener> l) {
    std::lock_guard lock(clientsMu);
    return clients.insert(clients.end(), std::move(l));
  }
  void removeClient(std::list<std::weak_ptr<Listener>>::iterator it) {
    std::lock_guard lock(clientsMu);
    clients.erase(it);
  }

  // Sessions read these options without a lock, so nothing may change them once the threads run.
  ServerOptions opt;  // Access.Port becomes the bound port in Start, before any session runs
  // Held by reference: the caller's object has to live as long as the server.
  const JsonRpc& rpc;
  const RestHandler rest;
  // Raised in admit and lowered by the HttpSession destructor, so it counts a connection until its
  // last handler has let go, not just until its socket closes.
  std::atomic<size_t> httpOpen{0};
  // Raised and lowered by the WsSession constructor and destructor. A connection that upgrades
  // leaves httpOpen and is counted here instead.
  std::atomic<size_t> wsOpen{0};
  // Stays 0 until Start has bound the socket.
  std::atomic<int> port{0};
  std::mutex idleMu;  // leaf; guards idle
  // May hold empty entries: makeRoom clears the pointer of a session it picked, and the session
  // removes the entry itself later.
  std::list<std::weak_ptr<Closable>> idle;
  std::mutex clientsMu;  // leaf; guards clients
  std::list<std::weak_ptr<Listener>> clients;
  RestPool pool;
  // Set only when a certificate is configured; admit chooses the session type by it.
  std::optional<ssl::context> tls;
  // Destroyed before the members above, so the sessions its handlers hold still find them.
  net::io_context ioc;
  // The accept handlers and the closing of the acceptor both run on this strand, so Stop never
  // closes the acceptor while a handler is using it.
  net::strand<net::io_context::executor_type> acceptStrand{net::make_strand(ioc)};
  tcp::acceptor acceptor{acceptStrand};
  std::vector<std::thread> threads;
};

namespace {

template <class Stream>
constexpr bool isTls = std::is_same_v<Stream, TlsStream>;

// An empty allowOrigin leaves out the cross-origin headers, so a browser hides the answer from
// other sites' pages. When it is set, Vary keeps a cache from serving one origin's answer to
// another.
Response baseResponse(unsigned version, http::status status, const std::string& allowOrigin) {
  Response res{status, version};
  res.set(http::field::cache_control, "no-store");
  if (!allowOrigin.empty()) {
    res.set(http::field::access_control_allow_origin, allowOrigin);
    res.set(http::field::vary, "Origin");
  }
  return res;
}

// ---- one WebSocket client ------------------------------------------------------------------

// A WebSocket client: an RPC client (its texts are calls, answered in order, and it receives
// aria2's notifications), or, given a page's handlers, a page of the web interface.
template <class Stream>
class WsSession : public Listener, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(RpcServer::Impl& server, Stream&& stream, std::optional<PageSocket> page)
      : server_(server), ws_(std::move(stream)), page_(std::move(page)) {
    ++server_.wsOpen;
  }
  // An upgrade that failed neither filed the client nor opened the page, so the two flags keep
  // removeClient and Closed matched to what onAccept really did.
  ~WsSession() override {
    if (filed_) server_.removeClient(at_);
    if (opened_ && page_ && page_->Closed) page_->Closed();
    --server_.wsOpen;
  }

  void run(Request req) {
    // The WebSocket layer keeps its own timeouts from here on. A deadline left on the TCP stream
    // by the HTTP session would cut a healthy connection off.
    beast::get_lowest_layer(ws_).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    if (page_) {
      // A tab that went away without closing (a laptop put to sleep) is noticed within the idle time.
      timeouts.idle_timeout = server_.opt.Limits.PageIdle;
      timeouts.keep_alive_pings = true;
    }
    ws_.set_option(timeouts);
    // A message gets the same size limit as an HTTP body, so a call is not allowed to be larger
    // over one transport than over the other.
    ws_.read_message_max(server_.opt.Limits.BodyBytes);
    ws_.async_accept(req, beast::bind_front_handler(&WsSession::onAccept, this->shared_from_this()));
  }

  // Callable from any thread. The post moves the text onto the session's strand, where queue_ and
  // the stream are used without a lock, and holds the session until send has run.
  void notify(std::shared_ptr<const std::string> text) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), text = std::move(text)]() mutable {
      self->send(std::move(text));
    });
  }

 private:
  // On a failed handshake no new operation is started, so the last reference goes with this
  // handler and the session is destroyed.
  void onAccept(beast::error_code ec) {
    if (ec) return;
    if (page_) {
      opened_ = true;
      if (page_->Opened) {
        // The page gets a sender that holds the session weakly. It can keep it as long as it
        // likes: once the session is gone, calling it does nothing, and the page does not keep a
        // dead connection alive.
        page_->Opened([weak = this->weak_from_this()](std::shared_ptr<const std::string> text) {
          if (auto self = weak.lock()) self->notify(std::move(text));
        });
      }
    } else {
      // Filed only after the handshake, because a notification must not be written to a stream
      // that is not yet a WebSocket.
      at_ = server_.addClient(this->weak_from_this());
      filed_ = true;
    }
    read();
  }
  void read() { ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::onRead, this->shared_from_this())); }
  void onRead(beast::error_code ec, size_t) {
    if (ec) return;
    const std::string text = beast::buffers_to_string(buffer_.data());
    // Emptied before the message is handled, so the next read starts a new message instead of
    // adding to this one.
    buffer_.consume(buffer_.size());
    if (page_) {
      if (page_->Received) page_->Received(text);
      return read();
    }
    RpcReply reply;
    try {
      reply = server_.rpc.HandleText(text);
    } catch (const std::exception& e) {
      base::logf("rpc: %s", e.what());
      reply.Body = R"({"id":null,"jsonrpc":"2.0","error":{"code":-32603,"message":"Internal error."}})";
    }
    if (!reply.Body.empty()) send(std::make_shared<const std::string>(std::move(reply.Body)));
    // The next read starts only after the call has been answered or queued. That keeps the answers
    // in the order of the calls, and one client's calls never overlap.
    read();
  }
  // Runs on the session's strand only. Both limits include the message now being written; a single
  // text larger than BacklogBytes closes the connection even when the queue is empty.
  void send(std::shared_ptr<const std::string> text) {
    if (closing_) return;
    const ServerLimits& limits = server_.opt.Limits;
    if (queue_.size() >= limits.Backlog || queuedBytes_ + text->size() > limits.BacklogBytes) {
      closing_ = true;  // it reads nothing we send: let it go
      // Closing the socket makes the pending read and write fail. Their handlers return without
      // starting anything, which releases the session; closing_ drops texts that arrive until
      // then.
      beast::get_lowest_layer(ws_).close();
      return;
    }
    queuedBytes_ += text->size();
    queue_.push_back(std::move(text));
    // A size of 1 means the queue was empty, so no write is running. Otherwise onWrite goes on
    // with this text, as a WebSocket stream allows one write at a time.
    if (queue_.size() == 1) write();
  }
  void write() {
    ws_.text(true);
    // The text stays at the front of the queue until onWrite, because the write uses its bytes
    // without copying them.
    ws_.async_write(net::buffer(*queue_.front()), beast::bind_front_handler(&WsSession::onWrite, this->shared_from_this()));
  }
  void onWrite(beast::error_code ec, size_t) {
    if (ec) return;
    queuedBytes_ -= queue_.front()->size();
    queue_.pop_front();
    if (!queue_.empty()) write();
  }

  RpcServer::Impl& server_;
  websocket::stream<Stream> ws_;
  // Set for a page of the web interface, empty for an RPC client. It decides where received texts
  // go and whether the session is filed for notifications.
  const std::optional<PageSocket> page_;
  beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  size_t queuedBytes_ = 0;
  bool closing_ = false;
  bool filed_ = false;
  bool opened_ = false;
  // Valid only while filed_ is true.
  std::list<std::weak_ptr<Listener>>::iterator at_;
};

// The bytes of a `FileRange` as a Beast body, read from the file as they are sent.
struct FileRangeBody {
  using value_type = std::shared_ptr<const FileRange>;
  // prepare_payload takes the Content-Length from here, so the client is promised exactly Length
  // bytes before any is read.
  static std::uint64_t size(const value_type& v) { return v ? v->Length : 0; }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;
    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, const value_type& v)
        : file_(v), at_(v ? v->Offset : 0), left_(v ? v->Length : 0) {}
    void init(beast::error_code& ec) { ec = {}; }
    // Gives one piece at a time and whether more follow. With full reads, a Length of 150000 goes
    // out as 65536, 65536 and 18928 bytes; left_ falls to 84464, 18928 and 0, and the last piece
    // says there is no more. The buffer is used again for each piece, which works because the
    // serializer asks for the next only after sending the last.
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (left_ == 0) return boost::none;
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buf_.size(), left_));
      // pread takes the offset as an argument and leaves the descriptor's own position alone, so
      // several readers can share one descriptor.
      const ssize_t n = ::pread(file_->Fd, buf_.data(), want, static_cast<off_t>(at_));
      if (n <= 0) {  // the file shrank or could not be read: the answer ends here, short
        ec = beast::errc::make_error_code(beast::errc::io_error);
        return boost::none;
      }
      at_ += static_cast<uint64_t>(n);
      left_ -= static_cast<uint64_t>(n);
      return {{net::const_buffer(buf_.data(), static_cast<size_t>(n)), left_ > 0}};
    }

   private:
    value_type file_;
    uint64_t at_;
    uint64_t left_;
    std::array<char, 64 * 1024> buf_{};
  };
};

// ---- one HTTP connection ---------------------------------------------------------------------

template <class Stream>
class HttpSession : public Closable, public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(RpcServer::Impl& server, Stream&& stream) : server_(server), stream_(std::move(stream)) {}
  ~HttpSession() override {
    // Covers a session that ends while still filed; otherwise its entry would stay in the idle
    // list for good.
    leaveIdle();
    --server_.httpOpen;
  }

  void run() {
    // The handshake has to finish within the request time. The session is not yet filed as idle,
    // so makeRoom does not pick it during that time.
    if constexpr (isTls<Stream>) {
      lowest().expires_after(limits().RequestTimeout);
      stream_.async_handshake(ssl::stream_base::server,
                              beast::bind_front_handler(&HttpSession::onHandshake, this->shared_from_this()));
    } else {
      waitForRequest();
    }
  }

  void closeSoon() override {
    // Posted because only the session's strand may touch the stream. The weak pointer lets a
    // session that ends first simply go.
    net::post(stream_.get_executor(), [weak = this->weak_from_this()] {
      if (auto self = weak.lock()) self->lowest().close();
    });
  }

 private:
  const ServerLimits& limits() const { return server_.opt.Limits; }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }
  auto self() { return this->shared_from_this(); }

  void onHandshake(beast::error_code ec) {
    if (ec) return;
    waitForRequest();
  }

  void enterIdle() {
    if (!idle_) idleAt_ = server_.fileIdle(this->weak_from_this());
    idle_ = true;
  }
  void leaveIdle() {
    if (idle_) server_.unfileIdle(idleAt_);
    idle_ = false;
  }

  // Between requests (and before the first): waits for a first byte within the idle time.
  void waitForRequest() {
    // A client may send its next request before the last answer has gone out. Those bytes are here
    // already, and waiting for new ones could stall until the idle time runs out.
    if (buffer_.size() > 0) return readHeader();
    enterIdle();
    // The idle time applies only until the first byte; readHeader then sets the request's own
    // deadline.
    lowest().expires_after(limits().KeepAliveIdle);
    stream_.async_read_some(buffer_.prepare(4096), beast::bind_front_handler(&HttpSession::onFirstBytes, self()));
  }
  void onFirstBytes(beast::error_code ec, size_t n) {
    // Done before the error check, so that a connection with a request under way is no longer
    // offered to makeRoom.
    leaveIdle();
    if (ec) return;
    buffer_.commit(n);
    readHeader();
  }

  void readHeader() {
    // A parser serves a single message, so each request gets a new one. Bytes read past the last
    // request stay in buffer_ for it.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().HeadBytes));
    parser_->body_limit(limits().BodyBytes);
    // One deadline for the header and the body together: readBody does not renew it, so sending a
    // byte now and then does not buy more time.
    lowest().expires_after(limits().RequestTimeout);
    http::async_read_header(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::onHeader, self()));
  }

  // The checks go from who is asking to what is asked: Host, Origin, then path and size. Nothing
  // is handed to the RPC, REST or web handlers until Host and Origin have passed, and this holds
  // for upgrades too.
  void onHeader(beast::error_code ec, size_t) {
    if (ec == http::error::header_limit) return refuse(http::status::request_header_fields_too_large, "headers too large");
    if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "body too large");
    if (ec) return;
    const Request& req = parser_->get();
    // A wrong Host gets no answer at all, only a closed connection.
    if (!HostAllowed(server_.opt.Access, values(req, "Host"))) return closeQuietly();
    const std::vector<std::string_view> origins = values(req, "Origin");
    OriginVerdict verdict = CheckOrigin(server_.opt.Access, origins);
    if (verdict == OriginVerdict::Refused && origins.size() == 1 && sameOrigin(origins.front(), req[http::field::host], isTls<Stream>)) {
      verdict = OriginVerdict::Allowed;  // our own page, also when reached over the network
    }
    if (verdict == OriginVerdict::Refused) return refuse(http::status::forbidden, "origin not allowed");
    allowOrigin_.clear();
    // Kept for the answer to this request, which may be built later, after a REST job. front()
    // relies on the Allowed verdict being given only when there is an Origin header.
    if (verdict == OriginVerdict::Allowed) allowOrigin_ = server_.opt.Access.AllowOriginAll ? "*" : std::string(origins.front());

    const std::string_view target = req.target();
    // A target without '?' gives npos, and substr then returns all of it. The view points into the
    // parser's request, so it must not be used after release().
    const std::string_view path = target.substr(0, target.find('?'));
    if (websocket::is_upgrade(req)) return upgrade(path);
    // Compares the declared length before "100 Continue" is sent, so the client is not invited to
    // send a body that would be refused.
    if (auto length = parser_->content_length(); length && *length > limits().BodyBytes) {
      return refuse(http::status::payload_too_large, "body too large");
    }
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
      // The handler captures cont to keep the message alive during the write. The body is read
      // only after the write, as the client may be waiting for this line.
      http::async_write(stream_, *cont, [self = self(), cont](beast::error_code e, size_t) {
        if (!e) self->readBody();
      });
      return;
    }
    readBody();
  }

  void readBody() {
    // A request without a body is complete once its header is parsed, so no further read is
    // needed.
    if (parser_->is_done()) return handle(parser_->release());
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::onBody, self()));
  }
  void onBody(beast::error_code ec, size_t) {
    if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "body too large");
    if (ec) return;
    handle(parser_->release());
  }

  void upgrade(std::string_view path) {
    std::optional<PageSocket> page;
    // Without a socket hook this path falls through to the test below and is answered with 404.
    if (path == PageSocketPath && server_.opt.Web.Socket) {
      page = server_.opt.Web.Socket(webRequest(parser_->get()));
      if (!page) return refuse(http::status::forbidden, "not signed in, or not our page");
    } else if (path != "/jsonrpc") {
      return refuse(http::status::not_found, "not found");
    }
    if (server_.wsOpen.load() >= limits().WebSockets) return refuse(http::status::service_unavailable, "busy");
    lowest().expires_never();
    // The stream moves into the WebSocket session, so nothing here may use it afterwards. This
    // session has no operation left and ends when the handler returns, giving its HTTP place back.
    std::make_shared<WsSession<Stream>>(server_, std::move(stream_), std::move(page))->run(parser_->release());
  }

  void handle(Request req) {
    const std::string_view target = req.target();
    const size_t q = target.find('?');
    const std::string path(target.substr(0, q));
    const std::string query(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
    if (path == "/jsonrpc") return answerRpc(req, query);
    // The prefix "/api/v1" has 7 characters, so "/api/v1/tasks" is passed on as "/tasks" and
    // "/api/v1" as "". The slash in the test keeps "/api/v10" out.
    if (path == "/api/v1" || path.starts_with("/api/v1/")) return answerRest(std::move(req), path.substr(7), query);
    if (server_.opt.Web.Http) return answerWeb(req);
    answer(text(req, http::status::not_found, "not found"), !req.keep_alive());
  }

  // Copies the request into plain strings, so the web hooks need no Beast types and may keep what
  // they get. Used for ordinary requests and for a page's upgrade.
  WebRequest webRequest(const Request& req) const {
    WebRequest r;
    r.Method = std::string(req.method_string());
    const std::string_view target = req.target();
    const size_t q = target.find('?');
    r.Path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) r.Query = std::string(target.substr(q + 1));
    for (const auto& field : req) {
      std::string name(field.name_string());
      // Names are stored in lower case because WebRequest::Value and Values compare them exactly;
      // a hook has to ask for "cookie", not "Cookie".
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.Headers.emplace_back(std::move(name), std::string(field.value()));
    }
    r.Body = req.body();
    r.Secure = isTls<Stream>;
    return r;
  }

  // The web interface's answer: a text, or a file's bytes read as they are sent.
  void answerWeb(const Request& req) {
    const bool close = !req.keep_alive();
    const bool head = req.method() == http::verb::head;
    WebReply reply;
    try {
      reply = server_.opt.Web.Http(webRequest(req));
    } catch (const std::exception& e) {
      base::logf("web: %s", e.what());
      reply = WebReply{500, {}, "internal error", nullptr};
    }
    auto fill = [&](auto& res) {
      res.set(http::field::cache_control, "no-store");
      // insert adds a line where set would replace one, so a reply can carry several headers of
      // one name, such as Set-Cookie.
      for (const auto& [name, value] : reply.Headers) res.insert(name, value);
      res.keep_alive(!close);
    };
    if (reply.File && !head) {
      auto res = std::make_shared<http::response<FileRangeBody>>(static_cast<http::status>(reply.Status), req.version());
      fill(*res);
      res->body() = reply.File;
      res->prepare_payload();
      return send(std::move(res), close);
    }
    auto res = std::make_shared<Response>(static_cast<http::status>(reply.Status), req.version());
    fill(*res);
    if (head) {
      // A HEAD answer gives the length that a GET would have, but sends no body.
      res->content_length(reply.File ? reply.File->Length : reply.Body.size());
    } else {
      res->body() = std::move(reply.Body);
      res->prepare_payload();
    }
    send(std::move(res), close);
  }

  // The caller still has to pass the result to answer, which sets the length and the keep-alive
  // header.
  Response text(const Request& req, http::status status, const std::string& body, const char* type = "text/plain") {
    Response res = baseResponse(req.version(), status, allowOrigin_);
    res.set(http::field::content_type, type);
    res.body() = body;
    return res;
  }

  // A GET that a page's script tag sent (no Origin, but a Referer or a cross-site fetch) is the
  // page's request: its origin must be allowed like any other.
  bool getFromAllowedPage(const Request& req) {
    if (!values(req, "Origin").empty()) return true;  // checked already
    const std::string page = originOfReferer(req[http::field::referer]);
    // The Referer is used when there is no Origin header, and only an Allowed verdict passes. With
    // neither header, the browser's Sec-Fetch-Site decides; a program that sends none of them is
    // let through to the token check.
    if (!page.empty()) return CheckOrigin(server_.opt.Access, {page}) == OriginVerdict::Allowed;
    return !beast::iequals(req["Sec-Fetch-Site"], "cross-site");
  }

  void answerRpc(const Request& req, const std::string& query) {
    const bool close = !req.keep_alive();
    if (req.method() == http::verb::options) {
      // A preflight without an accepted Origin has nothing to be allowed for, so it is refused
      // instead of being answered without the header.
      if (allowOrigin_.empty()) return answer(text(req, http::status::forbidden, "origin not allowed"), close);
      Response res = baseResponse(req.version(), http::status::ok, allowOrigin_);
      res.set(http::field::access_control_allow_methods, "POST, GET, OPTIONS");
      res.set(http::field::access_control_allow_headers, "Content-Type, Authorization");
      res.set(http::field::access_control_max_age, "1728000");
      return answer(std::move(res), close);
    }
    RpcReply reply;
    std::string callback;
    try {
      if (req.method() == http::verb::post) {
        reply = server_.rpc.HandleText(req.body());
      } else if (req.method() == http::verb::get) {
        if (!getFromAllowedPage(req)) return answer(text(req, http::status::forbidden, "origin not allowed"), close);
        const auto q = queryOf(query);
        callback = maybe(q, "jsoncallback").value_or("");
        // Checked before the call runs, so a request with a bad callback name has no effect.
        if (!callback.empty() && !plainCallback(callback)) return answer(text(req, http::status::bad_request, "bad callback"), close);
        reply = server_.rpc.HandleGet(maybe(q, "method"), maybe(q, "id"), maybe(q, "params"));
      } else {
        return answer(text(req, http::status::method_not_allowed, "method not allowed"), close);
      }
    } catch (const std::exception& e) {
      base::logf("rpc: %s", e.what());
      // Answers in JSON-RPC form, so a client can parse a failure too. If the callback was already
      // read, this body is wrapped in it like any other.
      reply = {500, R"({"id":null,"jsonrpc":"2.0","error":{"code":-32603,"message":"Internal error."}})"};
    }
    Response res = text(req, static_cast<http::status>(reply.Status), reply.Body, "application/json-rpc");
    if (!callback.empty()) {
      res.set(http::field::content_type, "text/javascript");
      // With jsoncallback=cb the answer is cb({...}), a script for a page that loads it by a
      // script tag; the type changes to match.
      res.body() = callback + "(" + reply.Body + ")";
    }
    answer(std::move(res), close);
  }

  // Copies what the handler needs and leaves the call to the pool. The session starts no read
  // until the answer is sent, so the job and this strand do not work on the same request at once.
  void answerRest(Request req, std::string path, std::string query) {
    const bool close = !req.keep_alive();
    if (!server_.rest) return answer(text(req, http::status::not_found, "not found"), close);
    if (req.method() == http::verb::options) {
      if (allowOrigin_.empty()) return answer(text(req, http::status::forbidden, "origin not allowed"), close);
      Response res = baseResponse(req.version(), http::status::ok, allowOrigin_);
      res.set(http::field::access_control_allow_methods, "GET, POST, PATCH, DELETE, OPTIONS");
      res.set(http::field::access_control_allow_headers, "Content-Type, Authorization");
      return answer(std::move(res), close);
    }
    RestRequest r;
    r.Method = std::string(req.method_string());
    r.Path = path.empty() ? "/" : std::move(path);
    r.Query = std::move(query);
    r.Body = std::move(req.body());
    const std::string_view auth = req[http::field::authorization];
    // "Bearer " has 7 characters and is compared without letter case; what follows is copied as
    // the token. With any other scheme, or nothing after it, Token keeps its default, and the
    // decision is the handler's.
    if (auth.size() > 7 && beast::iequals(auth.substr(0, 7), "Bearer ")) r.Token = std::string(auth.substr(7));
    const unsigned version = req.version();
    // The job holds the session, so the connection is still there to answer when the handler is
    // done, even if nothing else refers to it.
    auto job = [self = self(), r = std::move(r), version, close](std::stop_token stop) {
      RestReply reply;
      try {
        reply = self->server_.rest(r, stop);
      } catch (const std::exception& e) {
        base::logf("rest: %s", e.what());
        reply = {500, R"({"error":"internal error"})"};
      }
      // The job runs on a pool thread, so the answer goes back to the connection's strand, the
      // only place where the stream may be written.
      net::post(self->stream_.get_executor(), [self, reply = std::move(reply), version, close] {
        Response res = baseResponse(version, static_cast<http::status>(reply.Status), self->allowOrigin_);
        res.set(http::field::content_type, reply.ContentType);
        res.body() = reply.Body;
        self->answer(std::move(res), close);
      });
    };
    // A full queue is answered at once with 503 and the connection stays usable. r was moved into
    // the job, so this branch uses only what was kept beside it.
    if (!server_.pool.Submit(std::move(job))) {
      Response res = baseResponse(version, http::status::service_unavailable, allowOrigin_);
      res.set(http::field::content_type, "application/json; charset=utf-8");
      res.body() = R"({"error":"busy"})";
      answer(std::move(res), close);
    }
  }

  // keep_alive has to agree with close, since the header tells the client whether it may send
  // another request on this connection.
  void answer(Response res, bool close) {
    res.keep_alive(!close);
    res.prepare_payload();
    send(std::make_shared<Response>(std::move(res)), close);
  }

  // Writes a prepared response; the connection then waits for the next request or closes.
  template <class Message>
  void send(std::shared_ptr<Message> held, bool close) {
    // A file may take long to send: it has the time the slowest reader worth serving (64 KiB/s)
    // needs, so a client that stopped reading still lets its place go in the end.
    if constexpr (!std::is_same_v<Message, Response>) {
      // A range of 64 MiB gets 1024 seconds on top of the request time. Answers held in memory
      // keep the deadline already set.
      lowest().expires_after(limits().RequestTimeout + std::chrono::seconds(held->body()->Length / (64 * 1024)));
    }
    // The handler captures held because the write reads from the message until it ends.
    http::async_write(stream_, *held, [self = self(), held, close](beast::error_code ec, size_t) {
      if (ec) return;
      if (close) return self->closeGently();
      self->waitForRequest();
    });
  }

  // Refuses the request and ends the connection, its unread bytes never taken for a request.
  void refuse(http::status status, const std::string& why) {
    // When the header could not be parsed there is no version to repeat, so the answer is sent as
    // HTTP/1.1.
    unsigned version = parser_ && parser_->is_header_done() ? parser_->get().version() : 11;
    Response res = baseResponse(version, status, allowOrigin_);
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.body() = nlohmann::json{{"error", why}}.dump();
    // Closing is needed here: the body may be unread, and on a connection kept open its bytes
    // would be parsed as the next request.
    answer(std::move(res), true);
  }

  void closeQuietly() { closeGently(); }

  // Ends our side, then reads and drops what the client still sends for a moment, so that a
  // reset does not destroy the answer before the client reads it.
  void closeGently() {
    if constexpr (isTls<Stream>) {
      lowest().expires_after(lingerTime);
      // Sends the TLS closing message and waits for the client's, up to the linger time; the
      // socket is closed whatever the outcome.
      stream_.async_shutdown([self = self()](beast::error_code) { self->lowest().close(); });
    } else {
      beast::error_code ec;
      lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
      lowest().expires_after(lingerTime);
      drain();
    }
  }
  // Ends when the client closes or the deadline closes the socket. Either one gives an error, no
  // read follows, and the session is released.
  void drain() {
    lowest().async_read_some(net::buffer(scratch_), [self = self()](beast::error_code ec, size_t) {
      if (!ec) self->drain();
    });
  }

  RpcServer::Impl& server_;
  Stream stream_;
  // Lives across requests, as it can hold the start of the next one.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // The value for Access-Control-Allow-Origin; empty when the request had no Origin header.
  std::string allowOrigin_;
  bool idle_ = false;
  // Valid only while idle_ is true.
  std::list<std::weak_ptr<Closable>>::iterator idleAt_;
  std::array<char, 16384> scratch_{};
};

}  // namespace

// ---- accepting -------------------------------------------------------------------------------

void RpcServer::Impl::accept() {
  // Gives each new socket a strand of its own, the one its session then runs on. A failed accept
  // is skipped and the loop goes on; it ends only when Stop has closed the acceptor.
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor.is_open()) return;
    if (!ec) admit(std::move(socket));
    accept();
  });
}

// Closes the connection idle longest; false when none is idle.
bool RpcServer::Impl::makeRoom() {
  // Declared outside the lock on purpose. If this turns out to be the last reference, the
  // session's destructor takes idleMu to remove its entry, which would deadlock with the lock
  // still held.
  std::shared_ptr<Closable> victim;
  {
    std::lock_guard lock(idleMu);
    // Each session removes its own entry; one asked to close already is left empty.
    for (auto it = idle.begin(); it != idle.end() && !victim; ++it) {
      victim = it->lock();
      // Clearing the entry keeps the next call from choosing the same session again before it has
      // closed.
      it->reset();
    }
  }
  if (!victim) return false;
  victim->closeSoon();
  return true;
}

void RpcServer::Impl::admit(tcp::socket socket) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  // The connection asked to close still counts until its handlers have run, so the number can pass
  // the limit for a moment.
  if (httpOpen.load() >= opt.Limits.Connections && !makeRoom()) {
    // A TLS client has not shaken hands yet and could not read a plain answer, so it is just
    // closed.
    if (!tls) {
      static constexpr std::string_view busy =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      // Non-blocking, so that a client which does not read cannot hold up the accept loop. The
      // answer is lost if it does not fit at once.
      socket.non_blocking(true, ec);
      socket.send(net::buffer(busy), 0, ec);
    }
    socket.close(ec);
    return;
  }
  ++httpOpen;
  if (tls) {
    std::make_shared<HttpSession<TlsStream>>(*this, TlsStream(std::move(socket), *tls))->run();
  } else {
    std::make_shared<HttpSession<PlainStream>>(*this, PlainStream(std::move(socket)))->run();
  }
}

// ---- the server ------------------------------------------------------------------------------

std::vector<std::string_view> WebRequest::Values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : Headers) {
    if (n == name) out.push_back(v);
  }
  return out;
}

// Returns the first match. A missing header and an empty one look the same here; Values tells them
// apart.
std::string_view WebRequest::Value(std::string_view name) const {
  for (const auto& [n, v] : Headers) {
    if (n == name) return v;
  }
  return {};
}

// The object owns the descriptor, so whoever fills Fd must not close it as well. A negative value
// stands for no file.
FileRange::~FileRange() {
  if (Fd >= 0) ::close(Fd);
}

RpcServer::RpcServer(ServerOptions options, const JsonRpc& rpc, RestHandler rest)
    : impl_(std::make_shared<Impl>(std::move(options), rpc, std::move(rest))) {}

RpcServer::~RpcServer() { Stop(); }

// To be called before Start: the sessions read the hooks without a lock.
void RpcServer::SetWeb(WebHooks hooks) { impl_->opt.Web = std::move(hooks); }

engine::Error RpcServer::Start() {
  Impl& s = *impl_;
  // One of the two files is enough to ask for TLS, so that a half-made setup is an error instead
  // of a server that quietly listens without encryption.
  const bool withTls = !s.opt.CertificateFile.empty() || !s.opt.KeyFile.empty();
  if (withTls) {
    if (s.opt.CertificateFile.empty() || s.opt.KeyFile.empty()) return engine::NewError("TLS needs both a certificate and a private key");
    try {
      s.tls.emplace(ssl::context::tls_server);
      s.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
      s.tls->use_certificate_chain_file(s.opt.CertificateFile);
      s.tls->use_private_key_file(s.opt.KeyFile, ssl::context::pem);
    } catch (const std::exception& e) {
      // Leaves Secure() false after a failure.
      s.tls.reset();
      return engine::NewError("cannot load the certificate " + s.opt.CertificateFile + " and key " + s.opt.KeyFile + ": " + e.what());
    }
  }
  beast::error_code ec;
  const auto address = net::ip::make_address(s.opt.Address, ec);
  if (ec) return engine::NewError("not an address to listen on: " + s.opt.Address);
  const tcp::endpoint at(address, static_cast<unsigned short>(s.opt.Access.Port));
  s.acceptor.open(at.protocol(), ec);
  // Lets a restarted server bind its port while old connections are still in TIME_WAIT.
  if (!ec) s.acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(at, ec);
  if (!ec) s.acceptor.listen(listenQueue, ec);
  if (ec) {
    return engine::NewError("cannot listen on " + s.opt.Address + ":" + std::to_string(s.opt.Access.Port) + ": " + ec.message());
  }
  s.port = s.acceptor.local_endpoint().port();
  // With port 0 the system picks one. The Host check needs the real number, so it is stored before
  // the first connection is accepted.
  s.opt.Access.Port = s.port;
  s.pool.Start(s.opt.Limits.RestThreads, s.opt.Limits.RestQueue);
  // Posted before the threads start, because run() returns at once when there is nothing to do.
  // From then on the pending accept keeps it busy.
  net::post(s.acceptStrand, [&s] { s.accept(); });
  for (size_t i = 0; i < std::max<size_t>(s.opt.Limits.Threads, 1); ++i) {
    s.threads.emplace_back([&s] {
      // An exception from a handler comes out of run(). It is logged and run() is entered again,
      // so one failed handler costs neither the thread nor the server.
      for (;;) {
        try {
          s.ioc.run();
          return;
        } catch (const std::exception& e) {
          base::logf("rpc server: %s", e.what());
        }
      }
    });
  }
  return nullptr;
}

int RpcServer::Port() const { return impl_->port.load(); }

bool RpcServer::Secure() const { return impl_->tls.has_value(); }

void RpcServer::Broadcast(const std::string& text) {
  auto shared = std::make_shared<const std::string>(text);
  // The strong references are gathered here and released after the lock. A client whose last
  // reference went inside it would call removeClient and wait for the same mutex.
  std::vector<std::shared_ptr<Listener>> live;
  {
    std::lock_guard lock(impl_->clientsMu);
    for (const auto& weak : impl_->clients) {
      if (auto l = weak.lock()) live.push_back(std::move(l));
    }
  }
  for (const auto& l : live) l->notify(shared);
}

// Goes from the outside in: no new connections, then no REST jobs, then no handlers. It does
// nothing when Start failed or Stop has run before, so the destructor can call it freely. It must
// not be called from one of the server's own threads, which it joins.
void RpcServer::Stop() {
  Impl& s = *impl_;
  if (s.threads.empty()) return;
  std::promise<void> closed;
  net::post(s.acceptStrand, [&s, &closed] {
    beast::error_code ec;
    s.acceptor.close(ec);
    closed.set_value();
  });
  // After this no session can be added. The captured promise stays valid, as this function waits
  // for it here and joins the threads before returning.
  closed.get_future().wait();
  // Done while the connection threads still run; a request that comes in now is refused by Submit
  // and answered as busy.
  s.pool.Stop();
  // Drops what is pending instead of finishing it. The sessions those handlers hold are destroyed
  // later, together with the io_context.
  s.ioc.stop();
  for (std::thread& t : s.threads) t.join();
  s.threads.clear();
}

}  // namespace app::rpc
