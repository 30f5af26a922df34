// Desktop notifications over GDBus.
#include "win/notify.h"

#include <gio/gio.h>

#include "base/log.h"
#include "win/gtk/bus.h"
#include "win/icon.h"
#include "win/identity.h"
#include "win/ui.h"

namespace win {

namespace {

// Hands a notification to the session's notification service without waiting for the reply, which
// reaches a callback later through the main loop. Sending can fail at once, when there is no
// session bus, or in that callback; both paths share this flag, so one failure is logged and later
// ones stay quiet.
bool loggedFailure = false;  // UI thread only

void notified(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  std::string message = bus::take(error);
  if (!loggedFailure) base::logf("notify: no notification service: %s", message.c_str());
  loggedFailure = true;
}

// Servers that understand markup in the body would read "<" and "&" of a file name as markup.
std::string escaped(const std::string& text) {
  // GLib returns a newly allocated string, so it is copied and freed here.
  gchar* e = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = e;
  g_free(e);
  return out;
}

}  // namespace

void Notify(const std::string& title, const std::string& text) {
  base::Result<GDBusConnection*> reached = bus::session();
  GDBusConnection* c = reached.Value;
  if (!reached.Ok()) {
    if (!loggedFailure) base::logf("notify: no session bus: %s", reached.Err.Text().c_str());
    loggedFailure = true;
    return;
  }
  std::string icon = AppIconFile();
  // Without an icon file the application's ID is sent instead, as an icon name.
  if (icon.empty()) icon = AppID;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(AppID));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  const gchar* noActions[] = {nullptr};
  g_dbus_connection_call(c, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susss^as@a{sv}i)", "Fenwix", 0u, icon.c_str(),
                                       title.empty() ? "Fenwix" : title.c_str(), escaped(text).c_str(),
                                       noActions, g_variant_builder_end(&hints), -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, notified, nullptr);
  // The pending call holds its own reference to the connection, so this one can be dropped before
  // the reply arrives.
  g_object_unref(c);
}

}  // namespace win
