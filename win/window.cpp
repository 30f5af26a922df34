// The portable half of windows: the status text and the geometry rules the backends share.
#include "win/window.h"

#include <algorithm>
#include <cstdlib>

#include "win/webview.h"

namespace win {

std::string Window::Status() const {
  const Web* web = WebView();
  if (!web) return "no page";
  // The order matters: a closed page reports that even if it had loaded or failed before.
  if (web->Closed()) return "page closed";
  if (web->Failed()) return "page could not be created";
  if (web->Loaded()) return "page ready";
  const std::string stage = web->Ready() ? "page still loading" : "page still being created";
  return stage + " (show when loaded: " + (pendingShow_ ? "true" : "false") + ")";
}

namespace geometry {

Rect centred(const Rect& work, int width, int height) {
  // A size larger than the work area gives a negative offset and overhangs both sides, so
  // `ontoWorkArea` shrinks first.
  int left = work.Left + (work.Width() - width) / 2;
  int top = work.Top + (work.Height() - height) / 2;
  return {left, top, left + width, top + height};
}

Rect fitHeight(const Rect& current, const Rect& work, int height, int dpi) {
  int limit = work.Height() - 40 * dpi / 96;
  // The minimum of 200 applies before scaling, and the limit wins over it. At 144 DPI, height 600
  // wants 900 pixels; a work area from 0 to 1040 allows 980. A window from 500 to 900 gets top
  // 250, moved up to 140 so that it ends at 1040.
  int wanted = std::max(height, 200) * dpi / 96;
  int newHeight = std::min(limit, wanted);
  if (std::abs(newHeight - current.Height()) <= 1) return current;
  int top = current.Top + (current.Height() - newHeight) / 2;
  top = std::min(top, work.Bottom - newHeight);
  top = std::max(top, work.Top);
  return {current.Left, top, current.Right, top + newHeight};
}

Rect ontoWorkArea(const Rect& r, const Rect& work) {
  int width = std::min(r.Width(), work.Width());
  int height = std::min(r.Height(), work.Height());
  return centred(work, width, height);
}

}  // namespace geometry
}  // namespace win
