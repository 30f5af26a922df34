// Keep-awake, suspend and power-off through logind.
#include "win/power.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "base/log.h"
#include "win/gtk/bus.h"
#include "win/process.h"
#include "win/ui.h"

namespace win {

namespace {

// Asks logind over the system bus to hold off sleep, to suspend or to power off. KeepAwake records
// the wish and sends an asynchronous Inhibit call; inhibitReplied then keeps the returned
// descriptor, whose being open is the lock itself, until release closes it. Suspend and PowerOff
// go through runPower, which prefers an installed hook to systemPowerAction. The inhibitor state
// belongs to the UI thread, while the hook is shared under a mutex.
constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* login1Path = "/org/freedesktop/login1";
constexpr const char* login1Manager = "org.freedesktop.login1.Manager";
// Five seconds. The Inhibit call waits in the background, but callLogind is synchronous and can
// block its caller that long.
constexpr int callTimeoutMs = 5000;

std::mutex hookMu;  // leaf lock: guards hook
PowerHook hook;

// UI thread only.
struct Inhibitor {
  bool want = false;
  int fd = -1;
  unsigned generation = 0;  // raised by every KeepAwake; a reply for an older one is dropped
  // Set by the first failure and not cleared, so repeated KeepAwake calls don't fill the log.
  bool loggedFailure = false;
};

Inhibitor& inhibitor() {
  static Inhibitor i;
  return i;
}

void release() {
  Inhibitor& in = inhibitor();
  if (in.fd >= 0) {
    ::close(in.fd);
    in.fd = -1;
    base::tracef("keep awake: inhibitor released");
  }
}

void inhibitReplied(GObject* source, GAsyncResult* result, gpointer data) {
  auto generation = static_cast<unsigned>(GPOINTER_TO_UINT(data));
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, &error);
  Inhibitor& in = inhibitor();
  int fd = -1;
  if (reply) {
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    // The list gives out a duplicate of the descriptor, so it stays open after the list is
    // released and has to be closed separately.
    if (fds) fd = g_unix_fd_list_get(fds, index, nullptr);
    g_variant_unref(reply);
  }
  if (fds) g_object_unref(fds);
  if (!reply) {
    std::string message = bus::take(error);
    if (!in.loggedFailure) base::logf("keep awake: logind refused the inhibitor: %s", message.c_str());
    in.loggedFailure = true;
    return;
  }
  // The wish may have changed while the call was under way. After KeepAwake(true),
  // KeepAwake(false), the reply carries generation 1 while the current one is 2, so its descriptor
  // is closed at once; keeping it would block sleep with nobody wanting it.
  if (generation != in.generation || !in.want || in.fd >= 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  in.fd = fd;
  base::tracef("keep awake: inhibitor held (fd %d)", fd);
}

void requestInhibitor() {
  base::Result<GDBusConnection*> reached = bus::system();
  GDBusConnection* c = reached.Value;
  Inhibitor& in = inhibitor();
  if (!reached.Ok()) {
    if (!in.loggedFailure) base::logf("keep awake: no system bus: %s", reached.Err.Text().c_str());
    in.loggedFailure = true;
    return;
  }
  // The generation is sent along as it stands now, for inhibitReplied to compare. The "block" mode
  // holds sleep and idle off for as long as the descriptor is open.
  g_dbus_connection_call_with_unix_fd_list(
      c, login1, login1Path, login1Manager, "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", "Fenwix", "Downloads are running", "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, nullptr, inhibitReplied,
      GUINT_TO_POINTER(in.generation));
  // The pending call holds its own reference to the connection.
  g_object_unref(c);
}

// A logind method that takes the "interactive" flag.
std::string callLogind(const char* method) {
  base::Result<GDBusConnection*> reached = bus::system();
  if (!reached.Ok()) return "no system bus: " + reached.Err.Text();
  GDBusConnection* c = reached.Value;
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(c, login1, login1Path, login1Manager, method,
                                                g_variant_new("(b)", FALSE), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &e);
  g_object_unref(c);
  if (reply) {
    g_variant_unref(reply);
    return "";
  }
  return bus::take(e);
}

// The machine's own system bus is in use: nothing redirects it.
bool ownSystemBus() {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return address == nullptr || address[0] == '\0';
}

std::string runPower(PowerAction action) {
  PowerHook h;
  {
    std::lock_guard lock(hookMu);
    // Copied under the lock and called outside it, so a hook may itself call SetPowerHook without
    // a deadlock.
    h = hook;
  }
  return h ? h(action) : systemPowerAction(action);
}

}  // namespace

std::string systemPowerAction(PowerAction action) {
  const char* method = action == PowerAction::Suspend ? "Suspend" : "PowerOff";
  std::string error = callLogind(method);
  if (error.empty()) return "";
  base::logf("power: logind %s failed: %s", method, error.c_str());
  // With the bus address redirected, a failure stays a failure: systemctl could otherwise suspend
  // or power off the real machine.
  if (!ownSystemBus()) return error;
  return RunHidden("/usr/bin/systemctl", {action == PowerAction::Suspend ? "suspend" : "poweroff"});
}

void SetPowerHook(PowerHook h) {
  std::lock_guard lock(hookMu);
  hook = std::move(h);
}

std::string Suspend() { return runPower(PowerAction::Suspend); }
std::string PowerOff() { return runPower(PowerAction::PowerOff); }

// Each call makes earlier requests stale. Turning it on twice before a reply sends two requests,
// and only the second one's descriptor is kept; when one is already held, no request is sent.
void KeepAwake(bool on) {
  Inhibitor& in = inhibitor();
  ++in.generation;
  in.want = on;
  if (!on) {
    release();
    return;
  }
  if (in.fd < 0) requestInhibitor();
}

// True once a reply has delivered the descriptor, so it can still be false just after
// KeepAwake(true).
bool KeptAwake() { return inhibitor().fd >= 0; }

}  // namespace win
