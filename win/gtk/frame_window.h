// The GTK window behind `win::Window`: an undecorated GtkWindow whose only child is the web view.
// Shared by window.cpp and the web view host (webview.cpp), nothing else.
//
// A 1-pixel frame in the border colour is drawn around the view while the window is neither
// maximised nor a tool window with no border colour set; the background colour fills the window
// until the page has drawn.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "win/window.h"

namespace win::gtk {

// The last primary-button press the page's view received: a drag or resize asked for by the page
// starts from it.
struct Press {
  int button = 0;
  double rootX = 0, rootY = 0;
  uint32_t time = 0;
  std::chrono::steady_clock::time_point at{};
};

class FrameWindow final : public Window {
 public:
  explicit FrameWindow(const Options& opts);
  ~FrameWindow() override;

  void Show() override;
  void Hide() override;
  void Focus() override;
  void Close() override;
  void Destroy() override;
  void Minimize() override;
  void ToggleMaximize() override;
  bool IsMaximized() const override;
  bool Minimized() const override;
  bool Visible() const override;
  bool Destroyed() const override { return destroyed_; }
  int DPI() const override;
  void SetBorderColor(uint32_t rgb) override;
  void SetBackground(uint32_t rgb) override;
  void SetTitle(const std::string& title) override;
  void StartDrag() override;
  void StartResize(const std::string& edge) override;
  void FitHeight(int height) override;
  Rect Bounds() const override;
  Rect WorkArea() const override;
  void SetBounds(const Rect& r) override;

  // For the web view host.
  GtkWidget* widget() const { return window_; }
  // Puts a view into the window, replacing the previous one (which is destroyed).
  void setContent(GtkWidget* view);
  // Remembers a press on the view, for `StartDrag`/`StartResize`.
  void notePress(const Press& p) { press_ = p; }
  // Shows the window if a show was asked for while the page was being created.
  void showIfPending();

 private:
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) noexcept;
  static void onDestroy(GtkWidget*, gpointer self) noexcept;
  static gboolean onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self) noexcept;
  static gboolean onState(GtkWidget*, GdkEventWindowState*, gpointer self) noexcept;
  static gboolean onDraw(GtkWidget*, cairo_t*, gpointer self) noexcept;
  static gboolean onFocusIn(GtkWidget*, GdkEventFocus*, gpointer self) noexcept;
  static gboolean onVisibility(GtkWidget*, GdkEventVisibility*, gpointer self) noexcept;

  void handleClose();
  void makeLayerSurface();
  void place(const Rect& logical);
  void keepOnScreen();
  void unminimize();
  void updateFrame();
  // The scale factor of the window's monitor (physical pixels per GTK pixel).
  int scale() const;
  // The press to start a move or resize from: the page's own when recent, else the pointer now.
  Press currentPress() const;
  void applySize(int width, int height);

  GtkWidget* window_ = nullptr;
  GtkWidget* content_ = nullptr;
  uint32_t background_ = 0;
  std::optional<uint32_t> border_;
  bool destroyed_ = false;
  bool maximized_ = false;
  bool minimized_ = false;
  bool covered_ = false;
  bool maximizedOnce_ = false;
  bool shownOnce_ = false;
  Press press_;
  Rect placed_;         // the top-left corner given last (GTK pixels); the position under Wayland
  bool layer_ = false;  // a layer-shell surface
};

}  // namespace win::gtk
