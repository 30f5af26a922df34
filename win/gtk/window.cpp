// Frameless windows on GTK: undecorated toplevels moved and resized by the window manager's own
// loops (`gtk_window_begin_move_drag` / `begin_resize_drag`), so snapping and the desktop's rules
// still apply. GTK works in its own pixels; the interface speaks physical pixels, so every
// position and size crosses `scale()` on the way in and out.
//
// Under Wayland a client can neither place its windows nor learn where they are: the compositor
// places them. A window there keeps the position it was given (from the options or the last
// `SetBounds`) and reports it back from `Bounds`, so a saved place survives a Wayland session
// unchanged while the size follows the window. A tool window given a position (a pop-up) is a
// layer-shell surface where the compositor offers the protocol, its position turned into margins
// from the nearest corner of the screen; elsewhere the compositor chooses its place.
#include "win/gtk/frame_window.h"
#include "base/log.h"
#include "win/gtk/ui_owned.h"
#include "win/ui.h"
#include "win/webview.h"

// After our headers: Xlib defines `Status` as a macro.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <map>

namespace win {

namespace {

// A snapshot of one monitor in GTK pixels; `scaled(area, scale)` turns its work area into physical
// pixels. A null `monitor` leaves the default area and a scale of 1.
struct Monitor {
  GdkMonitor* monitor = nullptr;
  Rect area;  // work area, GTK pixels
  int scale = 1;
};

Rect toRect(const GdkRectangle& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

Rect scaled(const Rect& r, int by) { return {r.Left * by, r.Top * by, r.Right * by, r.Bottom * by}; }

// Integer division drops the remainder, and each edge is divided separately: at scale 2, edges 101
// and 200 become 50 and 100, a width of 50 although the physical width was 99. The factor is
// raised to at least 1, so a zero scale cannot divide by zero.
Rect unscaled(const Rect& r, int by) {
  by = std::max(by, 1);
  return {r.Left / by, r.Top / by, r.Right / by, r.Bottom / by};
}

Monitor describe(GdkMonitor* m) {
  Monitor out;
  out.monitor = m;
  if (!m) return out;
  GdkRectangle area;
  gdk_monitor_get_workarea(m, &area);
  out.area = toRect(area);
  out.scale = std::max(gdk_monitor_get_scale_factor(m), 1);
  return out;
}

// The pointer of the default seat; nullptr when the display has no seat or the seat no pointer
// (a headless compositor has neither).
GdkDevice* pointerDevice() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// Whether windows can be placed and positions on the screen read (the pointer's too): X11, not
// Wayland, where they are the compositor's own.
bool positionsKnown() { return !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()); }

void pointerPosition(int* x, int* y) {
  *x = *y = 0;
  GdkDevice* pointer = pointerDevice();
  if (pointer && positionsKnown()) gdk_device_get_position(pointer, nullptr, x, y);
}

Monitor monitorUnderPointer() {
  GdkDisplay* display = gdk_display_get_default();
  int x, y;
  pointerPosition(&x, &y);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  // A pointer that falls on no monitor still needs a place for the window, so the first monitor
  // stands in.
  if (!m) m = gdk_display_get_monitor(display, 0);
  return describe(m);
}

// GDK may name no primary monitor, so the first one is the fallback. The result can still be null
// when no monitor exists, which `describe` accepts.
GdkMonitor* primaryMonitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  return m ? m : gdk_display_get_monitor(display, 0);
}

// Splits 0xRRGGBB into cairo's 0 to 1 range: 0xFF8000 gives red 1.0, green about 0.5 and blue 0.
void setRGB(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

const std::map<std::string, GdkWindowEdge>& edges() {
  static const std::map<std::string, GdkWindowEdge> m = {
      {"n", GDK_WINDOW_EDGE_NORTH},      {"s", GDK_WINDOW_EDGE_SOUTH},      {"w", GDK_WINDOW_EDGE_WEST},
      {"e", GDK_WINDOW_EDGE_EAST},       {"nw", GDK_WINDOW_EDGE_NORTH_WEST}, {"ne", GDK_WINDOW_EDGE_NORTH_EAST},
      {"sw", GDK_WINDOW_EDGE_SOUTH_WEST}, {"se", GDK_WINDOW_EDGE_SOUTH_EAST},
  };
  return m;
}

}  // namespace

namespace gtk {

FrameWindow::FrameWindow(const Options& opts) : Window(opts), background_(opts.Background) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref(window_);  // ours until the destructor, also after it is destroyed
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_window_set_title(w, opts.Title.c_str());
  gtk_window_set_decorated(w, FALSE);
  GdkScreen* screen = gtk_widget_get_screen(window_);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(window_, rgba);
  }
  gtk_widget_set_app_paintable(window_, TRUE);
  if (opts.Topmost) gtk_window_set_keep_above(w, TRUE);
  if (opts.Tool) {
    gtk_window_set_skip_taskbar_hint(w, TRUE);
    gtk_window_set_skip_pager_hint(w, TRUE);
    gtk_window_set_focus_on_map(w, FALSE);
  }
  gtk_window_set_resizable(w, opts.Resizable ? TRUE : FALSE);
  if (opts.Tool && opts.HasPos && gtk_layer_is_supported()) makeLayerSurface();

