// The tray icon's menu and tooltip, in the user's language.
//
// Threads: pure functions; the actions they hold are the application's (each starts its own task
// where it waits for the download manager).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/view.h"
#include "win/tray.h"

namespace app {

struct TrayActions {
  std::function<void()> Show, Add, StartQueue, StopQueue, ToggleLimiter, Exit;
};

// Show, Add, —, Start queue, Stop all, Speed limiter (checked while on), —, Exit.
std::vector<win::TrayItem> trayMenu(const std::string& lang, bool limiterOn, const TrayActions& actions);

// "tray.idle" with nothing active, else "tray.active" with the count and the total speed.
std::string trayTip(const std::string& lang, int active, int64_t speed);

// The launcher's progress for a tick: -1 (none) when nothing is active, 2 (busy, size unknown)
// when the downloads of known size add up to less than a byte, else received / size over them.
double tickProgress(const engine::TickEvent& tick);

}  // namespace app
