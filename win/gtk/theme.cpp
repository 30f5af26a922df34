// The light/dark preference from the desktop portal, else from the GTK theme.
#include "win/theme.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstring>
#include <string>

#include "base/log.h"
#include "win/gtk/bus.h"
#include "win/ui.h"

namespace win {

namespace {

// Keeps one light-or-dark flag in step with the desktop. WatchTheme seeds it from the GTK theme,
// subscribes to changes and asks the portal; the portal's replies and signals store a scheme in
// Watch, and GTK's notifications report theme changes. These paths meet in update, which combines
// both sources and calls OnThemeChange only when the result differs. Watch stays on the UI thread,
// while the flag is atomic.
constexpr const char* portal = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsIface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* colorScheme = "color-scheme";

std::atomic<bool> prefersLight{false};

struct Watch {  // UI thread only
  bool started = false;
  int portalScheme = 0;  // 0 no preference (or no portal), 1 dark, 2 light
};

Watch& watch() {
  static Watch w;
  return w;
}

// Dark wins if either the prefer-dark setting is on or the theme's name ends in "dark", in any
// case: "Adwaita-dark" is dark, "Adwaita" is light. Without GTK settings the answer is dark.
bool gtkThemeIsLight() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return false;
  gchar* name = nullptr;
  gboolean preferDark = FALSE;
  g_object_get(s, "gtk-theme-name", &name, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  auto endsWith = [&theme](const char* tail) {
    // The length test comes first, since a name shorter than the tail would put the pointer before
    // the string's start.
    size_t n = std::strlen(tail);
    return theme.size() >= n && g_ascii_strcasecmp(theme.c_str() + theme.size() - n, tail) == 0;
  };
  return !preferDark && !endsWith("-dark") && !endsWith("dark");
}

// Works the preference out again and raises the hook when it changed.
void update() {
  int scheme = watch().portalScheme;
  // An explicit portal choice outranks the GTK theme: 2 is light and 1 is dark whatever the
  // theme's name; only 0 looks at the theme.
  bool light = scheme == 2 || (scheme == 0 && gtkThemeIsLight());
  if (prefersLight.exchange(light) == light) return;
  base::tracef("theme: the desktop now prefers %s", light ? "light" : "dark");
  if (OnThemeChange) OnThemeChange();
}

// A color-scheme value, possibly wrapped in variants (Read wraps it twice).
int schemeOf(GVariant* v) {
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  int scheme = 0;
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) scheme = static_cast<int>(g_variant_get_uint32(v));
  if (v) g_variant_unref(v);
  return scheme >= 0 && scheme <= 2 ? scheme : 0;
}

void settingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                    gpointer) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The two strings are borrowed from params, but value is a new reference: schemeOf consumes it
  // in one branch, and the other has to release it.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (std::strcmp(ns, appearance) == 0 && std::strcmp(key, colorScheme) == 0) {
    auto guard = nested();
    watch().portalScheme = schemeOf(value);
    update();
  } else if (value) {
    g_variant_unref(value);
  }
}

// Handles the reply to both ReadOne and Read; data is 1 for the former. The second request passes
// 0, so a portal that knows neither method is not asked again and again.
void readReplied(GObject* source, GAsyncResult* result, gpointer data) {
  bool readOne = GPOINTER_TO_INT(data) != 0;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    bool unknownMethod = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    std::string message = bus::take(error);
    if (readOne && unknownMethod) {
      // Portals before version 2 only have Read.
      g_dbus_connection_call(G_DBUS_CONNECTION(source), portal, portalPath, settingsIface, "Read",
                             g_variant_new("(ss)", appearance, colorScheme), G_VARIANT_TYPE("(v)"),
                             G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, readReplied, GINT_TO_POINTER(0));
    } else {
      base::tracef("theme: no portal answer (%s); following the GTK theme", message.c_str());
    }
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  auto guard = nested();
  // Read's extra variant layer needs no case of its own here, because schemeOf unwraps as many as
  // there are.
  watch().portalScheme = schemeOf(value);
  update();
}

void gtkThemeChanged(GObject*, GParamSpec*, gpointer) {
  auto guard = nested();
  update();
}

}  // namespace

// Reads only the atomic flag, so it needs neither the UI thread nor a call to the desktop.
bool SystemPrefersLight() { return prefersLight.load(); }

// Works once; later calls return at once, so handlers are not connected twice.
void WatchTheme() {
  Watch& w = watch();
  if (w.started) return;
  w.started = true;
  // Stored directly and not through update, so the starting value does not raise OnThemeChange.
  prefersLight.store(gtkThemeIsLight());
  if (GtkSettings* s = gtk_settings_get_default()) {
    g_signal_connect(s, "notify::gtk-theme-name", G_CALLBACK(gtkThemeChanged), nullptr);
    g_signal_connect(s, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(gtkThemeChanged), nullptr);
  }
  GDBusConnection* c = bus::session().Value;
  if (!c) return;
  // Subscribed before the current value is requested, so a change made in between is not missed.
  // If there is no session bus, the GTK theme alone decides.
  g_dbus_connection_signal_subscribe(c, portal, settingsIface, "SettingChanged", portalPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, settingChanged, nullptr, nullptr);
  g_dbus_connection_call(c, portal, portalPath, settingsIface, "ReadOne", g_variant_new("(ss)", appearance, colorScheme),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, readReplied,
                         GINT_TO_POINTER(1));
  g_object_unref(c);
}

}  // namespace win
