// What a user does with the program's windows on the virtual display, and what they see: the
// main window's place, pointer and keys through xdotool, screenshots through ImageMagick and the
// colour of single pixels in them. Screenshots go to $FENWIX_SCREENSHOTS (default the build
// folder's screenshots/windows) so they can be looked at after a run.
#pragma once

#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/driven/program.h"

namespace desktoptest {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct Rgb {
  int r = -1, g = -1, b = -1;
  bool operator==(const Rgb&) const = default;
  // Each channel within `tolerance` of `other`.
  bool near(const Rgb& other, int tolerance = 6) const {
    return std::abs(r - other.r) <= tolerance && std::abs(g - other.g) <= tolerance && std::abs(b - other.b) <= tolerance;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "rgb(" << c.r << "," << c.g << "," << c.b << ")";
}

inline Rgb rgbOf(uint32_t hex) { return {int(hex >> 16 & 0xff), int(hex >> 8 & 0xff), int(hex & 0xff)}; }

// The visible window of the program whose size is `w`×`h` (its first such window) where the X
// server has it now; empty when there is none.
inline Rect windowOfSize(int w, int h) {
  std::istringstream lines(run("xwininfo -root -tree"));
  std::string size = " " + std::to_string(w) + "x" + std::to_string(h) + "+";
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(\"fenwix\" \"Fenwix\")") == std::string::npos || line.find(size) == std::string::npos) continue;
    std::istringstream words(line);
    std::string id;
    words >> id;
    // Only a window on the screen (the program maps its window once the page has loaded, which
    // may be a moment after the page answers), and its place as the server has it after that: the
    // listing above may be older.
    const std::string info = run("xwininfo -id " + id);
    if (info.find("Map State: IsViewable") == std::string::npos) continue;
    Rect r{0, 0, w, h};
    const size_t x = info.find("Absolute upper-left X:"), y = info.find("Absolute upper-left Y:");
    if (x == std::string::npos || y == std::string::npos ||
        sscanf(info.c_str() + x, "Absolute upper-left X: %d", &r.x) != 1 ||
        sscanf(info.c_str() + y, "Absolute upper-left Y: %d", &r.y) != 1) {
      return {};
    }
    return r;
  }
  return {};
}

inline std::string shotsDir() {
  const char* dir = std::getenv("FENWIX_SCREENSHOTS");
  std::string out = dir && *dir ? dir : FENWIX_SHOTS_DIR;
  fs::create_directories(out);
  return out;
}

// A screenshot of `area` of the screen, written as <name>.png; its path.
inline std::string shoot(const std::string& name, const Rect& area) {
  std::string file = shotsDir() + "/" + name + ".png";
  std::string geometry = std::to_string(area.w) + "x" + std::to_string(area.h) + "+" + std::to_string(area.x) + "+" +
                         std::to_string(area.y);
  run("import -silent -window root -crop " + geometry + " +repage " + file + " 2>&1");
  return file;
}

// One of the program's top-level windows as the X server shows it.
struct ShownWindow {
  std::string id;
  int width = 0, height = 0, x = 0, y = 0;
};

inline std::vector<ShownWindow> programWindows() {
  static const std::regex line(R"re(^\s*(0x[0-9a-f]+) .*\("fenwix" "Fenwix"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))re");
  std::vector<ShownWindow> found;
  std::istringstream lines(run("xwininfo -root -children"));
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    found.push_back({m[1], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])});
  }
  return found;
}

// The program's first window of this width, whatever its height.
inline std::optional<ShownWindow> windowOfWidth(int width) {
  for (const ShownWindow& w : programWindows()) {
    if (w.width == width) return w;
  }
  return std::nullopt;
}

// Whether the X server maps the window (a destroyed one is not listed at all).
inline bool viewable(const std::string& id) {
  return run("xwininfo -id " + id + " 2>/dev/null").find("IsViewable") != std::string::npos;
}

// The program's first window of this width that is on the screen (a hidden one, such as the
// spare pop-up waiting for the next download, does not count).
inline std::optional<ShownWindow> shownWindowOfWidth(int width) {
  for (const ShownWindow& w : programWindows()) {
    if (w.width == width && viewable(w.id)) return w;
  }
  return std::nullopt;
}

// The id of the program's shown window whose title holds `part` ("" when there is none).
inline std::string windowTitled(const std::string& part) {
  std::istringstream lines(run("xwininfo -root -tree"));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(\"fenwix\" \"Fenwix\")") == std::string::npos || line.find(part) == std::string::npos) continue;
    size_t at = line.find("0x");
    std::string id = line.substr(at, line.find(' ', at) - at);
    if (viewable(id)) return id;
  }
  return "";
}

// Saves what the X server shows of the window as <name>.png and answers how many colours it
// holds: a blank window has a handful.
inline int screenshotOfWindow(const std::string& id, const std::string& name) {
  const std::string file = shotsDir() + "/" + name + ".png";
  run("import -window " + id + " " + file + " 2>/dev/null");
  std::string colours = run("convert " + file + " -format %k info: 2>/dev/null");
  return colours.empty() ? 0 : std::atoi(colours.c_str());
}

// The colour of one pixel of a screenshot.
inline Rgb pixel(const std::string& file, int x, int y) {
  std::string out = run("convert " + file + " -format '%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) +
                        "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.g)],%[fx:int(255*p{" +
                        std::to_string(x) + "," + std::to_string(y) + "}.b)]' info: 2>/dev/null");
  Rgb c;
  if (sscanf(out.c_str(), "%d,%d,%d", &c.r, &c.g, &c.b) != 3) return {};
  return c;
}

// The pointer and the keyboard, at screen coordinates.
inline void clickAt(int x, int y, int button = 1, int repeat = 1) {
  run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click --repeat " + std::to_string(repeat) +
      " --delay 80 " + std::to_string(button));
}
inline void keys(const std::string& keys) { run("xdotool key --delay 60 " + keys); }

}  // namespace desktoptest
