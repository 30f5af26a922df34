/*
 * Turns the state of the downloads into what the tray and launcher show: menu entries, a tooltip
 * and a progress number. Nothing is kept between calls; the click actions are passed through from
 * the caller.
 */
#include "app/desktop/tray_menu.h"

#include "app/i18n.h"

namespace app {

std::vector<win::TrayItem> trayMenu(const std::string& lang, bool limiterOn, const TrayActions& a) {
  auto item = [&lang](const char* key, const std::function<void()>& click, bool checked = false) {
    return win::TrayItem{tr::T(lang, key), checked, false, click};
  };
  win::TrayItem separator{"", false, true, nullptr};
  return {item("tray.show", a.Show),
          item("tray.add", a.Add),
          separator,
          item("tray.startQueue", a.StartQueue),
          item("tray.stopQueue", a.StopQueue),
          item("tray.limiter", a.ToggleLimiter, limiterOn),
          separator,
          item("tray.exit", a.Exit)};
}

std::string trayTip(const std::string& lang, int active, int64_t speed) {
  if (active <= 0) return tr::T(lang, "tray.idle");
  return tr::T(lang, "tray.active", {"n", active, "speed", tr::speed(lang, speed)});
}

double tickProgress(const engine::TickEvent& tick) {
  if (tick.Active <= 0) return -1;
  int64_t size = 0, received = 0;
  for (const engine::View& v : tick.Updates) {
    // A download of unknown size is left out of both sums, as its bytes have no total to match: 30
    // of 100 plus 50 of unknown size gives 0.3, not 0.8.
    if (v.Size <= 0) continue;
    size += v.Size;
    received += v.Received;
  }
  if (size < 1) return 2;
  return static_cast<double>(received) / static_cast<double>(size);
}

}  // namespace app
