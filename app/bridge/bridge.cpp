/*
 * Carries JSON text between pages and native handlers. A page's message enters at `onMessage`, is
 * parsed, and is either carried out at once as window control or handed to a task that calls the
 * handler and answers through `reply`. Replies and events end in a function posted to the UI
 * thread, because `windows_`, `main_` and the web views are used there. `running_` counts handler
 * tasks from before they start until they end, which lets the destructor wait for them.
 */
#include "app/bridge/bridge.h"

#include <cctype>
#include <cmath>
#include <exception>

#include "app/bridge/envelope.h"
#include "app/bridge/serve.h"
#include "app/bridge/tasks.h"
#include "app/json_file.h"
#include "base/log.h"
#include "win/ui.h"
#include "win/webview.h"

namespace app {

using nlohmann::ordered_json;

namespace {

// Takes an unsigned char because `std::isalnum` is undefined for negative values, which a plain
// char gives for bytes above 127 where char is signed.
bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

// Form encoding of a query value: spaces as "+", everything else outside the unreserved set escaped.
std::string formEncode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // The high four bits pick the first digit and the low four the second: "/" is 0x2F, so "a
      // b/c" becomes "a+b%2Fc". UTF-8 text is escaped byte by byte.
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

win::Resource serveUI(const std::string& path) {
  // The second field is `Web`: false here, so the page script comes without the browser transport.
  PageFile file = servePage(path, PageShell{win::NativeRegions(), false});
  return win::Resource{file.Found, std::move(file.Body), std::move(file.ContentType)};
}

WindowColors windowColors(const std::string& theme, bool mainWindow) {
  // Any theme name other than "light" gets the dark colours, so an unexpected value still yields a
  // usable pair.
  if (theme == "light") return {mainWindow ? 0xF3F5FAu : 0xFFFFFFu, 0xD9DEE8u};
  return {mainWindow ? 0x0B0F17u : 0x0F141Fu, 0x252C3Bu};
}

// The map is kept by reference, so it must outlive the bridge; the hooks are the bridge's own.
Bridge::Bridge(const HandlerMap& handlers, BridgeHooks hooks) : handlers_(handlers), hooks_(std::move(hooks)) {}

Bridge::~Bridge() {
  // The wait is bounded at ten seconds so that a handler that doesn't return cannot hold up the
  // exit forever; running out of time is only logged.
  if (!running_.WaitFor(std::chrono::seconds(10))) base::logf("pages: requests still being answered at exit");
}

// Background and resizability are written over whatever `opts` held, since they follow from the
// theme and the kind; the other options pass through untouched.
std::shared_ptr<win::Window> Bridge::newWindow(PageKind kind, const std::vector<std::pair<std::string, std::string>>& query,
                                               std::function<void()> rebuild, win::Options opts) {
  std::string theme = hooks_.Theme ? hooks_.Theme() : "dark";
  WindowColors colors = windowColors(theme, kind == PageKind::Main);
  opts.Background = colors.Background;
  opts.Resizable = Info(kind).Resizable;
  std::shared_ptr<win::Window> w = win::NewWindow(opts);
  w->SetBorderColor(colors.Border);
  auto language = hooks_.Language;
  // Asks the hook on every call instead of storing the answer, so a later language change is seen.
  // With no hook, or any language but "en", the window is right to left.
  w->RightToLeft = [language] { return !language || language() != "en"; };

  std::string url = win::UIAddress("/renderer/" + std::string(Info(kind).File));
  // The first pair is joined with "?" and later ones with "&": {kind, a b} and {n, 2} give
  // "?kind=a+b&n=2".
  for (size_t i = 0; i < query.size(); ++i) {
    url += (i == 0 ? "?" : "&") + formEncode(query[i].first) + "=" + formEncode(query[i].second);
  }
  win::WebOptions web;
  web.URL = url;
  web.DataPath = hooks_.DataDir + "/webview";
  web.Debug = hooks_.Debug;
  web.Background = colors.Background;
  web.Args = {"--autoplay-policy=no-user-gesture-required"};
  if (hooks_.Debug) web.Args.push_back("--remote-debugging-port=9223");
  web.Resources = serveUI;
  // The callbacks below hold the window weakly, so they don't keep it alive, and they do nothing
  // to a window that has already gone.
  std::weak_ptr<win::Window> weak = w;
  web.OnMessage = [this, weak](const std::string& text) {
    if (auto from = weak.lock()) onMessage(from, text);
  };
  web.OnFail = [weak, rebuild = std::move(rebuild)] {
    // The failed window is destroyed before `rebuild` runs, so a replacement is not opened beside
    // it.
    if (auto gone = weak.lock()) gone->Destroy();
    if (rebuild) rebuild();
  };
  win::Attach(w, web);
  // Dropping destroyed windows on each opening keeps the list from growing over a long session.
  std::erase_if(windows_, [](const std::shared_ptr<win::Window>& p) { return p->Destroyed(); });
  windows_.push_back(w);
  return w;
}

// Tries the debug channel, then window control, then the handler map, so a handler registered
// under a window-control name would not be reached. Text that does not parse is dropped without an
// answer, as there is no reliable id to answer to.
void Bridge::onMessage(const std::shared_ptr<win::Window>& from, const std::string& text) {
  std::optional<InMsg> msg = parseInMsg(text);
  if (!msg) return;
  if (hooks_.Debug && msg->C == "dbg:nest") {
    if (hooks_.DebugNest) hooks_.DebugNest(from);
    return;
  }
  Args args(std::move(msg->A));
  if (windowControl(from, msg->C, args)) {
    // Window control has no result to give, so a request gets a bare {"r": id}, which still tells
    // the page that it is done.
    if (msg->I > 0) post(from, replyText(msg->I, nullptr, false, ""));
    return;
  }
  auto it = handlers_.find(msg->C);
  if (it == handlers_.end()) {
    if (msg->I > 0) post(from, replyText(msg->I, nullptr, false, "blocked channel " + msg->C));
    return;
  }
  // Counted before the task is handed over, so the destructor cannot see zero while a handler is
  // still waiting to start. `run` catches what the handler throws, so the matching `Done` is
  // reached.
  running_.Add();
  // The task owns copies of all it needs, since `msg` ends with this call. Holding `from` strongly
  // keeps the window object valid for the handler, even if the window is closed meanwhile.
  goTask([this, from, id = msg->I, channel = msg->C, handler = it->second, args = std::move(args)]() mutable {
    run(from, id, channel, handler, std::move(args));
    running_.Done();
  });
}

// Runs on a task thread. An exception must not leave it, as one that escapes a thread ends the
// process. The page gets a fixed "internal error" while the details go to the log.
void Bridge::run(const std::shared_ptr<win::Window>& from, int64_t id, const std::string& channel,
                 const Handler& handler, Args args) {
  Reply result;
  try {
    result = handler(Caller{from, nullptr}, args);
  } catch (const std::exception& e) {
    base::logf("handler %s panicked: %s", channel.c_str(), e.what());
    result = engine::NewError("internal error");
  } catch (...) {
    base::logf("handler %s panicked: unknown exception", channel.c_str());
    result = engine::NewError("internal error");
  }
  if (id != 0) reply(from, id, std::move(result));
}

bool Bridge::windowControl(const std::shared_ptr<win::Window>& w, const std::string& channel, const Args& args) {
  if (channel == "win:fit") {
    // Pages measure in fractions, so the height is rounded to the nearest whole number: 412.6
    // becomes 413. A missing argument reads as 0.
    w->FitHeight(static_cast<int>(std::lround(args.num(0))));
  } else if (channel == "win:drag") {
    w->StartDrag();
  } else if (channel == "win:resize") {
    w->StartResize(args.str(0));
  } else if (channel == "win:close") {
    if (!w->Destroyed()) w->Close();
  } else if (channel == "win:minimize") {
    w->Minimize();
  } else if (channel == "win:toggleMax") {
    w->ToggleMaximize();
  } else {
    return false;
  }
  return true;
}

// An error wins over a value. Otherwise, non-empty `Text` is wrapped as it stands, and an empty
// one means that `Value` has to be serialised.
void Bridge::reply(const std::shared_ptr<win::Window>& w, int64_t id, Reply result) {
  if (result.Err) {
    post(w, replyText(id, nullptr, false, result.Err.Text()));
  } else {
    post(w, result.Text.empty() ? replyText(id, result.Value, true, "") : replyWithText(id, std::move(result.Text)));
  }
}

// The queued send holds the window weakly and checks again when it runs, so a reply to a window
// that has gone by then is dropped.
void Bridge::post(const std::shared_ptr<win::Window>& w, std::string text) {
  std::weak_ptr<win::Window> weak = w;
  win::Post([weak, text = std::move(text)]() mutable {
    if (auto target = weak.lock(); target && target->WebView()) target->WebView()->Send(std::move(text));
  });
}

void Bridge::sendTo(const std::shared_ptr<win::Window>& w, const std::string& event, const ordered_json& value) {
  if (std::optional<std::string> text = eventText(event, value)) post(w, std::move(*text));
}

void Bridge::sendMain(const std::string& event, const ordered_json& value) {
  if (!hasMain()) return;
  if (std::optional<std::string> text = eventText(event, value)) sendMainText(std::move(*text));
}

void Bridge::sendMainText(std::string text) {
  if (!hasMain()) return;
  // `hasMain` above is just an early way out. The main window may change before this runs, so
  // `main_` itself is read here, on the UI thread.
  win::Post([this, text = std::move(text)]() mutable {
    if (main_ && main_->WebView()) main_->WebView()->Send(std::move(text));
  });
}

void Bridge::broadcast(const std::string& event, const ordered_json& value) {
  std::optional<std::string> text = eventText(event, value);
  if (!text) return;
  win::Post([this, text = std::move(*text)] {
    // `windows()` returns a copy, so a change to `windows_` during a send does not upset the loop.
    // The text is serialised once and not moved, because each window needs it.
    for (const auto& w : windows()) {
      if (w->WebView()) w->WebView()->Send(text);
    }
  });
}

// `hasMain_` mirrors `main_` because other threads may read the atomic flag but not the shared
// pointer.
void Bridge::setMain(std::shared_ptr<win::Window> w) {
  main_ = std::move(w);
  hasMain_.store(main_ != nullptr);
}

std::vector<std::shared_ptr<win::Window>> Bridge::windows() {
  std::erase_if(windows_, [](const std::shared_ptr<win::Window>& p) { return p->Destroyed(); });
  return windows_;
}

}  // namespace app
