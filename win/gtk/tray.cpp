// The tray icon as a StatusNotifierItem through Ayatana AppIndicator; its menu is a GtkMenu that
// the library exports over D-Bus (com.canonical.dbusmenu), so panels draw it themselves.
#include "win/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/server.h>

#include "win/gtk/bus.h"
#include "win/icon.h"
#include "win/identity.h"
#include "win/notify.h"
#include "win/ui.h"

namespace win {

namespace {

// This record holds what the tray should show, and the indicator built from it exists only while
// the tray is shown. SetTrayMenu may come before TrayShow: the items are stored, and applyMenu
// puts them into the indicator once there is one. Each menu change builds a whole new GtkMenu,
// whose clicks come back through itemActivated as a position in items. TrayRemove drops the
// indicator but keeps the items, so the next TrayShow brings back the same menu.
struct Tray {  // UI thread only
  bool shown = false;
  std::string tip;
  std::vector<TrayItem> items;
  bool rightToLeft = false;
  AppIndicator* indicator = nullptr;  // while shown
  bool hostChecked = false;
};

Tray& tray() {
  static Tray t;
  return t;
}

void itemActivated(GtkMenuItem*, gpointer data) {
  auto guard = nested();
  auto position = static_cast<size_t>(GPOINTER_TO_SIZE(data));
  const std::vector<TrayItem>& items = tray().items;
  // The position was fixed when the menu was built, so it is checked against the present list:
  // position 4 with three items left is ignored.
  if (position >= items.size()) return;
  std::function<void()> click = items[position].OnClick;  // the click may replace the menu
  if (click) click();
}

// Returns a menu with a floating reference, which the indicator takes over in applyMenu.
GtkWidget* buildMenu() {
  Tray& t = tray();
  GtkWidget* menu = gtk_menu_new();
  GtkTextDirection dir = t.rightToLeft ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR;
  gtk_widget_set_direction(menu, dir);
  for (size_t i = 0; i < t.items.size(); ++i) {
    const TrayItem& item = t.items[i];
    GtkWidget* w;
    if (item.Separator) {
      w = gtk_separator_menu_item_new();
    } else if (item.Checked) {
      w = gtk_check_menu_item_new_with_label(item.Label.c_str());
      // Setting the mark emits "activate", so it must happen before the handler is connected
      // below; otherwise building the menu would run the item's click.
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), TRUE);
    } else {
      w = gtk_menu_item_new_with_label(item.Label.c_str());
    }
    gtk_widget_set_direction(w, dir);
    if (!item.Separator) {
      // The index counts separators as well, so in Open, separator, Quit the last item carries 2
      // and matches its place in items.
      g_signal_connect(w, "activate", G_CALLBACK(itemActivated), GSIZE_TO_POINTER(i));
    }
    // GTK widgets start hidden, and an item that is not shown would be left out of the menu.
    gtk_widget_show(w);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  return menu;
}

// Finds the item that a secondary click on the icon activates, or null when the menu is empty or
// has only separators. Freeing the list leaves the widgets alone, as the menu owns them.
GtkWidget* firstItem(GtkWidget* menu) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* first = nullptr;
  for (GList* c = children; c && !first; c = c->next) {
    if (!GTK_IS_SEPARATOR_MENU_ITEM(c->data)) first = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  return first;
}

void applyMenu() {
  Tray& t = tray();
  // Before TrayShow there is nothing to update; TrayShow calls this again once the indicator
  // exists.
  if (!t.indicator) return;
  // The target belongs to the menu that is about to go.
  app_indicator_set_secondary_activate_target(t.indicator, nullptr);
  GtkWidget* menu = buildMenu();
  // The indicator takes its own reference and drops the previous menu.
  app_indicator_set_menu(t.indicator, GTK_MENU(menu));
  if (GtkWidget* first = firstItem(menu)) app_indicator_set_secondary_activate_target(t.indicator, first);
  // Panels draw the menu themselves and take its direction from the exported menu, not from
  // the widgets.
  DbusmenuServer* server = nullptr;
  // Reading the property returns a new reference to the server, which is released below.
  g_object_get(t.indicator, "dbus-menu-server", &server, nullptr);
  if (server) {
    dbusmenu_server_set_text_direction(server, t.rightToLeft ? DBUSMENU_TEXT_DIRECTION_RTL : DBUSMENU_TEXT_DIRECTION_LTR);
    g_object_unref(server);
  }
}

void hostChecked(GObject* source, GAsyncResult* result, gpointer) {
  // The error is not asked for: a failed call leaves has at FALSE and is reported like a missing
  // host.
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  gboolean has = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
  }
  if (!has) Logf("tray: no StatusNotifierItem host on the session bus; the program runs without a tray icon");
}

// Logs once when no panel on the session bus hosts status icons.
void checkHost() {
  Tray& t = tray();
  if (t.hostChecked) return;
  // Set before the check itself, so hiding and showing the icon again neither repeats the call nor
  // the log line.
  t.hostChecked = true;
  GDBusConnection* c = bus::session();
  if (!c) {
    Logf("tray: no session bus; the program runs without a tray icon");
    return;
  }
  g_dbus_connection_call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, hostChecked, nullptr);
  g_object_unref(c);
}

}  // namespace

void TrayShow(const std::string& tip) {
  Tray& t = tray();
  t.tip = tip;
  t.shown = true;
  if (t.indicator) return;
  std::string icon = AppIconFile();
  if (icon.empty()) icon = AppID;
  t.indicator = app_indicator_new(AppID, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(t.indicator, tip.c_str());
  // The menu is set before the status turns active, because AppIndicator shows no icon without a
  // menu.
  applyMenu();
  app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_ACTIVE);
  checkHost();
}

void TraySetTip(const std::string& tip) {
  Tray& t = tray();
  // While hidden the new tip is not kept; TrayShow brings its own.
  if (!t.shown || tip == t.tip) return;
  t.tip = tip;
  if (t.indicator) app_indicator_set_title(t.indicator, tip.c_str());
}

void TrayBalloon(const std::string& title, const std::string& text) {
  if (!tray().shown) return;
  Notify(title, text);
}

void TrayRemove() {
  Tray& t = tray();
  if (!t.shown) return;
  t.shown = false;
  if (t.indicator) {
    app_indicator_set_status(t.indicator, APP_INDICATOR_STATUS_PASSIVE);
    // Clearing also sets the pointer to null, which is how applyMenu and TrayShow know that no
    // indicator exists.
    g_clear_object(&t.indicator);
  }
}

void SetTrayMenu(std::vector<TrayItem> items, bool rightToLeft) {
  Tray& t = tray();
  t.items = std::move(items);
  t.rightToLeft = rightToLeft;
  applyMenu();
}

bool TrayShown() { return tray().shown; }
std::string TrayTip() { return tray().tip; }
// This is a reference to the live list, so the next SetTrayMenu replaces its contents and makes
// references to single items invalid.
const std::vector<TrayItem>& TrayMenu() { return tray().items; }
bool TrayRightToLeft() { return tray().rightToLeft; }

}  // namespace win
