// The tray icon as a StatusNotifierItem (org.kde.StatusNotifierItem) exported on the session bus
// with GDBus, registered with the panel's StatusNotifierWatcher; its menu is a DbusmenuServer
// (com.canonical.dbusmenu), which panels draw themselves.
//
// The item is not a menu (`ItemIsMenu` false): a panel reports a left click as `Activate`, which
// shows the main window (`OnTrayClick`), and opens the menu itself on a right click;
// `SecondaryActivate` (a middle click) runs the menu's first item. When the panel's watcher goes
// and comes back (the panel restarted) the item registers again.
#include "win/tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "base/log.h"
#include "win/gtk/bus.h"
#include "win/icon.h"
#include "win/identity.h"
#include "win/notify.h"
#include "win/ui.h"

namespace win {

namespace {

// Exports a tray item on the session bus and hands its clicks to the program. TrayShow registers
// the object and its menu, then claims a bus name and watches for the panel's watcher; once both
// the name and the watcher are there, registerWithWatcher announces the item. The panel then reads
// state through property and sends clicks through method or the menu's entries, which end in
// OnTrayClick or runItem. All of this shares one Tray, used on the UI thread, whose tip and menu
// items outlive TrayRemove.
constexpr const char* ItemPath = "/StatusNotifierItem";
constexpr const char* MenuPath = "/MenuBar";
constexpr const char* ItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* WatcherName = "org.kde.StatusNotifierWatcher";

// Has to agree with the code below: GDBus refuses members not declared here, each property needs
// its branch in property, and the type strings must match the variants built there.
constexpr const char* ItemXML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

struct Tray {  // UI thread only
  // Records that the program asked for an icon, not that a panel displays one; it stays true when
  // the export fails.
  bool shown = false;
  std::string tip;
  std::vector<TrayItem> items;
  bool rightToLeft = false;
  GDBusConnection* bus = nullptr;  // while shown
  guint object = 0;                // the item's registration on the bus
  guint name = 0;                  // the item's own bus name
  guint watcher = 0;               // watching the panel's watcher
  std::string busName;
  // This and watcherSeen are the two conditions for registering; they come true in either order.
  bool nameOwned = false;
  bool watcherSeen = false;
  DbusmenuServer* menu = nullptr;
  // Set by the watcher's first appearance or absence and kept from then on, so the missing-host
  // message is logged at most once, and not when a panel merely restarts.
  bool hostChecked = false;
};

Tray& tray() {
  static Tray t;
  return t;
}

// Parsed on first use and kept for the life of the process, so showing the icon again reuses it.
GDBusNodeInfo* itemInfo() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(ItemXML, nullptr);
  return info;
}

// ---- the icon

// The program icon at a few sizes as the protocol's pixmaps: width, height and ARGB32 in network
// byte order.
GVariant* iconPixmaps() {
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("a(iiay)"));
  for (int size : {22, 32, 48}) {
    std::string_view png = AppIcon(size);
    if (png.empty()) continue;
    GInputStream* in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GdkPixbuf* image = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
    g_object_unref(in);
    if (!image) continue;
    // Either branch yields a reference of its own, which is why both rgba and image are released
    // below. After this each pixel has four bytes, as the loop expects.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(image) ? GDK_PIXBUF(g_object_ref(image)) : gdk_pixbuf_add_alpha(image, FALSE, 0, 0, 0);
    int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba), stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    std::string argb;
    argb.reserve(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Rows are stride bytes apart, which can be more than the width times 4. The bytes are
        // stored as R, G, B, A and sent as A, R, G, B: opaque red goes from 255, 0, 0, 255 to 255,
        // 255, 0, 0.
        const guchar* p = pixels + y * stride + x * 4;
        argb += static_cast<char>(p[3]);
        argb += static_cast<char>(p[0]);
        argb += static_cast<char>(p[1]);
        argb += static_cast<char>(p[2]);
      }
    }
    g_object_unref(rgba);
    g_object_unref(image);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    // The "@" passes the finished byte array as it is, and the builder takes its floating
    // reference.
    g_variant_builder_add(&all, "(ii@ay)", w, h, bytes);
  }
  return g_variant_builder_end(&all);
}

// ---- the item's properties and methods

GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
  Tray& t = tray();
  std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(AppID);
  if (n == "Title") return g_variant_new_string(t.tip.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return g_variant_new_string(AppID);
  if (n == "IconPixmap") return iconPixmaps();
  if (n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
  if (n == "ToolTip") {
    // The tooltip carries no pixmaps of its own: the empty array is typed explicitly, as an empty
    // one has no element to take its type from. The tip is the tooltip's title and the body stays
    // empty.
    return g_variant_new("(s@a(iiay)ss)", AppID, g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), t.tip.c_str(), "");
  }
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(MenuPath);
  return nullptr;
}

// Position indexes the current items, separators included. The panel may still show an older menu,
// so an index past the end, say 5 with three items left, is ignored.
void runItem(size_t position) {
  const std::vector<TrayItem>& items = tray().items;
  if (position >= items.size()) return;
  std::function<void()> click = items[position].OnClick;  // the click may replace the menu
  if (click) click();
}

void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*,
            GDBusMethodInvocation* call, gpointer) {
  std::string_view n = name;
  // Answered before the handler runs, so the panel does not wait while a click opens a window or a
  // modal dialog. ContextMenu and Scroll get this empty reply and nothing more.
  g_dbus_method_invocation_return_value(call, nullptr);
  auto guard = nested();
  if (n == "Activate") {
    base::tracef("tray: activated");
    if (OnTrayClick) OnTrayClick();
  } else if (n == "SecondaryActivate") {
    const std::vector<TrayItem>& items = tray().items;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].Separator) {
        runItem(i);
        // Stops right after the click, because the handler may have replaced the items that this
        // loop refers to.
        break;
      }
    }
  }
}

// The setter is null because the XML declares each property as read-only.
const GDBusInterfaceVTable vtable = {method, property, nullptr, {}};

// Does nothing unless the item is exported, so callers need not check. The null destination
// broadcasts the signal to whoever listens.
void emit(const char* signal, GVariant* args = nullptr) {
  Tray& t = tray();
  if (!t.bus || !t.object) return;
  g_dbus_connection_emit_signal(t.bus, nullptr, ItemPath, ItemInterface, signal, args, nullptr);
}

// ---- the menu

void itemActivated(DbusmenuMenuitem*, guint, gpointer data) {
  auto guard = nested();
  runItem(static_cast<size_t>(GPOINTER_TO_SIZE(data)));
}

// Builds a whole new tree from the items and swaps it in as the root. Before the icon is shown
// there is no server, so the items simply wait for TrayShow to call this again.
void applyMenu() {
  Tray& t = tray();
  if (!t.menu) return;
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (size_t i = 0; i < t.items.size(); ++i) {
    const TrayItem& item = t.items[i];
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    if (item.Separator) {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.Label.c_str());
      // Only checked items get a toggle mark; unchecked ones look like ordinary entries.
      if (item.Checked) {
        dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(entry, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE, DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED);
      }
      // The entry carries its index in items, counting separators: in Show, separator, Quit, the
      // last has index 2, which is what runItem looks up.
      g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(itemActivated), GSIZE_TO_POINTER(i));
    }
    dbusmenu_menuitem_child_append(root, entry);
    // The parent holds its own reference after the append, so the local one is dropped; the same
    // goes for the root and the server.
    g_object_unref(entry);
  }
  dbusmenu_server_set_root(t.menu, root);
  g_object_unref(root);
  dbusmenu_server_set_text_direction(t.menu, t.rightToLeft ? DBUSMENU_TEXT_DIRECTION_RTL : DBUSMENU_TEXT_DIRECTION_LTR);
}

// ---- registering with the panel

void registered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  if (error) base::logf("tray: the panel did not take the icon: %s", bus::take(error).c_str());
}

// Called from both nameAcquired and watcherAppeared; whichever comes second passes the test. After
// a panel restart the name is still owned, so the watcher's return is enough to register again.
void registerWithWatcher() {
  Tray& t = tray();
  if (!t.bus || !t.nameOwned || !t.watcherSeen) return;
  g_dbus_connection_call(t.bus, WatcherName, "/StatusNotifierWatcher", WatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", t.busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         registered, nullptr);
}

void nameAcquired(GDBusConnection*, const gchar*, gpointer) {
  tray().nameOwned = true;
  registerWithWatcher();
}

void watcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
  Tray& t = tray();
  t.watcherSeen = true;
  t.hostChecked = true;
  registerWithWatcher();
}

