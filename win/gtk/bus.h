// Connections to the session and system buses for the shell's desktop services.
//
// The session bus is GIO's shared connection, kept for the process's life. The system bus connection is our own: made on first
// use from the address GIO reports for the system bus (DBUS_SYSTEM_BUS_ADDRESS when set), never
// ending the process when it closes, and made again on the next use after it closed.
//
// Threads: any. Returned references belong to the caller (g_object_unref).
#pragma once

#include <gio/gio.h>

#include <string>

#include "base/error.h"

namespace win::bus {

// A new reference to the bus, or an error when it cannot be reached.
base::Result<GDBusConnection*> session();
base::Result<GDBusConnection*> system();

// The message of a GError, freeing it; "" for none.
std::string take(GError* error);

}  // namespace win::bus
