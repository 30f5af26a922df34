/*
 * Turns engine events into text for the browser's pages and admits those pages' WebSockets.
 * Observe wraps a set of handlers so that the original runs first and the pages' copy follows: the
 * progress feed goes straight to the hub, the other events through toMain, which drops them while
 * no main page is connected. Hooks builds the channels and the bridge on its first call, and admit
 * ties a socket's callbacks to one page in the hub. The wrapped handlers and the hooks capture
 * this object, so it must outlive both.
 */
#include "app/rpc/web_interface.h"

#include <map>

#include "app/bridge/envelope.h"
#include "app/rpc/web_access.h"
#include "base/log.h"

namespace app::rpc {

using nlohmann::ordered_json;

namespace {

// The first value of each name in a query, without decoding: the values read here are words and numbers.
std::map<std::string, std::string> queryWords(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    const size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    const size_t eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    // The first value wins: "kind=add&id=7&id=9" gives id "7". A name without '=' is kept with an
    // empty value.
    if (!out.contains(name)) out[name] = eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
  }
  return out;
}

// Answers 0 for anything but 1 to 15 digits, and admit takes 0 as no dialog. The length limit
// keeps std::stoll within 64 bits, so it cannot throw out of range here.
int64_t dialogNumber(const std::string& text) {
  if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoll(text);
}

}  // namespace

WebInterface::WebInterface(ChannelCore& core) : core_(core), forms_(core, hub_) {}

// The bridge was given handlers_ and a callback into forms_, so it goes while both still exist.
WebInterface::~WebInterface() { bridge_.reset(); }

void WebInterface::Drain() {
  if (bridge_ && !bridge_->Drain()) base::logf("web pages: requests still being answered");
}

engine::Events WebInterface::Observe(engine::Events inner) {
  engine::Events e = inner;
  // The handler in `inner` may be empty, so it is tested before each call; the lambda holds its
  // own copy of it.
  e.Tick = [this, next = inner.Tick](const engine::TickEvent& t) {
    if (next) next(t);
    if (hub_.HasMain()) {
      hub_.SendToMain("F:" + ticks_.Next(t));
    } else {
      ticks_.Reset();  // a main page that connects later starts from whole rows
    }
  };
  e.Added = [this, next = inner.Added](const engine::View& v) {
    if (next) next(v);
    toMainView("dl:added", v);
  };
  e.Changed = [this, next = inner.Changed](const engine::View& v) {
    if (next) next(v);
    toMainView("dl:changed", v);
  };
  e.Removed = [this, next = inner.Removed](const std::vector<std::string>& ids) {
    if (next) next(ids);
    toMain("dl:removed", ordered_json(ids));
  };
  e.Completed = [this, next = inner.Completed](const engine::View& v) {
    if (next) next(v);
    toMainView("dl:completed", v);
    popup("done", v);
  };
  e.Failed = [this, next = inner.Failed](const engine::View& v) {
    if (next) next(v);
    popup("failed", v);
  };
  e.AfterDone = [this, next = inner.AfterDone](engine::AfterDoneAction action) {
    if (next) next(action);
    toMain("afterdone:changed", engine::AfterDoneText(action));
  };
  e.Scheduled = [this, next = inner.Scheduled](const std::string& what) {
    if (next) next(what);
    toMain("toast", ordered_json{{"key", "toast.scheduler." + what}});
  };
  return e;
}

void WebInterface::toMain(const std::string& event, const ordered_json& value) {
  if (!hub_.HasMain()) return;
  // An event that eventText gives no text for is dropped without a word.
  if (std::optional<std::string> text = eventText(event, value)) hub_.SendToMain("F:" + *text);
}

void WebInterface::toMainView(const std::string& event, const engine::View& v) {
  toMain(event, ordered_json(v));
  ticks_.Touched(v.ID);  // after the send: the next tick's row then follows this view
}

void WebInterface::popup(const std::string& kind, const engine::View& v) {
  // The setting is read at each event, so switching pop-ups off takes effect from the next
  // download on.
  if (!hub_.HasMain() || !core_.Settings().S().ShowCompletePopup) return;
  toMain("ui:popup", ordered_json{{"kind", kind}, {"view", v}});
}

void WebInterface::Broadcast(const std::string& event, const ordered_json& value) {
  if (hub_.Count() == 0) return;
  if (std::optional<std::string> text = eventText(event, value)) hub_.Broadcast("F:" + *text);
}

WebHooks WebInterface::Hooks(const std::string& token, std::function<int()> port) {
  // A second call keeps the channels and the bridge but replaces http_ with one for the new token
  // and port. Hooks handed out earlier reach http_ through this object, so they then use the new
  // one too.
  if (!bridge_) {
    registerChannels(ChannelContext{core_, forms_}, handlers_);
    bridge_ = std::make_unique<WebBridge>(handlers_, [this](int64_t dialog) { forms_.Forget(dialog); });
  }
  http_ = std::make_unique<WebHttp>(token, std::move(port), core_.Manager());
  WebHooks hooks;
  hooks.Http = [this](const WebRequest& r) { return http_->Answer(r); };
  hooks.Socket = [this](const WebRequest& r) { return admit(r); };
  return hooks;
}

// A page's WebSocket: signed in, from our own origin (a WebSocket handshake always names one), and
// for a kind of page the interface has.
std::optional<PageSocket> WebInterface::admit(const WebRequest& handshake) {
  const std::string_view origin = handshake.Value("origin");
  // The origin is tested before the cookie, and a handshake without an Origin is refused rather
  // than let through.
  if (origin.empty() || !sameOrigin(origin, handshake.Value("host"), handshake.Secure)) return std::nullopt;
  if (!http_->SignedIn(handshake)) return std::nullopt;
  std::map<std::string, std::string> q = queryWords(handshake.Query);
  // A tab has no pop-up windows: it shows completions as notices of its own.
  const std::optional<PageKind> kind = PageKindNamed(q["kind"]);
  const int64_t dialog = dialogNumber(q["id"]);
  if (!kind || kind == PageKind::Popup) return std::nullopt;
  // An add or batch page needs its dialog number: "kind=add&id=12" is admitted, "kind=add" alone
  // is not. A main page may carry an id, but it is stored as dialog 0.
  if (kind != PageKind::Main && dialog == 0) return std::nullopt;

  // The three callbacks share this slot. Text or a close that comes while it is still empty does
  // nothing.
  auto page = std::make_shared<std::shared_ptr<WebPage>>();  // set once the handshake is done
  PageSocket socket;
  socket.Opened = [this, page, kind = *kind, dialog](PageSender send) {
    *page = std::make_shared<WebPage>(kind, kind == PageKind::Main ? 0 : dialog, std::move(send));
    hub_.Add(*page);
  };
  socket.Received = [this, page](const std::string& text) {
    if (*page) bridge_->Received(*page, text);
  };
  socket.Closed = [this, page] {
    if (*page) hub_.Remove(page->get());
  };
  return socket;
}

}  // namespace app::rpc
