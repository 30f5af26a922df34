/*
 * Builds the text of one live progress line, and finds the width it has to fit. ProgressLine
 * formats the numbers first, then shares the remaining columns between file name and bar. Widths
 * are counted in code points, because byte counts would misalign names outside ASCII.
 */
#include "cli/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/progress.h"
#include "engine/utf8.h"

namespace cli {

namespace {

// Characters (code points) in UTF-8 text; a stray byte counts as one.
int columns(const std::string& s) {
  int n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len = engine::utf8SequenceLength(s, i);
    i += len == 0 ? 1 : len;
    ++n;
  }
  return n;
}

// The first `width` characters of `s`, with "…" standing for the rest when it is cut.
std::string fit(const std::string& s, int width) {
  // Short text is padded with spaces to exactly `width`, which keeps the bars of different lines
  // in one column.
  if (width <= 0) return "";
  if (columns(s) <= width) return s + std::string(static_cast<size_t>(width - columns(s)), ' ');
  std::string out;
  int n = 0;
  for (size_t i = 0; i < s.size() && n < width - 1;) {
    size_t len = engine::utf8SequenceLength(s, i);
    if (len == 0) {
      out += '?';
      i += 1;
    } else {
      out.append(s, i, len);
      i += len;
    }
    ++n;
  }
  return out + "\u2026";
}

std::string bar(double fraction, int width) {
  // Adding 0.5 rounds to the nearest cell: half of 13 cells fills 7. The clamp keeps both counts
  // from going negative before the size_t casts.
  const int filled = std::clamp(static_cast<int>(fraction * width + 0.5), 0, width);
  return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') + "]";
}

}  // namespace

std::string ProgressLine(const engine::View& v, std::pair<int, int> segments, int width) {
  // Stays negative while the total is unknown, and then no bar is drawn.
  double fraction = -1;
  std::string amount;
  if (segments.second > 0) {
    fraction = static_cast<double>(segments.first) / segments.second;
    amount = std::to_string(segments.first) + "/" + std::to_string(segments.second);
  } else if (v.Size > 0) {
    fraction = std::min(1.0, static_cast<double>(v.Received) / static_cast<double>(v.Size));
    amount = std::to_string(static_cast<int>(fraction * 100)) + "%";
  } else {
    amount = FormatBytes(v.Received);
  }
  char tail[96];
  std::snprintf(tail, sizeof tail, " %7s %10s/s ETA %7s %2d conn", amount.c_str(), FormatBytes(v.Speed).c_str(),
                FormatDuration(v.ETA).c_str(), v.Connections);
  const int tailWidth = columns(tail);
  // Below this the line keeps the name and the numbers only.
  constexpr int kMinName = 12, kMinBar = 6, kMaxBar = 40;
  int room = width - tailWidth;
  if (room < kMinName) return fit(v.Filename, std::max(width, 1));
  std::string line;
  // At width 79 with a 41-column tail, room is 38: the bar gets (38 - 12) / 2 = 13 cells and the
  // name 38 - 13 - 3 = 22, the 3 being a space and two brackets.
  const int barWidth = fraction < 0 ? 0 : std::min(kMaxBar, (room - kMinName) / 2);
  if (barWidth >= kMinBar) {
    line = fit(v.Filename, room - barWidth - 3) + " " + bar(fraction, barWidth);
  } else {
    line = fit(v.Filename, room);
  }
  return line + tail;
}

// Asks about stderr, where Progress draws; 80 is the fallback when that is no terminal or reports
// zero columns.
int TerminalWidth() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace cli
