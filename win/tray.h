// The tray icon: a status icon with a tooltip, a menu and short notifications ("balloons").
//
// On this desktop the icon is a StatusNotifierItem (the panel's tray protocol) with its menu
// exported over D-Bus; balloons become desktop notifications (notify.h). When no panel hosts
// status icons the program runs on without one: that is logged once and nothing else changes.
//
// A left click on the icon (the protocol's activation) calls `OnTrayClick` (ui.h), which shows
// the main window; a right click opens the menu, which the panel draws; a middle click — the
// secondary activation — runs the menu's first item.
//
// Threads: UI thread only. The state below is the UI thread's.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace win {

struct TrayItem {
  std::string Label;
  bool Checked = false;
  bool Separator = false;
  std::function<void()> OnClick;  // may be empty
};

// Adds the icon with its tooltip.
void TrayShow(const std::string& tip);
// Changes the tooltip; nothing unless the icon is shown or when the tip is unchanged.
void TraySetTip(const std::string& tip);
// A short notification with the program's icon; nothing unless the icon is shown.
void TrayBalloon(const std::string& title, const std::string& text);
// Removes the icon; nothing unless it is shown.
void TrayRemove();

// The menu shown for the icon, replaced whole; an empty list shows no menu. Items run their
// `OnClick` on the UI thread when chosen. `rightToLeft` lays the menu out right to left.
void SetTrayMenu(std::vector<TrayItem> items, bool rightToLeft);

// For tests and diagnostics: whether the icon is shown, its tooltip, and the current menu.
bool TrayShown();
std::string TrayTip();
const std::vector<TrayItem>& TrayMenu();
bool TrayRightToLeft();

}  // namespace win
