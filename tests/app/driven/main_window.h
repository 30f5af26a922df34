// The main window of the program under test, as the tests drive it: its page read and run
// through the debug server's "/page", the engine through "/state" and the settings through
// "/settings"; presses at the page's elements through the X server, and screenshots of the window.
#pragma once

#include <functional>
#include <string>

#include "tests/app/driven/debug_client.h"
#include "tests/app/driven/screen.h"

namespace desktoptest {

inline constexpr int WinW = 1100, WinH = 680;  // the main window on a 1280×800 screen

// A theme's colours at the window's edge: the native border, the page's background and the side
// bar's raised background.
struct Theme {
  std::string name;
  Rgb border, bg, elevated;
};
inline const Theme Dark{"dark", rgbOf(0x252C3B), rgbOf(0x0B0F17), rgbOf(0x0F141F)};
inline const Theme Light{"light", rgbOf(0xD9DEE8), rgbOf(0xF3F5FA), rgbOf(0xFFFFFF)};

// The value of a script run in the main window's page (null when it failed).
inline json page(const std::string& script) {
  auto res = debugClient().Post("/page", script, "text/javascript");
  if (!res) return nullptr;
  json answer = json::parse(res->body, nullptr, false);
  if (answer.is_discarded() || !answer.contains("value")) {
    ADD_FAILURE() << "script failed: " << res->body << "\n" << script;
    return nullptr;
  }
  return answer["value"];
}

// Waits until a script run in the page gives true. A script that throws (it read an element the
// page has not drawn yet) counts as not yet.
inline bool pageSays(const std::string& script, std::chrono::milliseconds limit = 20s) {
  const std::string tolerant = "(() => { try { return !!(" + script + "); } catch (e) { return false; } })()";
  return waitFor([&] { return page(tolerant) == true; }, limit);
}

inline json engineState() {
  auto res = debugClient().Get("/state");
  return res ? json::parse(res->body, nullptr, false) : json::array();
}

inline json engineView(const std::string& id) {
  for (const json& v : engineState()) {
    if (v["id"] == id) return v;
  }
  return nullptr;
}

inline std::string engineStatus(const std::string& id) {
  json v = engineView(id);
  return v.is_object() ? v["status"].get<std::string>() : "";
}

inline json settings(const std::string& patch) {
  auto res = debugClient().Post("/settings", patch, "application/json");
  return res ? json::parse(res->body, nullptr, false) : json();
}

// Waits until a setting has the value both in the program and in its settings file.
inline bool settingSaved(const std::string& settingsFile, const std::string& key, const json& want) {
  return waitFor([&] {
    json now = settings("{}");
    json file = json::parse(readFile(settingsFile), nullptr, false);
    return now.is_object() && now[key] == want && file.is_object() && file[key] == want;
  }, 20s);
}

// The program with settings.json as given, its main window on the screen and its page loaded.
// The browser extension's first-run card counts as seen unless the settings say otherwise.
class MainWindow {
 public:
  explicit MainWindow(json settings) {
    if (!settings.contains("extensionCardSeen")) settings["extensionCardSeen"] = true;
    std::ofstream(p_.Data() + "/settings.json") << settings.dump();
  }
  Program& program() { return p_; }

  void start() {
    p_.Start("1");
    awaitWindow();
  }

  // Waits for the main window of the copy just started and its page.
  void awaitWindow() {
    ASSERT_TRUE(p_.WaitUp()) << p_.Log();
    // Shown, and at the same place twice in a row: a window may be moved once it is mapped.
    Rect seen;
    ASSERT_TRUE(waitFor([&] {
      Rect now = windowOfSize(WinW, WinH);
      bool settled = now.w > 0 && now.x == seen.x && now.y == seen.y && seen.w > 0;
      seen = now;
      return settled;
    }, 30s)) << windowList();
    win_ = seen;
    ASSERT_TRUE(pageSays("window.FenwixMain && FenwixMain.state.settings")) << p_.Log();
  }

