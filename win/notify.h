// Desktop notifications (org.freedesktop.Notifications on the session bus), shown with the
// program's icon (icon.h's file, else the installed icon's name) and attributed to the program's desktop entry so that the desktop groups them.
//
// Threads: UI thread. The call is asynchronous; a desktop without a notification service logs
// the failure once and shows nothing.
#pragma once

#include <string>

namespace win {

// Shows a notification; `title` may be empty (the program's name is used then).
void Notify(const std::string& title, const std::string& text);

}  // namespace win
