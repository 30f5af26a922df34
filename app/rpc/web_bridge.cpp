/*
 * Takes the text messages of a browser page, runs the handler each one names and sends the answer
 * back to that page. `Received` settles window messages, unknown channels and pages over their
 * limit on the calling thread; the rest run as tasks. Each task takes a place in `admit`, gives it
 * back in `finished`, and is counted in `running_` so that `Drain` can wait for it.
 */
#include "app/rpc/web_bridge.h"

#include <exception>

#include "app/bridge/envelope.h"
#include "app/bridge/tasks.h"
#include "base/log.h"

namespace app::rpc {

namespace {

// An id of 0 marks a message that expects no answer. An error wins over a text, and a text over a
// value.
void reply(const WebPage& page, int64_t id, const Reply& result) {
  if (id == 0) return;
  if (result.Err) {
    page.Send("F:" + replyText(id, nullptr, false, result.Err.Text()));
  } else if (!result.Text.empty()) {
    page.Send("F:" + replyWithText(id, result.Text));
  } else {
    page.Send("F:" + replyText(id, result.Value, true, ""));
  }
}

}  // namespace

WebBridge::WebBridge(const HandlerMap& handlers, std::function<void(int64_t)> dialogClosed)
    : handlers_(handlers), dialogClosed_(std::move(dialogClosed)) {}

WebBridge::~WebBridge() {
  if (!Drain()) base::logf("web pages: requests still being answered at exit");
}

bool WebBridge::Drain() { return running_.WaitFor(std::chrono::seconds(10)); }

void WebBridge::Received(const std::shared_ptr<WebPage>& page, const std::string& text) {
  std::optional<InMsg> msg = parseInMsg(text);
  if (!msg) return;
  if (msg->C.starts_with("win:")) {
    if (msg->C == "win:close" && page->Dialog() != 0 && dialogClosed_) dialogClosed_(page->Dialog());
    if (msg->I > 0) page->Send("F:" + replyText(msg->I, nullptr, false, ""));
    return;
  }
  auto it = handlers_.find(msg->C);
  if (it == handlers_.end()) {
    if (msg->I > 0) page->Send("F:" + replyText(msg->I, nullptr, false, "blocked channel " + msg->C));
    return;
  }
  if (!admit(page.get())) {
    if (msg->I > 0) page->Send("F:" + replyText(msg->I, nullptr, false, "busy"));
    return;
  }
  // Counted before the task starts, so `Drain` cannot find zero while one is about to run.
  running_.Add();
  goTask([this, page, id = msg->I, channel = msg->C, handler = it->second, args = Args(std::move(msg->A))] {
    Reply result;
    // An exception becomes an ordinary error reply, so the place and the count below are still
    // given back; its details go only to the log.
    try {
      result = handler(Caller{nullptr, page}, args);
    } catch (const std::exception& e) {
      base::logf("handler %s panicked: %s", channel.c_str(), e.what());
      result = engine::NewError("internal error");
    } catch (...) {
      base::logf("handler %s panicked: unknown exception", channel.c_str());
      result = engine::NewError("internal error");
    }
    reply(*page, id, result);
    finished(page.get());
    // Last, because a waiting destructor may go on after it and the task must no longer touch
    // `this`.
    running_.Done();
  });
}

bool WebBridge::admit(const WebPage* page) {
  std::lock_guard lock(mu_);
  int& n = inFlight_[page];
  if (n >= MaxInFlight) return false;
  ++n;
  return true;
}

void WebBridge::finished(const WebPage* page) {
  std::lock_guard lock(mu_);
  auto it = inFlight_.find(page);
  // Erased at zero, so the map keeps no pointer to a page without requests under way.
  if (it != inFlight_.end() && --it->second <= 0) inFlight_.erase(it);
}

}  // namespace app::rpc
