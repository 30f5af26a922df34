#include "win/gtk/bus.h"

#include <mutex>

namespace win::bus {

namespace {

std::mutex systemMu;  // leaf lock: guards systemBus
GDBusConnection* systemBus = nullptr;
std::mutex sessionMu;  // leaf lock: guards sessionBus
// GIO holds its shared connection weakly: without a reference of our own it would be closed
// whenever the last caller let go, dropping queued signals and subscriptions with it.
GDBusConnection* sessionBus = nullptr;

}  // namespace

std::string take(GError* error) {
  if (!error) return "";
  std::string message = error->message ? error->message : "unknown error";
  g_error_free(error);
  return message;
}

base::Result<GDBusConnection*> session() {
  std::lock_guard lock(sessionMu);
  if (!sessionBus) {
    GError* e = nullptr;
    sessionBus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    std::string message = take(e);
    if (!sessionBus) return base::NewError(message);
  }
  return G_DBUS_CONNECTION(g_object_ref(sessionBus));
}

base::Result<GDBusConnection*> system() {
  std::lock_guard lock(systemMu);
  if (systemBus && g_dbus_connection_is_closed(systemBus)) g_clear_object(&systemBus);
  if (!systemBus) {
    GError* e = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &e);
    if (address) {
      systemBus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &e);
      g_free(address);
    }
    if (!systemBus) return base::NewError(take(e));
    g_dbus_connection_set_exit_on_close(systemBus, FALSE);
  }
  return G_DBUS_CONNECTION(g_object_ref(systemBus));
}

}  // namespace win::bus
