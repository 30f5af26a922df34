/*
 * Carries out for browser tabs what channel handlers ask of their page host, mostly by sending
 * events to pages. Opening a dialog stores its payload under a new id and then announces the id;
 * the dialog's page fetches the payload by that id until it is forgotten, closed or pushed out by
 * newer ones. Requests with no browser form get a fixed answer. The lock covers only the stored
 * dialogs and is released before anything is sent.
 */
#include "app/rpc/web_forms.h"

#include <filesystem>

#include "app/bridge/envelope.h"
#include "app/channels/channels.h"
#include "base/text.h"

namespace app::rpc {

using nlohmann::ordered_json;

namespace {

void sendEvent(const std::shared_ptr<WebPage>& page, const std::string& name, const ordered_json& value) {
  // A caller without a page has nobody to tell, so the event is dropped.
  if (!page) return;
  if (std::optional<std::string> text = eventText(name, value)) page->Send("F:" + *text);
}

ordered_json unavailable() { return ordered_json{{"error", "unavailable"}}; }

bool isRegularFile(const std::string& path) {
  std::error_code ec;
  // The error_code overload answers false for a missing or unreadable path instead of throwing.
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// `WebHttp::Answer` cuts "/files/" off and decodes the rest to get the id back, so the two must
// change together.
std::string fileAddress(const std::string& id) { return "/files/" + base::PercentEncode(id); }

// Ids only grow and the map is sorted by them, so its first entry is the oldest. With ids 1 to 64
// kept, the next dialog drops 1 and is stored as 65.
int64_t WebForms::keep(Payload payload) {
  std::lock_guard lock(mu_);
  while (dialogs_.size() >= MaxOpenDialogs) dialogs_.erase(dialogs_.begin());
  const int64_t id = ++seq_;
  dialogs_.emplace(id, std::move(payload));
  return id;
}

// Tells the page that asked to open the dialog's layer; without a page (a page-less caller), every
// main page is told.
void WebForms::open(const Caller& from, const std::string& kind, int64_t id) {
  const ordered_json value{{"kind", kind}, {"id", id}, {"lang", core_.Settings().S().Language}, {"theme", core_.Settings().Theme()}};
  if (from.Page) {
    sendEvent(from.Page, "web:open", value);
  } else if (std::optional<std::string> text = eventText("web:open", value)) {
    pages_.SendToMain("F:" + *text);
  }
}

void WebForms::OpenAddDialog(const Caller& from, AddPayload p) {
  // Defaults are filled in before the payload is stored, so the dialog's page reads them when it
  // asks.
  if (p.Kind.empty()) p.Kind = "file";
  if (p.Source.empty()) p.Source = "user";
  if (p.Size == 0) p.Size = -1;
  // `keep` finishes before `open` sends the id, so the payload is already there when the dialog's
  // page asks for it.
  open(from, "add", keep(std::move(p)));
}

void WebForms::OpenBatchDialog(const Caller& from, BatchPayload p) { open(from, "batch", keep(std::move(p))); }

// Gives a copy and leaves the entry in place, so a page may ask again. An id that belongs to a
// batch dialog answers as if it were unknown.
std::optional<AddPayload> WebForms::AddDialog(int64_t id) {
  std::lock_guard lock(mu_);
  auto it = dialogs_.find(id);
  if (it == dialogs_.end() || !std::holds_alternative<AddPayload>(it->second)) return std::nullopt;
  return std::get<AddPayload>(it->second);
}

std::optional<BatchPayload> WebForms::BatchDialog(int64_t id) {
  std::lock_guard lock(mu_);
  auto it = dialogs_.find(id);
  if (it == dialogs_.end() || !std::holds_alternative<BatchPayload>(it->second)) return std::nullopt;
  return std::get<BatchPayload>(it->second);
}

void WebForms::Forget(int64_t id) {
  std::lock_guard lock(mu_);
  dialogs_.erase(id);
}

void WebForms::CloseDialog(int64_t id) {
  // Forgets the payload first; the id is still good for finding the dialog's page.
  Forget(id);
  if (std::optional<std::string> text = eventText("web:close", nullptr)) pages_.SendToDialog(id, "F:" + *text);
}

void WebForms::ShowDownload(const std::string& id) {
  if (std::optional<std::string> text = eventText("ui:select", id)) pages_.SendToMain("F:" + *text);
}

Reply WebForms::OpenDownload(const Caller& from, const std::string& id) {
  std::optional<engine::View> v = core_.Manager().View(id);
  // Checks the file on disk as well as the status, since a completed download may have been moved
  // or deleted since.
  if (!v || v->Status != engine::StatusCompleted || !isRegularFile(downloadPath(core_.Manager(), id))) {
    return ordered_json{{"error", "missing"}};
  }
  sendEvent(from.Page, "web:download", ordered_json{{"href", fileAddress(id)}, {"name", v->Filename}});
  return ordered_json{{"ok", true}};
}

Reply WebForms::OpenDownloadFolder(const Caller&, const std::string&) { return unavailable(); }

Reply WebForms::OpenDownloadWith(const Caller&, const std::string&) { return unavailable(); }

std::optional<std::string> WebForms::PickFolder(const Caller&, const std::string&) { return std::nullopt; }

std::optional<std::string> WebForms::PickLinkFile(const Caller&) { return std::nullopt; }

std::optional<std::string> WebForms::PickPath(const Caller&, const PathPick&) { return std::nullopt; }

std::string WebForms::ClipboardText() { return ""; }

std::string WebForms::ClipboardURL() { return ""; }

void WebForms::CopyText(const Caller& from, const std::string& text) {
  sendEvent(from.Page, "web:copy", ordered_json{{"text", text}});
}

}  // namespace app::rpc
