// The main window: its size and place on first start or from the saved bounds, closing to the
// tray, remembering its bounds (read from the window as it moves, so saving them asks the display
// nothing), showing it, and the theme's colours of every window.
#include <algorithm>
#include <optional>
#include <thread>

#include "app/desktop/app.h"
#include "app/i18n.h"
#include "base/log.h"
#include "win/pickers.h"
#include "win/tray.h"
#include "win/ui.h"
#include "win/window.h"

namespace app {

namespace {

// These minimums bound the window's resizing and also decide, in mainOptions, whether a first
// start opens maximised.
constexpr int MinWidth = 860, MinHeight = 540;
constexpr int DefaultWidth = 1100, DefaultHeight = 680;
// Saved when the window is maximised before a normal size was ever kept. Its 1180 by 720 passes
// the size test in mainOptions, so the next start opens maximised.
constexpr Bounds maximizedDefault{0, 0, 1180, 720, true};
constexpr auto boundsDelay = std::chrono::milliseconds(600);
constexpr auto settingsDelay = std::chrono::seconds(1);
constexpr auto showCheck = std::chrono::seconds(3);

// The main window's options: from the saved bounds when they are usable, otherwise a size that
// fits the work area under the pointer (maximised when the screen is small).
win::Options mainOptions(const std::optional<Bounds>& saved) {
  win::Options o;
  o.Title = AppName;
  o.MinWidth = MinWidth;
  o.MinHeight = MinHeight;
  o.Minimizable = true;
  // A saved size below 400 by 300 counts as none, and the window is sized from the work area
  // instead.
  if (saved && saved->Width >= 400 && saved->Height >= 300) {
    o.Width = saved->Width;
    o.Height = saved->Height;
    o.Maximized = saved->Maximized;
    // A corner no longer on a screen, say after a monitor was unplugged, drops only the position;
    // size and maximised state still apply.
    if (win::PointVisible(saved->X, saved->Y)) {
      o.HasPos = true;
      o.X = saved->X;
      o.Y = saved->Y;
    }
    return o;
  }
  win::Size work = win::CursorWorkArea();
  // A work area 1920 wide gives 1766, capped to 1100. One 900 wide gives 828, under the minimum of
  // 860, so the window opens maximised.
  o.Width = std::min(work.Width * 92 / 100, DefaultWidth);
  bool small = o.Width < MinWidth;
  if (!small) {
    o.Height = std::min(work.Height * 92 / 100, DefaultHeight);
    small = o.Height < MinHeight;
  }
  // Both sizes are set again because a width that was too small skips the height above.
  if (small) {
    o.Maximized = true;
    o.Width = std::min(work.Width, DefaultWidth);
    o.Height = std::min(work.Height, DefaultHeight);
  }
  return o;
}

}  // namespace

void App::createMain(bool hidden) {
  // The flag is set before createMain runs, so the replacement's own rebuild call does nothing and
  // a failing window cannot be rebuilt endlessly.
  auto rebuild = [this, hidden] {
    if (mainRebuilt_ || isQuitting()) return;
    mainRebuilt_ = true;
    createMain(hidden);
  };
  std::shared_ptr<win::Window> w =
      bridge_->newWindow(PageKind::Main, {}, rebuild, mainOptions(settings_.S().WindowBounds));
  bridge_->setMain(w);
  // The handlers below are stored in the window itself; capturing the shared pointer would make it
  // own itself and never be freed.
  std::weak_ptr<win::Window> weak = w;
  w->OnClose = [this, weak] {
    // Noted and kept at once, before the window hides, rather than after the timer's 600 ms.
    noteMainBounds();
    keepBounds();
    if (isQuitting()) return true;
    if (!settings_.S().CloseToTray) {
      quitSoon();  // the window stays until quitting destroys it
      return false;
    }
    if (auto self = weak.lock()) self->Hide();
    // showMain compares this with the time of its request, so a window the user closed again is
    // not reported as failing to show.
    mainHidden_ = std::chrono::steady_clock::now();
    bool hintShown = false;
    // The old value is read and the flag set in one change, so the balloon appears only for the
    // first close to the tray.
    settings_.Change(
        [&hintShown](app::Settings& s) {
          hintShown = s.TrayHintShown;
          s.TrayHintShown = true;
        },
        settingsDelay);
    if (!hintShown) win::TrayBalloon("", tr::T(language(), "tray.stillRunning"));
    return false;
  };
  w->OnBoundsChanged = [this] { noteMainBounds(); };
  w->OnDestroyed = [this, weak] {
    // Clears the main window only if it is still this one; a replacement already set stays.
    if (bridge_->main() == weak.lock()) bridge_->setMain(nullptr);
  };
  w->OnCoveredChanged = [this, weak](bool covered) {
    if (auto self = weak.lock()) bridge_->sendTo(self, "win:covered", covered);
  };
  w->OnMaximizedChanged = [this, weak](bool maximized) {
    if (auto self = weak.lock()) bridge_->sendTo(self, "win:maximized", maximized);
  };
  if (!hidden) w->Show();
}

void App::showMain() {
  base::tracef("show the main window");
  if (auto w = bridge_->main()) {
    w->Show();
    auto asked = std::chrono::steady_clock::now();
    std::weak_ptr<win::Window> weak = w;
    // The wait runs in its own task so the caller is not held for three seconds, and the check is
    // posted back before it touches the window.
    engine::Go([this, weak, asked] {
      std::this_thread::sleep_for(showCheck);
      win::Post([this, weak, asked] {
        auto self = weak.lock();
        if (!self || self != bridge_->main() || self->Visible() || mainHidden_ > asked || isQuitting()) return;
        base::logf("show: the main window is still hidden (%s)", self->Status().c_str());
      });
    });
    return;
  }
  if (win::InTop()) {
    createMain(false);
  } else {
    // Runs showMain again from the start, so a main window made in the meantime is shown instead
    // of a second one being created.
    win::OnTop([this] { showMain(); });
  }
}

// Gives nothing for a missing, destroyed or minimised window, so the bounds noted last are not
// overwritten. A maximised one gives only the flag, its size left at zero.
std::optional<Bounds> App::mainBoundsNow() const {
  std::shared_ptr<win::Window> w = bridge_->main();
  if (!w || w->Destroyed() || w->Minimized()) return std::nullopt;
  if (w->IsMaximized()) return Bounds{.Maximized = true};
  win::Rect r = w->Bounds();
  int dpi = w->DPI() > 0 ? w->DPI() : 96;
  // The position stays as the window reports it, while the size is brought to 96 DPI: 1650 wide at
  // 144 DPI is kept as 1100.
  return Bounds{r.Left, r.Top, r.Width() * 96 / dpi, r.Height() * 96 / dpi, false};
}

void App::noteMainBounds() {
  std::optional<Bounds> now = mainBoundsNow();
  if (!now) return;
  {
    std::lock_guard lock(mu_);
    unsavedBounds_ = now;
  }
  // Each move restarts the delay, so a drag is kept once, 600 ms after its last change.
  if (boundsT_) {
    boundsT_->Reset(boundsDelay);
  } else {
    boundsT_ = engine::AfterFunc(boundsDelay, [this] { keepBounds(); });
  }
}

void App::keepBounds() {
  std::optional<Bounds> b;
  {
    std::lock_guard lock(mu_);
    // Taking the value out means a timer firing after a close has already kept the bounds finds
    // nothing to do.
    b.swap(unsavedBounds_);
  }
  if (!b) return;
  base::tracef("main window bounds kept: %d,%d %dx%d%s", b->X, b->Y, b->Width, b->Height, b->Maximized ? " maximised" : "");
  // Maximised: the size to come back to stays the last one the window had before.
  if (b->Maximized) {
    settings_.Change(
        [](app::Settings& s) {
          if (s.WindowBounds) {
            s.WindowBounds->Maximized = true;
          } else {
            s.WindowBounds = maximizedDefault;
          }
        },
        settingsDelay);
    return;
  }
  settings_.Change([b = *b](app::Settings& s) { s.WindowBounds = b; }, settingsDelay);
}

void App::applyTheme() {
  std::string theme = settings_.Theme();
  win::SetDialogLook(language(), theme == "dark");
  for (const std::shared_ptr<win::Window>& w : bridge_->windows()) {
    WindowColors c = windowColors(theme, w == bridge_->main());
    w->SetBackground(c.Background);
    w->SetBorderColor(c.Border);
  }
}

void App::systemThemeChanged() {
  // A theme chosen by name does not follow the desktop, so its windows need no change.
  if (settings_.S().Theme != "system") return;
  applyTheme();
  bridge_->broadcast("settings:changed", settings_.PublicSettings());
}

}  // namespace app
