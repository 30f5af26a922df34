// The end of the display's connection, as the end of a desktop session brings it: the X server or
// the Wayland compositor goes away while the program runs. Either way `OnDisplayLost` saves what
// must be saved and the process ends with status 0, before the toolkit meets the dead connection
// (GDK ends the process itself on a broken Wayland connection, with no hook of its own).
//
// Which connection there is, is asked at run time (GDK_IS_X11_DISPLAY / GDK_IS_WAYLAND_DISPLAY):
// one build serves both kinds of session.
#pragma once

namespace win::gtk {

// Follows the default display's connection; called once by Init on the UI thread.
void watchDisplayConnection();

}  // namespace win::gtk