// GDBus also calls this at the start of the watch if the name has no owner, which is how a desktop
// without a tray host is noticed.
void watcherVanished(GDBusConnection*, const gchar*, gpointer) {
  Tray& t = tray();
  t.watcherSeen = false;
  if (t.hostChecked) return;
  t.hostChecked = true;
  base::logf("tray: no StatusNotifierItem host on the session bus; the program runs without a tray icon");
}

// The object is unregistered while the connection is still referenced, since that call needs it.
// Clearing the ids and pointers makes a second call harmless and lets TrayShow start afresh.
void unexport() {
  Tray& t = tray();
  if (t.watcher) g_bus_unwatch_name(t.watcher);
  if (t.name) g_bus_unown_name(t.name);
  if (t.object) g_dbus_connection_unregister_object(t.bus, t.object);
  g_clear_object(&t.menu);
  g_clear_object(&t.bus);
  t.watcher = t.name = t.object = 0;
  t.nameOwned = t.watcherSeen = false;
}

}  // namespace

void TrayShow(const std::string& tip) {
  Tray& t = tray();
  t.tip = tip;
  // Set before the bus is tried, so balloons still go out as notifications when the icon cannot be
  // exported.
  t.shown = true;
  if (t.bus) return;
  base::Result<GDBusConnection*> reached = bus::session();
  t.bus = reached.Value;
  if (!reached.Ok()) {
    base::logf("tray: no session bus (%s); the program runs without a tray icon", reached.Err.Text().c_str());
    return;
  }
  GError* failure = nullptr;
  t.object = g_dbus_connection_register_object(t.bus, ItemPath, itemInfo()->interfaces[0], &vtable, nullptr, nullptr, &failure);
  if (!t.object) {
    base::logf("tray: cannot export the icon: %s", bus::take(failure).c_str());
    // With the connection cleared, a later TrayShow tries the export again instead of returning
    // early.
    g_clear_object(&t.bus);
    return;
  }
  // The menu is exported before the bus name is requested, so it is already there when the panel
  // learns of the item and follows its Menu path.
  t.menu = dbusmenu_server_new(MenuPath);
  applyMenu();
  static int serial = 0;
  // The process id separates running programs and the serial separates successive shows in one:
  // process 4242 uses a name ending in -4242-1, then -4242-2.
  t.busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  t.name = g_bus_own_name_on_connection(t.bus, t.busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nameAcquired, nullptr,
                                        nullptr, nullptr);
  t.watcher = g_bus_watch_name_on_connection(t.bus, WatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, watcherAppeared,
                                             watcherVanished, nullptr, nullptr);
}

void TraySetTip(const std::string& tip) {
  Tray& t = tray();
  if (!t.shown || tip == t.tip) return;
  // Stored before the signals, which carry no text: the panel reads the properties again and must
  // find the new tip. Two signals are sent because the tip serves as both title and tooltip.
  t.tip = tip;
  emit("NewTitle");
  emit("NewToolTip");
}

void TrayBalloon(const std::string& title, const std::string& text) {
  if (!tray().shown) return;
  Notify(title, text);
}

// Keeps the tip and the menu items, so a later TrayShow brings back the same menu without another
// SetTrayMenu.
void TrayRemove() {
  Tray& t = tray();
  if (!t.shown) return;
  t.shown = false;
  unexport();
}

// May be called before TrayShow or from within a menu click; runItem has copied the running
// handler, so replacing the items does not destroy it.
void SetTrayMenu(std::vector<TrayItem> items, bool rightToLeft) {
  Tray& t = tray();
  t.items = std::move(items);
  t.rightToLeft = rightToLeft;
  applyMenu();
}

bool TrayShown() { return tray().shown; }
std::string TrayTip() { return tray().tip; }
// A reference to the live list, so its elements are valid only until the next SetTrayMenu.
const std::vector<TrayItem>& TrayMenu() { return tray().items; }
bool TrayRightToLeft() { return tray().rightToLeft; }

}  // namespace win
