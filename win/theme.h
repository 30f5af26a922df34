// The desktop's light or dark preference: the portal setting org.freedesktop.appearance
// color-scheme (0 no preference, 1 dark, 2 light) read from org.freedesktop.portal.Desktop, and,
// without a portal answer, the GTK theme's name (a name ending in "-dark", or the
// prefer-dark-theme setting, counts as dark). Changes raise `OnThemeChange` (ui.h).
//
// Threads: `SystemPrefersLight` may be called from any thread (it reads a cached value);
// `WatchTheme` runs on the UI thread after `Init`.
#pragma once

namespace win {

// True when the desktop prefers light windows; no preference and no answer count as dark, the
// way the rest of the program defaults.
bool SystemPrefersLight();

// Reads the preference now and follows its changes until the process ends.
void WatchTheme();

}  // namespace win
