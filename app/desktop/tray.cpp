// The application's side of the tray icon, the launcher progress and keeping the system awake.
#include <chrono>

#include "app/desktop/app.h"
#include "app/desktop/tray_menu.h"
#include "app/i18n.h"
#include "win/launcher.h"
#include "win/pickers.h"
#include "win/power.h"
#include "win/tray.h"
#include "win/ui.h"

namespace app {

namespace {

using namespace std::chrono_literals;

constexpr auto tipInterval = 1500ms;  // the tooltip changes at most this often

}  // namespace

std::string App::language() const { return settings_.S().Language; }

void App::showTray() {
  win::TrayShow(tr::T(language(), "tray.idle"));
  buildTray();
}

void App::buildTray() {
  app::Settings s = settings_.S();
  TrayActions a;
  a.Show = [this] { showMain(); };
  a.Add = [this] {
    spawn([this] {
      std::string url = clipboardURL();
      win::Post([this, url] { openAddDialog(AddPayload{.URL = url, .Source = "user"}); });
    });
  };
  a.StartQueue = [this] { spawn([this] { manager_->StartQueue(); }); };
  a.StopQueue = [this] { spawn([this] { manager_->StopQueue(); }); };
  a.ToggleLimiter = [this] {
    spawn([this] { settings_.UpdateSettings({{"speedLimitEnabled", !settings_.S().SpeedLimitEnabled}}); });
  };
  a.Exit = [this] { quitSoon(); };
  win::SetTrayMenu(trayMenu(s.Language, s.SpeedLimitEnabled, a), s.Language != "en");
  // The desktop's dialogs the program opens follow its language (rebuilt with the menu).
  win::SetDialogLook(s.Language, settings_.Theme() == "dark");
}

void App::onTick(const engine::TickEvent& tick) {
  double progress = tickProgress(tick);
  bool active = tick.Active > 0;
  std::string tip = trayTip(language(), tick.Active, tick.Speed);
  win::Post([this, progress, active, tip = std::move(tip)] {
    auto now = std::chrono::steady_clock::now();
    if (now - lastTray_ > tipInterval) {
      lastTray_ = now;
      win::TraySetTip(tip);
    }
    win::SetProgress(mainWindow().get(), progress);
    if (active != awake_) {
      awake_ = active;
      win::KeepAwake(active);
    }
    if (active) {
      prepareSparePopup();
      keepSparePopup();
    }
  });
}

}  // namespace app
