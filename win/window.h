// Frameless windows: every visible window of the program is a native top-level window without a
// system-drawn frame whose whole client area is one web view. The page draws the title bar,
// caption buttons and resize grips and asks, through the bridge, for dragging, resizing,
// maximising and closing; this class maps those requests onto the window system's own move and
// resize loops, so snapping, animations and the desktop's window rules still apply.
//
// Sizes in `Options` are in device-independent pixels (1/96 inch) and are scaled by the DPI of
// the monitor the window opens on; positions, work areas and `FitHeight` results are physical
// (device) pixels.
//
// Threads: UI thread only — every operation and every callback. The callbacks run from inside
// toolkit signal handlers, so they run nested (see ui.h) and must not assume the top level.
// A `Window` stays a valid object after it is destroyed; `Destroyed()` then answers true and
// every operation does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace win {

class Web;
struct WebOptions;

struct Options {
  std::string Title;
  int Width = 0, Height = 0;        // initial client size, device-independent pixels
  int MinWidth = 0, MinHeight = 0;  // smallest size the user can drag to; used when MinWidth > 0
  int X = 0, Y = 0;                 // initial top-left corner in physical pixels, used with HasPos
  bool HasPos = false;
  bool Resizable = false;   // can be resized and maximised
  bool Minimizable = false;
  bool Topmost = false;     // stays above normal windows
  bool Tool = false;        // not in the taskbar, never focused by being shown
  uint32_t Background = 0;  // 0xRRGGBB painted before the page draws
  bool Maximized = false;   // the first Show maximises the window
};

// A rectangle in physical screen pixels; right and bottom are exclusive.
struct Rect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A horizontal bar of the page whose part from Left to Right is free space: top, bottom, left x,
// right x in CSS pixels. Sent by the page ("bands"); used while the window is resized by an edge.
struct Band {
  double Top = 0, Bottom = 0, Left = 0, Right = 0;
  friend bool operator==(const Band&, const Band&) = default;
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  virtual ~Window() = default;

  // Shows and focuses the window, or remembers the request until its page is ready.
  virtual void Show() = 0;
  // Hides it and cancels a remembered show.
  virtual void Hide() = 0;
  // Brings the window to the front and the keyboard focus into its page.
  virtual void Focus() = 0;
  // Asks the window to close: `OnClose` decides (false keeps it open), else it is destroyed.
  virtual void Close() = 0;
  // Closes the web view and destroys the native window; later calls do nothing.
  virtual void Destroy() = 0;
  virtual void Minimize() = 0;
  // Maximises or restores a resizable window; nothing for a fixed-size one.
  virtual void ToggleMaximize() = 0;

  virtual bool IsMaximized() const = 0;
  virtual bool Minimized() const = 0;
  virtual bool Visible() const = 0;
  virtual bool Destroyed() const = 0;
  bool Resizable() const { return opts_.Resizable; }
  const Options& Opts() const { return opts_; }
  // The monitor's DPI: 96 × its scale factor.
  virtual int DPI() const = 0;

  virtual void SetBorderColor(uint32_t rgb) = 0;
  virtual void SetBackground(uint32_t rgb) = 0;
  virtual void SetTitle(const std::string& title) = 0;

  // Starts the window system's move loop from the pointer's current press.
  virtual void StartDrag() = 0;
  // Starts a resize from an edge or corner: "n", "s", "w", "e", "nw", "ne", "sw", "se" (physical
  // directions). Nothing for another text, a fixed-size or a maximised window.
  virtual void StartResize(const std::string& edge) = 0;
  // Fits the window's height to a content height in device-independent pixels, keeping its
  // vertical centre and keeping it inside the work area.
  virtual void FitHeight(int height) = 0;

  // The window's outer rectangle and the work area of the monitor nearest to it.
  virtual Rect Bounds() const = 0;
  virtual Rect WorkArea() const = 0;
  // Moves and sizes the window (physical pixels).
  virtual void SetBounds(const Rect& r) = 0;

  // The attached web view, or nullptr.
  Web* WebView() const { return web_.get(); }
  // A short text on the page's state, for diagnostics.
  std::string Status() const;

  // Set by the owner; each may be empty.
  std::function<bool()> OnClose;                    // false keeps the window open
  std::function<void()> OnDestroyed;
  std::function<void()> OnBoundsChanged;            // after a move or size change (not minimising)
  std::function<void(bool)> OnMaximizedChanged;     // entered (true) or left the maximised state
  // The window became wholly covered by others (true) or partly visible again, where the window
  // system tells (X11 without a compositor); never called elsewhere.
  std::function<void(bool)> OnCoveredChanged;
  std::function<bool()> RightToLeft;                // whether the page is laid out right to left

  // The page's free-space bands (see `Band`), replaced by every "bands" message.
  std::vector<Band> splits;

 protected:
  explicit Window(const Options& opts) : opts_(opts) {}
  friend class Web;
  friend std::shared_ptr<Web> Attach(const std::shared_ptr<Window>& w, const WebOptions& opts);

  Options opts_;
  bool pendingShow_ = false;     // Show was asked for before the page was ready
  std::shared_ptr<Web> web_;     // set by `Attach`; replaced when the page is rebuilt
};

// Creates a hidden window (see `Options`): centred in the work area of the monitor under the
// pointer unless `HasPos` is set.
std::shared_ptr<Window> NewWindow(const Options& opts);

// Work area of the primary monitor and that monitor's DPI.
struct WorkAreaDPI {
  Rect Area;
  int DPI = 96;
};
WorkAreaDPI PrimaryWorkArea();
// Width and height, in device-independent pixels, of the work area of the monitor under the
// pointer.
struct Size {
  int Width = 0, Height = 0;
};
Size CursorWorkArea();
// Whether a physical screen point lies on some monitor.
bool PointVisible(int x, int y);

// Pure geometry of the window rules, shared by the backends and tested on their own.
namespace geometry {
// Scales a device-independent length to physical pixels (integer division).
inline int scale(int v, int dpi) { return v * dpi / 96; }
// The top-left corner that centres a size in a work area.
Rect centred(const Rect& work, int width, int height);
// The new rectangle of `FitHeight`, or the current one when the change is 1 pixel or less.
Rect fitHeight(const Rect& current, const Rect& work, int height, int dpi);
// A rectangle that lies on no monitor, moved and shrunk into `work` (centred).
Rect ontoWorkArea(const Rect& r, const Rect& work);
}  // namespace geometry

}  // namespace win