  // Size and place on the monitor under the pointer, in its DPI.
  Monitor m = monitorUnderPointer();
  int dpi = 96 * m.scale;
  int width = geometry::scale(opts.Width, dpi), height = geometry::scale(opts.Height, dpi);
  Rect placed = opts.HasPos ? Rect{opts.X, opts.Y, opts.X + width, opts.Y + height}
                            : geometry::centred(scaled(m.area, m.scale), width, height);
  Rect logical = unscaled(placed, m.scale);
  place(logical);
  applySize(logical.Width(), logical.Height());
  if (opts.MinWidth > 0) {
    GdkGeometry hints{};
    hints.min_width = geometry::scale(opts.MinWidth, dpi) / m.scale;
    hints.min_height = geometry::scale(opts.MinHeight, dpi) / m.scale;
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(onState), this);
  gtk_widget_add_events(window_, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window_, "visibility-notify-event", G_CALLBACK(onVisibility), this);
  g_signal_connect(window_, "draw", G_CALLBACK(onDraw), this);
  updateFrame();
}

// When the window is still alive, its handlers are disconnected before it is destroyed, so
// `OnDestroyed` does not run on this path. The reference taken in the constructor is dropped in
// either case, as it keeps `window_` a valid pointer even after GTK has destroyed the widget.
FrameWindow::~FrameWindow() {
  if (!destroyed_) {
    destroyed_ = true;  // no callbacks into a half-destroyed object
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  g_object_unref(window_);
}

int FrameWindow::scale() const { return std::max(gtk_widget_get_scale_factor(window_), 1); }

// A surface of the compositor's top layer, above normal windows, that takes the keyboard only
// when clicked; never an exclusive zone, so panels keep their room and the pop-up keeps clear
// of them.
void FrameWindow::makeLayerSurface() {
  GtkWindow* w = GTK_WINDOW(window_);
  gtk_layer_init_for_window(w);
  gtk_layer_set_namespace(w, "fenwix-popup");
  gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_TOP);
  gtk_layer_set_keyboard_mode(w, gtk_layer_get_protocol_version() >= 4 ? GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND
                                                                       : GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
  layer_ = true;
  base::tracef("window %p is a layer surface", static_cast<void*>(window_));
}

// Places the window's top-left corner (GTK pixels): on X11 itself; on a layer surface as margins
// from the screen's nearest corner (on Wayland the work area is the whole monitor, and the
// compositor keeps a layer surface clear of panels by itself); elsewhere on Wayland only
// remembered, for `Bounds`.
void FrameWindow::place(const Rect& logical) {
  placed_ = logical;
  if (positionsKnown()) {
    gtk_window_move(GTK_WINDOW(window_), logical.Left, logical.Top);
    return;
  }
  if (!layer_) return;
  GtkWindow* w = GTK_WINDOW(window_);
  Rect screen = describe(primaryMonitor()).area;
  const bool right = screen.Right - logical.Right < logical.Left - screen.Left;
  const bool bottom = screen.Bottom - logical.Bottom < logical.Top - screen.Top;
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_LEFT, !right);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_RIGHT, right);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_TOP, !bottom);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM, bottom);
  gtk_layer_set_margin(w, right ? GTK_LAYER_SHELL_EDGE_RIGHT : GTK_LAYER_SHELL_EDGE_LEFT,
                       std::max(right ? screen.Right - logical.Right : logical.Left - screen.Left, 0));
  gtk_layer_set_margin(w, bottom ? GTK_LAYER_SHELL_EDGE_BOTTOM : GTK_LAYER_SHELL_EDGE_TOP,
                       std::max(bottom ? screen.Bottom - logical.Bottom : logical.Top - screen.Top, 0));
}

// Takes GTK pixels and raises both sides to at least 1, because GTK rejects a zero or negative
// size. The default size covers a resizable window that has not been shown yet, the resize one
// that has.
void FrameWindow::applySize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (opts_.Resizable) {
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
  } else {
    // A fixed-size window takes the size it requests.
    gtk_widget_set_size_request(window_, width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
  }
}

