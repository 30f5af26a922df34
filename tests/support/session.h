// The kind of desktop session a test runs in: X11 under scripts/with_display.sh, Wayland under
// scripts/with_wayland.sh (CTest's "wayland" label). A test that needs the X server's own tools
// (xdotool, xwininfo, ImageMagick's import, a second X server) skips itself in a Wayland session;
// one made for a compositor's protocols skips itself elsewhere.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testsrv {

inline bool waylandSession() { return std::getenv("WAYLAND_DISPLAY") && !std::getenv("DISPLAY"); }

// The Wayland compositor of the session: "weston" (scripts/with_wayland.sh), "sway"
// (scripts/with_sway.sh); "" in an X11 session.
inline std::string compositor() {
  const char* name = std::getenv("FENWIX_COMPOSITOR");
  return waylandSession() && name ? name : "";
}

}  // namespace testsrv

#define SKIP_IN_WAYLAND(why)                                        \
  do {                                                              \
    if (testsrv::waylandSession()) GTEST_SKIP() << "X11 only: " why; \
  } while (0)
