// Completion pop-ups: small always-on-top windows stacked in the bottom corner of the primary
// work area, the newest lowest, at most three at a time.
#include <algorithm>
#include <utility>

#include "app/desktop/app.h"
#include "base/log.h"
#include "win/ui.h"
#include "win/webview.h"
#include "win/window.h"

namespace app {

namespace {

constexpr int popupWidth = 380, popupHeight = 166;  // device-independent pixels
constexpr int cornerLeft = 396, cornerUp = 182;     // first placement from the work area's corner
constexpr int margin = 16, gap = 10;
constexpr size_t maxPopups = 3;

}  // namespace

void App::showPopup(const std::string& kind, const engine::View& v) {
  if (isQuitting()) return;
  base::tracef("pop-up %s for %s", kind.c_str(), v.ID.c_str());
  win::Post([this, kind, v] { openPopup(kind, v); });
}

void App::openPopup(const std::string& kind, const engine::View& v) {
  if (!win::InTop()) {
    win::OnTop([this, kind, v] { openPopup(kind, v); });
    return;
  }
  if (isQuitting() || !settings_.S().ShowCompletePopup) return;
  while (popups_.size() >= maxPopups) {
    Popup oldest = popups_.front();
    popups_.erase(popups_.begin());
    oldest.Win->Destroy();
  }
  const WindowColors colors = windowColors(settings_.Theme(), false);
  std::shared_ptr<win::Window> w = takeSparePopup();
  const bool spare = w != nullptr;
  int64_t id = spare ? spareID_ : nextID();
  if (!spare) {
    w = bridge_->newWindow(PageKind::Popup, dialogQuery(id), nullptr, popupOptions());
  }
  w->SetBorderColor(colors.Border);
  popups_.push_back({id, w, v, kind});
  w->OnDestroyed = [this, id] {
    std::erase_if(popups_, [id](const Popup& p) { return p.ID == id; });
    layoutPopups();
  };
  // A spare page waits for its contents, which come with this event rather than as the answer
  // to a request: the page can draw as the window appears.
  if (spare) bridge_->sendTo(w, "popup:show", popupContents(popups_.back()));
  layoutPopups();
  w->Show();
}

nlohmann::ordered_json App::popupContents(const Popup& p) const {
  // A failure whose link expired offers to wait for the browser (unless it waits already).
  const bool offered = p.Kind == "failed" && linkExpired(p.View, refresh_.SameSize(p.View.ID));
  return {{"view", p.View}, {"kind", p.Kind}, {"settings", settings_.PublicSettings()}, {"refreshable", offered}};
}

win::Options App::popupOptions() const {
  win::WorkAreaDPI primary = win::PrimaryWorkArea();
  win::Options o;
  o.Title = AppName;
  o.Width = popupWidth;
  o.Height = popupHeight;
  o.Topmost = true;
  o.Tool = true;
  o.HasPos = true;
  o.X = primary.Area.Right - win::geometry::scale(cornerLeft, primary.DPI);
  o.Y = primary.Area.Bottom - win::geometry::scale(cornerUp, primary.DPI);
  o.Background = windowColors(settings_.Theme(), false).Background;
  return o;
}

void App::prepareSparePopup() {
  if (sparePopup_ || isQuitting() || !settings_.S().ShowCompletePopup) return;
  spareID_ = nextID();
  // The first frame of the show is drawn before the page has its contents: the empty page is
  // in the theme it was made in.
  spareTheme_ = settings_.Theme();
  auto query = dialogQuery(spareID_);
  query.emplace_back("spare", "1");
  sparePopup_ = bridge_->newWindow(PageKind::Popup, query, nullptr, popupOptions());
  const int64_t id = spareID_;
  sparePopup_->OnDestroyed = [this, id] {
    if (spareID_ == id) sparePopup_.reset();
  };
}

void App::keepSparePopup() {
  if (!sparePopup_) return;
  if (spareT_) {
    spareT_->Reset(spareKept_);
    return;
  }
  spareT_ = engine::AfterFunc(spareKept_, [this] {
    win::Post([this] {
      // A tick with downloads would have pushed the timer on; this is the quiet after the last.
      if (awake_ || !sparePopup_) return;
      base::tracef("letting the spare pop-up go");
      std::exchange(sparePopup_, nullptr)->Destroy();
    });
  });
}

int64_t App::readySparePopup() const {
  bool ready = sparePopup_ && !sparePopup_->Destroyed() && sparePopup_->WebView() && sparePopup_->WebView()->Ready();
  return ready ? spareID_ : 0;
}

std::shared_ptr<win::Window> App::takeSparePopup() {
  if (!readySparePopup()) return nullptr;
  std::shared_ptr<win::Window> spare = std::exchange(sparePopup_, nullptr);
  if (spareTheme_ == settings_.Theme()) return spare;
  spare->Destroy();  // made in the other theme, which its hidden page has not heard of
  return nullptr;
}

void App::layoutPopups() {
  win::WorkAreaDPI primary = win::PrimaryWorkArea();
  int m = margin * primary.DPI / 96, g = gap * primary.DPI / 96;
  int right = primary.Area.Right - m;
  int bottom = primary.Area.Bottom - m;
  for (auto it = popups_.rbegin(); it != popups_.rend(); ++it) {
    win::Rect r = it->Win->Bounds();
    int width = r.Width(), height = r.Height();
    it->Win->SetBounds({right - width, bottom - height, right, bottom});
    bottom -= height + g;
  }
}

const Popup* App::popup(int64_t id) const {
  auto it = std::find_if(popups_.begin(), popups_.end(), [id](const Popup& p) { return p.ID == id; });
  return it == popups_.end() ? nullptr : &*it;
}

void App::closePopup(int64_t id) {
  if (const Popup* p = popup(id)) {
    std::shared_ptr<win::Window> w = p->Win;
    w->Destroy();
  }
}

}  // namespace app