// Replaces the window's single child: the old view is destroyed, not handed back, so the caller
// must not use it afterwards. Null just empties the window.
void FrameWindow::setContent(GtkWidget* view) {
  if (content_) {
    // The window forgets the old view before it goes, so no stale focus is left behind.
    gtk_window_set_focus(GTK_WINDOW(window_), nullptr);
    gtk_window_set_default(GTK_WINDOW(window_), nullptr);
    gtk_widget_destroy(content_);
  }
  content_ = view;
  if (!view) return;
  gtk_container_add(GTK_CONTAINER(window_), view);
  gtk_widget_show(view);
  gtk_window_set_focus(GTK_WINDOW(window_), view);
}

void FrameWindow::Show() {
  if (destroyed_) return;
  if (Web* web = WebView(); web && !web->Loaded() && !web->Failed() && !web->Closed()) {
    pendingShow_ = true;
    return;
  }
  base::tracef("show window %p", static_cast<void*>(window_));
  GtkWindow* w = GTK_WINDOW(window_);
  if (opts_.Tool) {
    gtk_widget_show(window_);
  } else if (opts_.Maximized && !maximizedOnce_) {
    maximizedOnce_ = true;
    gtk_window_maximize(w);
    gtk_widget_show(window_);
  } else {
    if (!Visible()) keepOnScreen();
    if (minimized_) unminimize();
    gtk_widget_show(window_);
    Focus();
  }
  shownOnce_ = true;
  if (Web* web = WebView()) web->setVisible(true);
}

void FrameWindow::showIfPending() {
  if (!pendingShow_) return;
  // The flag is cleared before posting, so repeated calls queue one show. The show runs later from
  // the loop, and the weak pointer turns it into nothing if the window is gone by then.
  pendingShow_ = false;
  std::weak_ptr<Window> weak = weak_from_this();
  Post([weak] {
    if (auto w = weak.lock()) w->Show();
  });
}

void FrameWindow::Hide() {
  pendingShow_ = false;
  if (destroyed_) return;
  base::tracef("hide window %p", static_cast<void*>(window_));
  // GTK forgets a hidden window's position on some window managers; keep it for the next show.
  Rect keep = Bounds();
  gtk_widget_hide(window_);
  place(unscaled(keep, scale()));
  if (Web* web = WebView()) web->setVisible(false);
}

void FrameWindow::Focus() {
  if (destroyed_) return;
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  guint32 time = GDK_CURRENT_TIME;
  // On X11, window managers may refuse focus to a request with an old or missing timestamp, so a
  // current one is fetched from the server. Other backends get `GDK_CURRENT_TIME`.
  if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) time = gdk_x11_get_server_time(gdkWindow);
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
  if (WebView()) {
    std::weak_ptr<Window> weak = weak_from_this();
    // The page takes focus in a later turn of the loop, after the window has been presented. Both
    // the window and its page are checked again, as either may be gone by then.
    Post([weak] {
      if (auto w = weak.lock(); w && w->WebView()) w->WebView()->focus();
    });
  }
}

// Asks for a close without doing it inside the caller, so code running in one of the window's own
// callbacks does not lose the window beneath it. `handleClose` then lets `OnClose` decide.
void FrameWindow::Close() {
  if (destroyed_) return;
  std::weak_ptr<Window> weak = weak_from_this();
  Post([weak] {
    if (auto w = std::static_pointer_cast<FrameWindow>(weak.lock()); w && !w->destroyed_) w->handleClose();
  });
}

// `OnClose` can keep the window open by returning false; without a handler the window closes.
// `Destroy` skips this question.
void FrameWindow::handleClose() {
  if (OnClose && !OnClose()) return;
  Destroy();
}

void FrameWindow::Destroy() {
  if (destroyed_) return;
  // The page is closed while its widget still exists. Destroying the toplevel then emits
  // "destroy", and `onDestroy` sets `destroyed_` and tells the owner.
  if (Web* web = WebView()) web->close();
  gtk_widget_destroy(window_);
}

// Wayland tells a client nothing of minimising: there the window counts as minimised from this
// request until it has the focus again.
void FrameWindow::Minimize() {
  if (destroyed_) return;
  gtk_window_iconify(GTK_WINDOW(window_));
  if (!positionsKnown()) minimized_ = true;
}

// Wayland has no request to bring a minimised window back: it is unmapped and mapped again, which
// the compositor shows as a new window.
void FrameWindow::unminimize() {
  if (positionsKnown()) {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return;
  }
  minimized_ = false;
  gtk_widget_hide(window_);
}

