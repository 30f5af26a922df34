/*
 * Serves a small HTTP interface for driving and inspecting the running program. A gate placed
 * before the routing checks each request's method, path and headers; what passes reaches a handler
 * on one of the server's threads. Handlers that touch windows hand the work to win::Post and
 * mostly reply without waiting for it, while runInPage waits for the page's answer.
 * startDebugServer makes the token, then the server, then listens, and destruction undoes this in
 * the opposite order.
 */
#include "app/server/debug_server.h"

#include <httplib.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/desktop/app.h"
#include "app/json_file.h"
#include "app/thread_dump.h"
#include "base/log.h"
#include "win/ui.h"
#include "win/webview.h"

namespace app {

using nlohmann::ordered_json;

namespace {

constexpr auto StallTime = std::chrono::seconds(12);
constexpr size_t StacksLimit = 1 << 20;
constexpr auto PageScriptWait = std::chrono::seconds(10);

// A body as JSON; null when it is not JSON.
ordered_json bodyJSON(const httplib::Request& req) { return ordered_json::parse(req.body, nullptr, false); }

void replyJSON(httplib::Response& res, const ordered_json& value) {
  // Invalid UTF-8 in a value is replaced instead of making dump throw, so a reply can still be
  // sent.
  res.set_content(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace) + "\n", "application/json");
}

class Server final : public DebugServer {
 public:
  Server(App& app, std::string token) : app_(app), token_(std::move(token)) { routes(); }

  ~Server() override {
    // Stopping makes the listening call return, so the join can finish. Only then do the members
    // that the handlers use go away.
    srv_.stop();
    if (thread_.joinable()) thread_.join();
    RemoveDebugToken(app_.DataDir(), token_);
  }

  bool start() {
    // Binding happens on the caller's thread so that a port in use is reported at once; only the
    // accepting loop moves to the new thread.
    if (!srv_.bind_to_port(DebugHost, DebugPort)) return false;
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    return true;
  }

 private:
  using Action = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Paths that act answer POST only, paths that read GET only (the gate enforces it first).
  void route(const std::string& path, const Action& action) {
    // A path must be on one of the two lists the gate knows. A route added here but not there
    // throws while the server is being constructed, before it listens.
    if (!isDebugReadPath(path) && !isDebugActionPath(path)) throw std::logic_error("debug path without a method: " + path);
    if (isDebugReadPath(path)) {
      srv_.Get(path, action);
    } else {
      srv_.Post(path, action);
    }
  }

  DebugAccess access(const httplib::Request& req) const {
    DebugRequest r{.Method = req.method, .Path = req.path, .Fields = {}};
    for (const auto& [name, value] : req.headers) r.Fields.Add(name, value);
    return debugAccess(r, token_);
  }

