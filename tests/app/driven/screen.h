// What a user does with the program's windows on the virtual display, and what they see: the
// main window's place, pointer and keys through xdotool, screenshots through ImageMagick and the
// colour of single pixels in them. Screenshots go to $FENWIX_SCREENSHOTS (default the build
// folder's screenshots/windows) so they can be looked at after a run.
//
// In a Wayland session the windows' places come from weston's scene graph (or sway's tree) and
// screenshots from weston's screenshooter (or grim); weston's headless backend has no pointer or
// keyboard to drive, so the tests that press and type skip themselves there.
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
// server (or the Wayland compositor) has it now; empty when there is none.
inline Rect windowOfSize(int w, int h) {
  if (testsrv::waylandSession()) {
    for (const ShownWindow& shown : programWindows()) {
      if (shown.width == w && shown.height == h) return {shown.x, shown.y, w, h};
    }
    return {};
  }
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
  if (testsrv::compositor() == "sway") {
    run("grim -g '" + std::to_string(area.x) + "," + std::to_string(area.y) + " " + std::to_string(area.w) + "x" +
        std::to_string(area.h) + "' " + file + " 2>&1");
  } else if (testsrv::waylandSession()) {
    // weston-screenshooter writes the whole screen into its working folder.
    char tmpl[] = "/tmp/fenwix-shot-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    run("cd " + dir + " && weston-screenshooter 2>&1");
    run("convert " + dir + "/wayland-screenshot-*.png -crop " + geometry + " +repage " + file + " 2>&1");
    fs::remove_all(dir);
  } else {
    run("import -silent -window root -crop " + geometry + " +repage " + file + " 2>&1");
  }
  return file;
}

// The program's first window of this width, whatever its height.
inline std::optional<ShownWindow> windowOfWidth(int width) {
  for (const ShownWindow& w : programWindows()) {
    if (w.width == width) return w;
  }
  return std::nullopt;
}

// Whether the X server maps the window (a destroyed one is not listed at all); weston's scene
// graph lists only the windows on the screen.
inline bool viewable(const std::string& id) {
  if (testsrv::waylandSession()) {
    for (const ShownWindow& w : programWindows()) {
      if (w.id == id) return true;
    }
    return false;
  }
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
  std::string file = shotsDir() + "/" + name + ".png";
  if (testsrv::waylandSession()) {
    file.clear();
    for (const ShownWindow& w : programWindows()) {
      if (w.id == id) file = shoot(name, {w.x, w.y, w.width, w.height});
    }
    if (file.empty()) return 0;
  } else {
    run("import -window " + id + " " + file + " 2>/dev/null");
  }
  std::string colours = run("convert " + file + " -format %k info: 2>/dev/null");
  return colours.empty() ? 0 : std::atoi(colours.c_str());
}

// A screenshot of a window once its page has drawn and settled: two shots in a row (nearly) alike, the
// later one holding more than a blank window's handful of colours (a page that animates, as the
// pop-up's countdown does, needs only the colours). Its number of colours.
inline int settledScreenshotOfWindow(const std::string& id, const std::string& name, bool settles = true) {
  const std::string file = shotsDir() + "/" + name + ".png", before = shotsDir() + "/" + name + ".before.png";
  int colours = 0;
  waitFor([&] {
    if (fs::exists(file)) fs::rename(file, before);
    colours = screenshotOfWindow(id, name);
    if (colours <= 200) return false;
    if (!settles) return true;
    if (!fs::exists(before)) return false;
    // A small pulsing mark (the extension's light, a caret) may differ: under 1 pixel in 500.
    int changed = std::atoi(run("compare -metric AE " + file + " " + before + " null: 2>&1").c_str());
    int area = std::atoi(run("convert " + file + " -format '%[fx:w*h]' info: 2>/dev/null").c_str());
    return changed * 500 < area;
  }, 20s);
  fs::remove(before);
  return colours;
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