void FrameWindow::ToggleMaximize() {
  if (destroyed_ || !opts_.Resizable) return;
  if (IsMaximized()) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
}

bool FrameWindow::IsMaximized() const { return !destroyed_ && maximized_; }
bool FrameWindow::Minimized() const { return !destroyed_ && minimized_; }
bool FrameWindow::Visible() const { return !destroyed_ && gtk_widget_get_visible(window_); }

int FrameWindow::DPI() const { return 96 * scale(); }

void FrameWindow::SetBorderColor(uint32_t rgb) {
  border_ = rgb;
  updateFrame();
}

void FrameWindow::SetBackground(uint32_t rgb) {
  background_ = rgb;
  if (!destroyed_) gtk_widget_queue_draw(window_);
  if (Web* web = WebView()) web->setBackground(rgb);
}

void FrameWindow::SetTitle(const std::string& title) {
  opts_.Title = title;
  if (!destroyed_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

Press FrameWindow::currentPress() const {
  // Window managers tie a drag to the button press that began it, so a recorded press under two
  // seconds old is used. Otherwise (button 0 means none was recorded) a left-button press at the
  // current pointer position is made up.
  if (press_.button != 0 && std::chrono::steady_clock::now() - press_.at < std::chrono::seconds(2)) return press_;
  Press p;
  p.button = 1;
  int x, y;
  pointerPosition(&x, &y);
  p.rootX = x;
  p.rootY = y;
  p.time = GDK_CURRENT_TIME;
  return p;
}

// Without a pointer (a seat-less compositor) there is nothing to drag with, and GDK's Wayland
// backend would dereference the missing device.
void FrameWindow::StartDrag() {
  if (destroyed_ || !Visible() || !pointerDevice()) return;
  Press p = currentPress();
  gtk_window_begin_move_drag(GTK_WINDOW(window_), p.button, static_cast<int>(p.rootX), static_cast<int>(p.rootY),
                             p.time);
}

void FrameWindow::StartResize(const std::string& edge) {
  if (destroyed_ || !opts_.Resizable || IsMaximized() || !Visible() || !pointerDevice()) return;
  auto it = edges().find(edge);
  if (it == edges().end()) return;
  Press p = currentPress();
  gtk_window_begin_resize_drag(GTK_WINDOW(window_), it->second, p.button, static_cast<int>(p.rootX),
                               static_cast<int>(p.rootY), p.time);
}

void FrameWindow::FitHeight(int height) {
  if (destroyed_) return;
  // The page's height, and the frame's border above and below it (see updateFrame).
  const int frame = border_.has_value() && !maximized_ ? 2 : 0;
  Rect current = Bounds();
  Rect fitted = geometry::fitHeight(current, WorkArea(), height + frame, DPI());
  // Equal bounds are left alone, as setting them again could come back through `onConfigure` as a
  // needless `OnBoundsChanged`.
  if (fitted == current) return;
  SetBounds(fitted);
}

Rect FrameWindow::Bounds() const {
  int x = placed_.Left, y = placed_.Top, width = 0, height = 0;
  if (positionsKnown()) gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return scaled({x, y, x + width, y + height}, scale());
}

Rect FrameWindow::WorkArea() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  GdkMonitor* m = nullptr;
  if (gdkWindow) {
    m = gdk_display_get_monitor_at_window(display, gdkWindow);
  } else {
    // Before the window is realised there is no GDK window to ask about, so the monitor is the one
    // holding the centre of the planned bounds, in GTK pixels.
    Rect b = unscaled(Bounds(), scale());
    m = gdk_display_get_monitor_at_point(display, (b.Left + b.Right) / 2, (b.Top + b.Bottom) / 2);
  }
  Monitor d = describe(m ? m : primaryMonitor());
  return scaled(d.area, d.scale);
}

void FrameWindow::SetBounds(const Rect& r) {
  if (destroyed_) return;
  Rect logical = unscaled(r, scale());
  place(logical);
  applySize(logical.Width(), logical.Height());
}

// A window that would come back on no monitor (one was removed, or a saved position is stale)
// is moved onto the monitor under the pointer, at its old size or smaller.
void FrameWindow::keepOnScreen() {
  if (!positionsKnown()) return;  // the compositor puts every window on a screen
  Rect b = Bounds();
  if (PointVisible(b.Left, b.Top) || PointVisible(b.Right - 1, b.Bottom - 1)) return;
  Monitor m = monitorUnderPointer();
  SetBounds(geometry::ontoWorkArea(b, scaled(m.area, m.scale)));
  base::logf("show: the window was off-screen; moved it onto the screen");
}

// The frame: a 1-pixel border in the border colour, none while maximised.
void FrameWindow::updateFrame() {
  if (destroyed_) return;
  // `onDraw` and `FitHeight` test the same condition; the three must agree, or the inset, the
  // painted line and the fitted height no longer match.
  bool framed = border_.has_value() && !maximized_;
  gtk_container_set_border_width(GTK_CONTAINER(window_), framed ? 1 : 0);
  gtk_widget_queue_draw(window_);
}

// Paints the whole window in the border colour, then covers all but the outer pixel with the
// background: a 400 by 300 window gets a 398 by 298 fill at (1, 1). At 2 pixels or less either way
// there is no inside to fill.
gboolean FrameWindow::onDraw(GtkWidget* widget, cairo_t* cr, gpointer self) noexcept {
  auto* w = static_cast<FrameWindow*>(self);
  int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  bool framed = w->border_.has_value() && !w->maximized_;
  setRGB(cr, framed ? *w->border_ : w->background_);
  cairo_paint(cr);
  if (framed && width > 2 && height > 2) {
    setRGB(cr, w->background_);
    cairo_rectangle(cr, 1, 1, width - 2, height - 2);
    cairo_fill(cr);
  }
  return FALSE;  // the view draws over it
}

gboolean FrameWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) noexcept {
  auto guard = nested();
  static_cast<FrameWindow*>(self)->handleClose();
  // TRUE stops GTK from destroying the window itself, so a refusal from `OnClose` holds.
  return TRUE;
}

