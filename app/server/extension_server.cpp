/*
 * Answers the browser extension's HTTP calls on a loopback port. Starting binds the first free
 * port, installs the handlers and gives the listener a thread of its own. A request is judged
 * before its body is read: refusals, GETs and bodiless POSTs are settled there, and only a POST
 * that declares a body goes on to the route that reads it. Both kinds of POST end in one function,
 * which decodes and cleans the payload and hands it to a callback. Workers read the version,
 * origins and callbacks without a lock because these are const; the mutex covers only starting,
 * stopping and the port.
 */
#include "app/server/extension_server.h"

#include <cctype>
#include <future>
#include <thread>

#include "app/server/extension_id.h"
#include "app/server/extension_listener.h"
#include "base/loopback_host.h"
#include "base/text.h"

namespace app {

using nlohmann::ordered_json;
using Request = httplib::Request;
using Response = httplib::Response;

namespace {

// How long stopping may hold `mu_` while the old server winds down.
constexpr auto stopLimit = std::chrono::seconds(2);

void sendJSON(Response& res, int status, const ordered_json& body) {
  res.status = status;
  // Without this a browser could answer a later "/config" or "/status" from its cache.
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

void forbidden(Response& res) { sendJSON(res, 403, {{"ok", false}, {"error", "forbidden"}}); }

// The path as sent, without the query: compared exactly, not decoded.
std::string rawPath(const Request& req) { return req.target.substr(0, req.target.find('?')); }

// Any Transfer-Encoding counts, since a chunked body does not give its length ahead. Any
// Content-Length other than exactly "0" counts too, "00" included; erring that way costs only a
// read or a closed connection.
bool declaresBody(const Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

// The request names this server (base/loopback_host.h): a page whose own host name was re-bound
// to 127.0.0.1 sends its name here, never ours.
bool hostAllowed(const Request& req, int port) {
  std::vector<std::string> hosts;
  // Every Host header is collected, not just the first, so that the check sees repeated ones; no
  // Host at all gives an empty list.
  for (size_t i = 0; i < req.get_header_value_count("Host"); ++i) hosts.push_back(req.get_header_value("Host", i));
  return base::HostNamesLoopback({hosts.begin(), hosts.end()}, port);
}

// The request says it speaks for the extension: "X-Fenwix: 1", once.
bool fromExtension(const Request& req) {
  return req.get_header_value_count("X-Fenwix") == 1 && req.get_header_value("X-Fenwix") == "1";
}

// No Origin, or one of our extension's: a Chromium id we know, or any Firefox one.
bool originAllowed(const Request& req, const ExtOrigins& ours) {
  const size_t origins = req.get_header_value_count("Origin");
  if (origins == 0) return true;
  if (origins != 1) return false;
  // Only the received origin is lowered, so the ids in `ChromiumIDs` must be lower case to match.
  const std::string origin = base::ToLower(req.get_header_value("Origin"));
  if (origin.starts_with("moz-extension://")) return true;
  for (const std::string& id : ours.ChromiumIDs) {
    if (!id.empty() && origin == "chrome-extension://" + id) return true;
  }
  return false;
}

bool plainBrowserName(const std::string& s) {
  if (s.empty() || s.size() > 32) return false;
  for (const char c : s) {
    // The cast keeps `isalnum` defined for bytes above 0x7F, which are negative where char is
    // signed.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// The browser's own word wins when it is a plain name. Otherwise the Origin or User-Agent decides,
// and whatever shows no sign of Firefox, Edge or Opera is called Chrome.
std::string browserName(const Request& req) {
  if (const std::string named{base::TrimSpace(req.get_header_value("X-Fenwix-Browser"))}; plainBrowserName(named)) return named;
  const std::string agent = req.get_header_value("User-Agent");
  if (base::ToLower(req.get_header_value("Origin")).starts_with("moz-extension://") || agent.find("Firefox/") != std::string::npos) return "Firefox";
  if (agent.find("Edg/") != std::string::npos) return "Edge";
  if (agent.find("OPR/") != std::string::npos) return "Opera";
  return "Chrome";
}

// A declared length too large to read, or not a length at all.
bool tooLong(const Request& req) {
  if (!req.has_header("Content-Length")) return false;
  const std::string text = req.get_header_value("Content-Length");
  // At most 18 digits fit in 64 bits, so `stoull` below cannot throw: 4194304 passes, 4194305 is
  // too long, and a 19-digit number never gets that far.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return true;
  return std::stoull(text) > MaxExtBody;
}

// The download a "/show" body names: {"id": "..."} with an id of at most 128 bytes; "" for
// anything else (the main window then only shows itself).
std::string shownDownload(const std::string& body) {
  // With exceptions off, unreadable text parses to a discarded value, which is not an object and
  // so gives "".
  const nlohmann::json j = nlohmann::json::parse(repairJSONText(body), nullptr, false);
  if (!j.is_object() || !j.contains("id") || !j["id"].is_string()) return "";
  std::string id = j["id"].get<std::string>();
  return id.size() <= 128 ? id : "";
}

void tooLarge(Response& res) {
  sendJSON(res, 400, {{"ok", false}, {"error", "too large"}});
  LoopbackListener::closeAfterReply();
}

}  // namespace

ExtOrigins ownExtOrigins() { return {{ownChromiumID()}}; }

// One started server. `ended` becomes ready once `serve` has returned, which lets `stopLocked`
// wait with a time limit; a thread's join has none.
struct ExtServer::Running {
  std::unique_ptr<LoopbackListener> listener;
  std::thread thread;
  std::future<void> ended;
};

ExtServer::ExtServer(std::string version, ExtServerCallbacks callbacks, ListenerLimits limits, ExtOrigins origins)
    : version_(std::move(version)), callbacks_(std::move(callbacks)), limits_(limits), origins_(std::move(origins)) {}

ExtServer::~ExtServer() { Close(); }

int ExtServer::Start(int firstPort) {
  std::lock_guard lock(mu_);
  // A second start keeps the running server and answers its port, ignoring `firstPort`; after
  // `Close` the answer is 0.
  if (closed_ || running_) return port_;
  running_ = startLocked(firstPort);
  return port_;
}

// `Start` locks `mu_` itself and the mutex is not recursive, so the lock is let go first. If
// another thread starts a server in between, that one stays and its port is kept.
void ExtServer::Restart(int firstPort) {
  {
    std::lock_guard lock(mu_);
    stopLocked();
  }
  Start(firstPort);
}

int ExtServer::Port() const {
  std::lock_guard lock(mu_);
  return port_;
}

void ExtServer::Close() {
  std::vector<std::unique_ptr<Running>> retired;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    stopLocked();
    retired.swap(retired_);
  }
  // Joined after `mu_` is released, because this wait has no limit and would otherwise block
  // `Port` and the other calls.
  for (auto& r : retired) r->thread.join();
}

std::unique_ptr<ExtServer::Running> ExtServer::startLocked(int firstPort) {
  port_ = 0;
  // Port 0 lets the system choose, so one try is enough, and counting on from it would ask for
  // port 1. From 58321 the tries are 58321 to 58325.
  const int tries = firstPort == 0 ? 1 : ExtPortCount;
  for (int i = 0; i < tries; ++i) {
    auto listener = std::make_unique<LoopbackListener>(limits_);
    if (!listener->bindLoopback(firstPort + i)) continue;
    port_ = listener->boundPort();
    // The handlers must be in place before the thread starts serving, and the Host check needs the
    // port really bound, which `firstPort` does not tell when it is 0.
    route(*listener, port_);
    auto r = std::make_unique<Running>();
    std::promise<void> ended;
    r->ended = ended.get_future();
    // The thread uses a bare pointer. It stays good when the `unique_ptr` moves into `Running`
    // below, and `Running` is destroyed only after its thread is joined.
    r->thread = std::thread([l = listener.get(), ended = std::move(ended)]() mutable {
      l->serve();
      ended.set_value();
    });
    r->listener = std::move(listener);
    return r;
  }
  return nullptr;
}

void ExtServer::stopLocked() {
  if (!running_) return;
  running_->listener->stopAll();
  if (running_->ended.wait_for(stopLimit) == std::future_status::ready) {
    running_->thread.join();
  } else {
    // Destroying a thread that still runs ends the program, so the thread and the listener it uses
    // are set aside together until `Close` joins them.
    retired_.push_back(std::move(running_));
  }
  running_.reset();
  port_ = 0;
}

void ExtServer::answerPost(const std::string& path, const std::string& body, Response& res) {
  if (path == "/show") {
    // Unlike the other two paths this one refuses nothing: a body that names no download still
    // shows the window.
    if (callbacks_.onShow) callbacks_.onShow(shownDownload(body));
    sendJSON(res, 200, {{"ok", true}});
  } else if (path == "/batch") {
    BatchPayload p;
    decodeBatchPayload(body, p);  // whatever could be read is used
    cleanBatchPayload(p);
    if (p.Items.empty()) return sendJSON(res, 400, {{"ok", false}, {"error", "no links"}});
    if (callbacks_.onBatch) callbacks_.onBatch(std::move(p));
    sendJSON(res, 200, {{"ok", true}});
  } else if (path == "/add") {
    AddPayload p;
    // Stricter than "/batch": a decoding error refuses the request even if some of it could be
    // read.
    if (decodeAddPayload(body, p) || !cleanAddPayload(p)) return sendJSON(res, 400, {{"ok", false}, {"error", "bad url"}});
    if (callbacks_.onAdd) callbacks_.onAdd(std::move(p));
    sendJSON(res, 200, {{"ok", true}});
  } else {
    sendJSON(res, 404, {{"ok", false}});
  }
}

// The handlers capture `this`, which holds because the destructor joins every server thread before
// the members go.
void ExtServer::route(LoopbackListener& listener, int port) {
  // Everything that is answered before a body is read: the order of these checks is the API's.
  auto beforeBody = [this, port](const Request& req, Response& res) -> bool {
    const std::string path = rawPath(req);
    if (req.method == "OPTIONS") {
      res.status = 403;
    } else if (!hostAllowed(req, port) || !fromExtension(req)) {
      LoopbackListener::closeWithoutReply();
      return true;
    } else if (!originAllowed(req, origins_)) {
      forbidden(res);
    } else if (req.method == "GET" && path == "/ping") {
      sendJSON(res, 200, {{"app", "fenwix"}, {"version", version_}});
    } else if (req.method == "GET" && path == "/config") {
      if (callbacks_.onSeen) callbacks_.onSeen(browserName(req));
      sendJSON(res, 200, callbacks_.getCfg ? callbacks_.getCfg() : ordered_json::object());
    } else if (req.method == "GET" && path == "/status") {
      sendJSON(res, 200, callbacks_.getStatus ? callbacks_.getStatus() : ordered_json::object());
    } else if (req.method == "POST") {
      if (tooLong(req)) {
        tooLarge(res);
        // Returns here because `tooLarge` has already marked the connection for closing.
        return true;
      }
      if (declaresBody(req)) return false;
      answerPost(path, "", res);  // no body to wait for
      return true;
    } else {
      sendJSON(res, 405, {{"ok", false}});
    }
    // Reached by the refusals and GETs above, whose declared body nobody will read.
    if (declaresBody(req)) LoopbackListener::closeAfterReply();
    return true;
  };
  listener.set_pre_routing_handler([beforeBody](const Request& req, Response& res) {
    return beforeBody(req, res) ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that waits for "100 Continue" before sending its body gets a refusal instead.
  listener.set_expect_100_continue_handler([beforeBody](const Request& req, Response& res) {
    // A request let through here has called no callback yet, so running the same checks again
    // before routing does no harm.
    if (!beforeBody(req, res)) return 100;
    LoopbackListener::closeAfterReply();
    return res.status;
  });

  listener.Post(".*", [this](const Request& req, Response& res, const httplib::ContentReader& read) {
    std::string body;
    bool over = false;
    const bool complete = read([&](const char* data, size_t n) {
      // Tested before appending, so `body` never outgrows the limit. A chunked body has no length
      // for `tooLong` to judge and is caught only here.
      over = body.size() + n > MaxExtBody;
      if (!over) body.append(data, n);
      return !over;
    });
    if (!complete || over) return tooLarge(res);

    answerPost(rawPath(req), body, res);
  });
}

}  // namespace app
