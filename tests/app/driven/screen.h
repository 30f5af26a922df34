// What a user does with the program's windows on the virtual display, and what they see: the
// main window's place, pointer and keys through xdotool, screenshots through ImageMagick and the
// colour of single pixels in them. Screenshots go to $FENWIX_SCREENSHOTS (default
// /tmp/fenwix-window-shots) so they can be looked at after a run.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>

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

// The visible window of the program whose size is `w`×`h` (its first such window); empty when
// there is none.
inline Rect windowOfSize(int w, int h) {
  std::istringstream lines(run("xwininfo -root -tree"));
  std::string size = " " + std::to_string(w) + "x" + std::to_string(h) + "+";
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(\"fenwix\" \"Fenwix\")") == std::string::npos) continue;
    size_t at = line.find(size);
    if (at == std::string::npos) continue;
    Rect r{0, 0, w, h};
    // "  0x... "Fenwix": ("fenwix" "Fenwix")  1100x680+90+60  +90+60": the absolute place is last.
    size_t last = line.rfind(" +");
    if (last == std::string::npos || sscanf(line.c_str() + last + 1, "+%d+%d", &r.x, &r.y) != 2) return {};
    return r;
  }
  return {};
}

inline std::string shotsDir() {
  const char* dir = std::getenv("FENWIX_SCREENSHOTS");
  std::string out = dir && *dir ? dir : "/tmp/fenwix-window-shots";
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