void FrameWindow::onDestroy(GtkWidget*, gpointer self) noexcept {
  auto guard = nested();
  auto* w = static_cast<FrameWindow*>(self);
  if (w->destroyed_) return;
  // Set before the callback, so methods that `OnDestroyed` calls on this window already see it as
  // gone. The view is destroyed along with its parent, so the pointer is only forgotten.
  w->destroyed_ = true;
  w->content_ = nullptr;
  if (w->OnDestroyed) w->OnDestroyed();
}

gboolean FrameWindow::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self) noexcept {
  auto guard = nested();
  auto* w = static_cast<FrameWindow*>(self);
  if (!w->minimized_ && w->OnBoundsChanged) w->OnBoundsChanged();
  return FALSE;
}

gboolean FrameWindow::onState(GtkWidget*, GdkEventWindowState* e, gpointer self) noexcept {
  auto guard = nested();
  auto* w = static_cast<FrameWindow*>(self);
  if (positionsKnown()) {
    w->minimized_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  } else if (e->new_window_state & GDK_WINDOW_STATE_FOCUSED) {
    w->minimized_ = false;
  }
  bool maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (!w->minimized_ && maximized != w->maximized_) {
    w->maximized_ = maximized;
    w->updateFrame();
    if (w->OnMaximizedChanged) w->OnMaximizedChanged(maximized);
    if (w->OnBoundsChanged) w->OnBoundsChanged();
  }
  return FALSE;
}

gboolean FrameWindow::onVisibility(GtkWidget*, GdkEventVisibility* e, gpointer self) noexcept {
  auto guard = nested();
  auto* w = static_cast<FrameWindow*>(self);
  bool covered = e->state == GDK_VISIBILITY_FULLY_OBSCURED;
  if (covered == w->covered_) return FALSE;
  w->covered_ = covered;
  base::tracef("window %p covered=%s", static_cast<void*>(w->window_), covered ? "true" : "false");
  if (w->OnCoveredChanged) w->OnCoveredChanged(covered);
  return FALSE;
}

}  // namespace gtk

std::shared_ptr<Window> NewWindow(const Options& opts) { return gtk::MakeUIOwned<gtk::FrameWindow>(opts); }

WorkAreaDPI PrimaryWorkArea() {
  Monitor m = describe(primaryMonitor());
  return {scaled(m.area, m.scale), 96 * m.scale};
}

Size CursorWorkArea() {
  // GTK pixels are device-independent: the monitor's scale turns them into physical ones.
  Monitor m = monitorUnderPointer();
  return {m.area.Width(), m.area.Height()};
}

// Takes physical pixels and tests whole monitors, panels included, not work areas. Right and
// bottom edges are exclusive: a monitor 1920 wide at the origin with scale 1 holds x = 1919 but
// not 1920.
bool PointVisible(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    int s = std::max(gdk_monitor_get_scale_factor(m), 1);
    Rect r = scaled(toRect(g), s);
    if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return true;
  }
  return false;
}

}  // namespace win
