// Refreshing an expired link from the browser (app/browser_refresh.h): the waits the pages start
// and stop, each ended by a timer after its hour; the captures the extension hands over while a
// wait runs, one of which may become a waiting download's new link; and the check, after a
// CHANGED failure, that the link still serves a file of the download's size.
//
// The main page hears "dl:browserRefresh" with {id, waiting, until, sameSize} whenever one of
// these changes for a download, and reads them all with "app:state".
#include <utility>

#include "app/desktop/app.h"
#include "base/log.h"
#include "engine/names.h"
#include "win/ui.h"

namespace app {

using nlohmann::ordered_json;

namespace {

// How long the server of a link may take to tell its size.
constexpr engine::Duration SizeProbeLimit = engine::seconds(15);

}  // namespace

ordered_json App::browserRefreshState() const {
  ordered_json waiting = ordered_json::array();
  for (const RefreshWait& w : refresh_.Waits(engine::UnixMillis())) waiting.push_back({{"id", w.ID}, {"until", w.Until}});
  return {{"waiting", waiting}, {"sameSize", refresh_.SameSizeIDs()}};
}

void App::sendRefreshState(const std::string& id) {
  int64_t until = 0;
  for (const RefreshWait& w : refresh_.Waits(engine::UnixMillis())) {
    if (w.ID == id) until = w.Until;
  }
  toMain("dl:browserRefresh", ordered_json{{"id", id}, {"waiting", until > 0}, {"until", until}, {"sameSize", refresh_.SameSize(id)}});
}

void App::stopRefreshTimer(const std::string& id) {
  engine::TimerPtr timer;
  {
    std::lock_guard lock(refreshMu_);
    auto it = refreshTimers_.find(id);
    if (it == refreshTimers_.end()) return;
    timer = std::move(it->second);
    refreshTimers_.erase(it);
  }
  timer->Stop();
}

bool App::waitForBrowser(const std::string& id) {
  std::optional<engine::View> v = manager_->View(id);
  if (!v || isQuitting() || !refresh_.Wait(*v, engine::UnixMillis())) return false;
  stopRefreshTimer(id);
  // Held while it tells the page, so that the application, going, waits for it or stops it.
  engine::TimerPtr timer = engine::AfterFunc(engine::milliseconds(BrowserRefreshWaitMs), [this, id] {
    std::lock_guard lock(refreshMu_);
    if (refreshClosed_) return;
    refreshTimers_.erase(id);
    for (const std::string& ended : refresh_.Expire(engine::UnixMillis())) sendRefreshState(ended);
  });
  {
    std::lock_guard lock(refreshMu_);
    refreshTimers_[id] = std::move(timer);
  }
  base::tracef("browser refresh: waiting for %s (%s)", v->Filename.c_str(), id.c_str());
  sendRefreshState(id);
  return true;
}

void App::stopWaitingForBrowser(const std::string& id) {
  stopRefreshTimer(id);
  if (refresh_.Cancel(id)) sendRefreshState(id);
}

void App::forgetBrowserRefresh(const std::string& id) {
  if (!refresh_.Forget(id)) return;
  stopRefreshTimer(id);
  sendRefreshState(id);
}

void App::onCaptured(AddPayload p) {
  if (!refresh_.Waiting(engine::UnixMillis())) {
    win::Post([this, p = std::move(p)]() mutable { openAddDialog(std::move(p)); });
    return;
  }
  spawn([this, p = std::move(p)]() mutable {
    if (refreshFromCapture(p)) return;
    win::Post([this, p = std::move(p)]() mutable { openAddDialog(std::move(p)); });
  });
}

bool App::refreshFromCapture(const AddPayload& p) {
  std::string name = p.Filename.empty() ? engine::DecideFilename("", p.URL, "", p.Mime) : p.Filename;
  int64_t size = p.Size;
  if (size <= 0 || p.Filename.empty()) {
    // The browser did not say (a click that Firefox's page script took over): the server does.
    if (!p.Filename.empty() && !refresh_.WantsName(name, engine::UnixMillis())) return false;
    engine::Result<engine::ProbeInfo> probed = probe(p, SizeProbeLimit);
    if (probed.Err) return false;
    size = probed.Value.Size;
    if (p.Filename.empty() && !probed.Value.Filename.empty()) name = probed.Value.Filename;
  }
  std::optional<RefreshWait> w = refresh_.Match(name, size, engine::UnixMillis());
  if (!w) return false;
  stopRefreshTimer(w->ID);
  std::optional<engine::Record> rec = manager_->Get(w->ID);
  if (!rec) return false;
  base::tracef("browser refresh: %s has a new link", w->ID.c_str());
  const engine::ReqHeaders headers{p.Referrer, p.UserAgent.empty() ? rec->Headers.UserAgent : p.UserAgent};
  manager_->SetRequestHeaders(w->ID, headers, p.Cookies);
  // The new link resumes the download from its saved ranges once the answer to the first range
  // request shows the same version of the file.
  manager_->RefreshURL(w->ID, p.URL);
  manager_->StartImmediately(w->ID);
  sendRefreshState(w->ID);
  sendMain("toast", ordered_json{{"key", "toast.refreshed"}, {"vars", {{"name", rec->Filename}}}});
  return true;
}

void App::onFailed(const engine::View& v) {
  if (v.Error != "CHANGED" || v.Type != engine::TypeHTTP || v.Size <= 0) {
    showPopup("failed", v);
    return;
  }
  // The pop-up waits for the answer, so that it offers the refresh when the link serves the
  // same size still.
  spawn([this, v] {
    if (std::optional<engine::Record> rec = manager_->Get(v.ID)) {
      AddPayload link{.URL = rec->URL, .Referrer = rec->Headers.Referrer, .Cookies = rec->Cookies, .UserAgent = rec->Headers.UserAgent};
      engine::Result<engine::ProbeInfo> probed = probe(link, SizeProbeLimit);
      if (!probed.Err && probed.Value.Size == v.Size) {
        refresh_.NoteSameSize(v.ID);
        sendRefreshState(v.ID);
      }
    }
    showPopup("failed", v);
  });
}

}  // namespace app