  // Where an element is once the page's layout has settled: the same place twice 100 ms apart
  // (a page still laying out after its first frame moves what a press was aimed at).
  Rect stableRectOf(const std::string& selector, std::chrono::milliseconds limit = 5s) {
    Rect r = rectOf(selector);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      Rect again = rectOf(selector);
      if (again.w > 0 && again.x == r.x && again.y == r.y && again.w == r.w && again.h == r.h) return again;
      r = again;
    }
    return r;
  }

  // Where an element of the page is on the screen (empty when the page has no such element).
  Rect rectOf(const std::string& selector) {
    json r = page("(() => { const e = document.querySelector(" + json(selector).dump() +
                  "); if (!e) return null; const b = e.getBoundingClientRect();"
                  " return [Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height)]; })()");
    if (!r.is_array()) return {};
    return {win_.x + r[0].get<int>(), win_.y + r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
  }

  // Presses the middle of an element with a mouse button (1 primary, 3 secondary).
  void click(const std::string& selector, int button = 1, int repeat = 1) {
    Rect r = stableRectOf(selector);
    ASSERT_GT(r.w, 0) << "no " << selector << " on the page";
    clickAt(r.x + r.w / 2, r.y + r.h / 2, button, repeat);
  }

  // A screenshot of the window; its path.
  std::string shot(const std::string& name) { return shoot(name, win_); }

  // Screenshots of the window until `seen` holds for one (the page draws a moment after it
  // changed, longer on a loaded machine); the last one's path.
  std::string shotWhen(const std::string& name, const std::function<bool(const std::string& file)>& seen,
                       std::chrono::milliseconds limit = 20s) {
    std::string file;
    waitFor([&] { return seen(file = shot(name)); }, limit);
    return file;
  }

  // What is wrong at the window's corners for `theme` ("" when nothing): the border in the
  // theme's border colour, the page's background at the top corners and beside the list, the
  // side bar's background at the bottom corner under it (right in right-to-left pages).
  std::string framedIn(const std::string& file, const Theme& theme, bool rtl) {
    int right = win_.w - 2, bottom = win_.h - 2;
    struct Spot {
      const char* what;
      int x, y;
      Rgb want;
    };
    std::vector<Spot> spots = {{"border", 0, 0, theme.border},
                               {"border", win_.w - 1, win_.h - 1, theme.border},
                               {"top left", 1, 1, theme.bg},
                               {"top right", right, 1, theme.bg},
                               {"bottom beside the list", rtl ? 1 : right, bottom, theme.bg},
                               {"bottom under the side bar", rtl ? right : 1, bottom, theme.elevated}};
    std::ostringstream wrong;
    for (const Spot& s : spots) {
      Rgb c = pixel(file, s.x, s.y);
      if (!c.near(s.want, 3)) wrong << s.what << " " << c << " (" << theme.name << " wants " << s.want << ") ";
    }
    return wrong.str();
  }

  // The colour at the middle of an element, in a screenshot of the window.
  Rgb colourAt(const std::string& file, const Rect& screen) {
    return pixel(file, screen.x - win_.x + screen.w / 2, screen.y - win_.y + screen.h / 2);
  }

  // Whether a switch is drawn on: its track in the accent colour, on whichever side the knob is
  // not (the knob moves left in right-to-left pages).
  bool switchDrawnOn(const std::string& file, const Rect& sw) {
    for (int quarter : {1, 3}) {
      Rgb c = pixel(file, sw.x - win_.x + sw.w * quarter / 4, sw.y - win_.y + sw.h / 2);
      if (c.b > c.r + 60) return true;
    }
    return false;
  }

  const Rect& window() const { return win_; }

 private:
  Program p_;
  Rect win_;
};

inline std::string rowOf(const std::string& id) { return "#rows .row[data-id=\"" + id + "\"]"; }

}  // namespace desktoptest
