// X11: Xlib's I/O error handler. Wayland: a GLib source on the compositor's socket, prepared and
// checked before GDK's own event source (a higher priority), so a hang-up is seen here first.
#include "win/gtk/display_lost.h"

// After our headers: Xlib defines `Status` as a macro.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include "base/log.h"
#include "win/ui.h"

namespace win::gtk {

namespace {

// The state is saved here and the process ends. It runs inside whatever call met the dead
// connection, perhaps during a quit already under way: nothing here may call the toolkit again,
// and the process ends without running its exit handlers (they would tear down windows on the
// dead connection).
[[noreturn]] void connectionLost(const char* what) noexcept {
  base::logf("%s went away; saving and quitting", what);
  if (OnDisplayLost) OnDisplayLost();
  _exit(0);
}

// Xlib ends the process when this returns.
int x11IOError(Display*) noexcept { connectionLost("the X display"); }

struct WaylandWatch {
  GSource source;
  GPollFD socket;
};

bool hungUp(int fd) {
  pollfd p{fd, 0, 0};  // a hang-up and an error are reported whatever is asked for
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

// Before each wait: a compositor that went while the program was busy. GDK's own preparation,
// which comes after this one, writes to the socket and ends the process when that fails.
gboolean waylandPrepare(GSource* s, gint* timeout) noexcept {
  *timeout = -1;
  auto* w = reinterpret_cast<WaylandWatch*>(s);
  if (hungUp(w->socket.fd)) connectionLost("the Wayland compositor");
  return FALSE;
}

// After each wait: a compositor that went during it. GDK's own check, which comes after this one,
// reads from the socket and aborts when that fails.
gboolean waylandCheck(GSource* s) noexcept {
  auto* w = reinterpret_cast<WaylandWatch*>(s);
  if (w->socket.revents & (G_IO_HUP | G_IO_ERR)) connectionLost("the Wayland compositor");
  return FALSE;
}

gboolean waylandDispatch(GSource*, GSourceFunc, gpointer) noexcept { return G_SOURCE_CONTINUE; }

GSourceFuncs waylandFuncs = {waylandPrepare, waylandCheck, waylandDispatch, nullptr, nullptr, nullptr};

void watchWayland(GdkDisplay* display) {
  wl_display* connection = gdk_wayland_display_get_wl_display(display);
  GSource* source = g_source_new(&waylandFuncs, sizeof(WaylandWatch));
  auto* w = reinterpret_cast<WaylandWatch*>(source);
  w->socket.fd = wl_display_get_fd(connection);
  w->socket.events = G_IO_HUP | G_IO_ERR;
  g_source_add_poll(source, &w->socket);
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_can_recurse(source, TRUE);  // dialogs and clipboard waits spin nested loops
  g_source_set_name(source, "fenwix Wayland connection");
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);  // the context keeps it for the life of the process
}

}  // namespace

void watchDisplayConnection() {
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_X11_DISPLAY(display)) {
    XSetIOErrorHandler(x11IOError);
  } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
    watchWayland(display);
  }
}

}  // namespace win::gtk