  void routes() {
    // Unhandled lets httplib go on to the route; Handled ends the request with the response filled
    // in here, so no action runs.
    srv_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      switch (access(req)) {
        case DebugAccess::Allowed:
          return httplib::Server::HandlerResponse::Unhandled;
        case DebugAccess::MethodNotAllowed:
          res.status = 405;
          res.set_content("method not allowed\n", "text/plain");
          break;
        case DebugAccess::Forbidden:
          res.status = 403;
          res.set_content("forbidden\n", "text/plain");
          break;
      }
      // A body left unread is never taken for a next request.
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    });
    route("/add", [this](const httplib::Request& req, httplib::Response& res) {
      AddPayload p;
      decodeAddPayload(req.body, p);
      // The payload moves into the posted task, and the lambda is mutable so that it can move it
      // on. The reply means that the dialog was queued, not that it has opened.
      win::Post([this, p = std::move(p)]() mutable { app_.openAddDialog(std::move(p)); });
      replyJSON(res, "ok");
    });
    route("/batch", [this](const httplib::Request& req, httplib::Response& res) {
      BatchPayload p;
      decodeBatchPayload(req.body, p);
      win::Post([this, p = std::move(p)]() mutable { app_.openBatchDialog(std::move(p)); });
      replyJSON(res, "ok");
    });
    route("/popup", [this](const httplib::Request& req, httplib::Response& res) { popup(req, res); });
    route("/settings", [this](const httplib::Request& req, httplib::Response& res) {
      ordered_json patch = bodyJSON(req);
      // A body that is not JSON counts as an empty patch, and the reply is still what
      // UpdateSettings returns.
      if (patch.is_discarded()) patch = ordered_json::object();
      replyJSON(res, app_.Settings().UpdateSettings(nlohmann::json(patch)));
    });
    route("/state", [this](const httplib::Request&, httplib::Response& res) { replyJSON(res, app_.Manager().Views()); });
    route("/show", [this](const httplib::Request&, httplib::Response& res) {
      win::Post([this] { app_.showMain(); });
      replyJSON(res, "ok");
    });
    route("/stall", [](const httplib::Request&, httplib::Response& res) {
      // The sleep is posted, so it holds up the thread that runs posted work and not this request,
      // which is answered straight away.
      win::Post([] { std::this_thread::sleep_for(StallTime); });
      replyJSON(res, "stalling");
    });
    route("/stacks", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(DumpAllThreads(StacksLimit), "text/plain");
    });
    route("/page", [this](const httplib::Request& req, httplib::Response& res) {
      replyJSON(res, runInPage(req.get_param_value("window"), req.body));
    });
    route("/quit", [this](const httplib::Request&, httplib::Response& res) {
      // Static because httplib calls the provider after this handler has returned, when a local
      // string would be gone.
      static const std::string ok = "\"ok\"\n";
      res.set_content_provider(
          ok.size(), "application/json",
          [](size_t offset, size_t length, httplib::DataSink& sink) { return sink.write(ok.data() + offset, length); },
          [this](bool) { app_.quitSoon(); });  // runs once the reply is written
    });
  }

  void popup(const httplib::Request& req, httplib::Response& res) {
    std::string kind = req.get_param_value("kind");
    for (const engine::View& v : app_.Manager().Views()) {
      // Takes the first completed download in the manager's order. With none, no pop-up is shown
      // and the reply is still "ok".
      if (v.Status != engine::StatusCompleted) continue;
      win::Post([this, kind, v] { app_.showPopup(kind, v); });
      break;
    }
    replyJSON(res, "ok");
  }

  // Runs a script in the page of the newest window of a kind ("add", "batch", "popup"; the main
  // window otherwise) and waits for its value (at most 10 s): {"value": …} with the value as JSON
  // (null when it has none), or {"error": "…"}.
  ordered_json runInPage(const std::string& kind, const std::string& script) {
    // Shared rather than local, because the script may answer after the wait below has given up
    // and this method has returned.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto once = std::make_shared<std::once_flag>();
    // A second set_value on a promise throws, so only the first answer counts and later ones are
    // ignored.
    auto settle = [answer, once](const std::string& text) { std::call_once(*once, [&] { answer->set_value(text); }); };
    std::future<std::string> result = answer->get_future();
    win::Post([this, kind, script, settle] {
      std::shared_ptr<win::Window> w = app_.newestWindow(PageKindNamed(kind).value_or(PageKind::Main));
      if (!w || !w->WebView()) return settle("error: no such window");
      w->WebView()->Run(script, settle);
    });
    // The request's thread is held for up to PageScriptWait. Giving up does not cancel the script;
    // its late answer goes into the promise and is read by no one.
    if (result.wait_for(PageScriptWait) != std::future_status::ready) return {{"error", "no answer from the page"}};
    std::string text = result.get();
    // Failures travel as text through the same promise: "error: no such window" becomes {"error":
    // "no such window"}, the 7 being the length of the prefix.
    if (text.rfind("error: ", 0) == 0) return {{"error", text.substr(7)}};
    ordered_json value = ordered_json::parse(text, nullptr, false);
    // The text "42" gives {"value": 42}; text that is not JSON gives {"value": null}.
    return {{"value", value.is_discarded() ? ordered_json() : value}};
  }

  App& app_;
  const std::string token_;
  httplib::Server srv_;
  std::thread thread_;
};

}  // namespace

// Returns null, with the reason logged, when the token cannot be made or the port cannot be bound.
std::unique_ptr<DebugServer> startDebugServer(App& app) {
  auto token = CreateDebugToken(app.DataDir());
  if (!token.Ok()) {
    base::logf("debug server: %s", token.Err.Text().c_str());
    return nullptr;
  }
  auto server = std::make_unique<Server>(app, token.Value);
  // On failure the server's destructor runs as this returns, and removes the token just created;
  // no thread has been started, so there is none to join.
  if (!server->start()) {
    base::logf("debug server: cannot listen on %s:%d", DebugHost, DebugPort);
    return nullptr;
  }
  base::tracef("debug server on %s:%d", DebugHost, DebugPort);
  return server;
}

}  // namespace app
