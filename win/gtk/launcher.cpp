// Launcher progress as the com.canonical.Unity.LauncherEntry "Update" signal.
#include "win/launcher.h"

#include <gio/gio.h>

#include <cmath>
#include <string>

#include "win/gtk/bus.h"
#include "win/identity.h"

namespace win {

namespace {

// Turns a progress fraction into a session bus signal for the desktop's launcher, remembering the
// last state asked for so that a repeat emits nothing. `sent` tells the first call from a repeat:
// without it, a first request to hide the bar would match these defaults and go unsent.
struct Shown {
  bool sent = false;
  bool visible = false;
  double progress = 0;
};

Shown& shown() {  // UI thread only
  static Shown s;
  return s;
}

void emitUpdate(bool visible, double progress) {
  GDBusConnection* c = bus::session().Value;
  if (!c) return;
  std::string uri = std::string("application://") + AppID + ".desktop";
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "progress-visible", g_variant_new_boolean(visible));
  g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(progress));
  g_dbus_connection_emit_signal(c, nullptr, "/app/fenwix/downloader/LauncherEntry", "com.canonical.Unity.LauncherEntry",
                                "Update", g_variant_new("(sa{sv})", uri.c_str(), &props), nullptr);
  g_object_unref(c);
}

}  // namespace

void SetLauncherProgress(double fraction) {
  bool visible = fraction >= 0 && fraction <= 1;
  // A fraction outside 0 to 1 hides the bar. Rounding down to thousandths thins out the signals:
  // 0.4567 and 0.4569 both become 0.456, so the second one is dropped by the comparison below.
  double progress = visible ? std::floor(fraction * 1000) / 1000 : 0;  // the bar's steps
  Shown& s = shown();
  if (s.sent && s.visible == visible && s.progress == progress) return;
  s.sent = true;
  s.visible = visible;
  s.progress = progress;
  emitUpdate(visible, progress);
}

void SetProgress(const Window* window, double fraction) {
  if (window) SetLauncherProgress(fraction);
}

}  // namespace win
