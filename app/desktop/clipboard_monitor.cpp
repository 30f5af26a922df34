// The clipboard monitor and the application's clipboard helpers. The monitor follows the
// clipboard's owner changes once a second and reads the text only after a change; what the
// program copies itself (`copyText`) is ignored once, so copying a link from a page never opens a
// dialog for it.
#include "app/desktop/clipboard_monitor.h"

#include <chrono>

#include "app/desktop/app.h"
#include "app/desktop/background.h"
#include "app/download_links.h"
#include "base/log.h"
#include "base/text.h"
#include "engine/headers.h"
#include "engine/url.h"
#include "win/clipboard.h"
#include "win/ui.h"

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr auto ClipboardReadLimit = 1500ms;
constexpr auto MonitorInterval = 1s;

// One web link and nothing else: no white space anywhere.
bool oneWebLink(std::string_view s) {
  return s.find_first_of(" \t\n\r\f\v") == std::string_view::npos && engine::IsWebLink(s);
}

}  // namespace

std::optional<std::string> clipboardText() {
  std::optional<std::string> text = onBackground<std::string>(ClipboardReadLimit, win::ClipboardText);
  if (!text) base::logf("clipboard: the program that copied the text did not answer");
  return text;
}

std::string App::clipboardURL() {
  std::string copied = clipboardText().value_or("");
  std::string_view text = base::TrimSpace(copied);
  return oneWebLink(text) ? std::string(text) : "";
}

void App::copyText(const std::string& text) {
  win::Call([this, &text] { clipIgnore_ = text; });
  win::Background([text] { win::SetClipboardText(text); });
}

bool App::isDownloadLink(const std::string& text) const {
  return app::isDownloadLink(text, settings_.S().Browser.CaptureExts);
}

bool App::isLinkList(const std::string& text) const { return app::isLinkList(text, settings_.S().Browser.CaptureExts); }

void App::watchClipboard() {
  clipSeq_ = win::ClipboardSequence();
  clipLast_ = clipboardText().value_or("");
  std::stop_token stop = stopToken();
  while (engine::sleepCtx(stop, MonitorInterval) && !isQuitting()) {
    if (!settings_.S().ClipboardMonitor) continue;
    uint64_t seq = win::ClipboardSequence();
    if (seq == clipSeq_) continue;
    clipSeq_ = seq;
    std::optional<std::string> text = clipboardText();
    if (!text || *text == clipLast_) continue;
    clipLast_ = *text;
    win::Post([this, copied = std::move(*text)] { onCopied(copied); });
  }
}

void App::onCopied(const std::string& text) {
  if (text == clipIgnore_) {
    clipIgnore_.clear();
  } else if (isDownloadLink(text)) {
    AddPayload p;
    p.URL = std::string(base::TrimSpace(text));
    p.Source = "clipboard";
    openAddDialog(std::move(p));
  } else if (isLinkList(text)) {
    openLinks(text);
  }
}

}  // namespace app
