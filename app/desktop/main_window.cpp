// The main window: its size and place on first start or from the saved bounds, and showing it.
#include <algorithm>

#include "app/desktop/app.h"
#include "win/ui.h"
#include "win/window.h"

namespace app {

namespace {

constexpr int MinWidth = 860, MinHeight = 540;
constexpr int DefaultWidth = 1100, DefaultHeight = 680;

// The main window's options: from the saved bounds when they are usable, otherwise a size that
// fits the work area under the pointer (maximised when the screen is small).
win::Options mainOptions(const std::optional<Bounds>& saved) {
  win::Options o;
  o.Title = AppName;
  o.MinWidth = MinWidth;
  o.MinHeight = MinHeight;
  o.Resizable = true;
  o.Minimizable = true;
  if (saved && saved->Width >= 400 && saved->Height >= 300) {
    o.Width = saved->Width;
    o.Height = saved->Height;
    o.Maximized = saved->Maximized;
    if (win::PointVisible(saved->X, saved->Y)) {
      o.HasPos = true;
      o.X = saved->X;
      o.Y = saved->Y;
    }
    return o;
  }
  win::Size work = win::CursorWorkArea();
  o.Width = std::min(work.Width * 92 / 100, DefaultWidth);
  bool small = o.Width < MinWidth;
  if (!small) {
    o.Height = std::min(work.Height * 92 / 100, DefaultHeight);
    small = o.Height < MinHeight;
  }
  if (small) {
    o.Maximized = true;
    o.Width = std::min(work.Width, DefaultWidth);
    o.Height = std::min(work.Height, DefaultHeight);
  }
  return o;
}

}  // namespace

void App::createMain(bool hidden) {
  auto rebuild = [this, hidden] {
    if (mainRebuilt_ || isQuitting()) return;
    mainRebuilt_ = true;
    createMain(hidden);
  };
  std::shared_ptr<win::Window> w =
      bridge_->newWindow("main", "index.html", {}, rebuild, mainOptions(settings_.S().WindowBounds));
  bridge_->setMain(w);
  std::weak_ptr<win::Window> weak = w;
  w->OnClose = [this] {
    if (isQuitting()) return true;
    quitSoon();
    return false;
  };
  w->OnDestroyed = [this, weak] {
    if (bridge_->main() == weak.lock()) bridge_->setMain(nullptr);
  };
  w->OnMaximizedChanged = [this, weak](bool maximized) {
    if (auto self = weak.lock()) bridge_->sendTo(self, "win:maximized", maximized);
  };
  if (!hidden) w->Show();
}

void App::showMain() {
  win::tracef("show the main window");
  if (auto w = bridge_->main()) {
    w->Show();
    return;
  }
  if (win::InTop()) {
    createMain(false);
  } else {
    win::OnTop([this] { showMain(); });
  }
}

}  // namespace app
