// Completion pop-ups on a wlroots compositor (sway): layer-shell surfaces anchored to the screen's
// bottom right corner, 16 pixels inside it, the newest lowest and the older one moved up above
// it. They are no windows of sway's tree, so they are found in a screenshot of the screen (grim):
// the pop-up's frame in its border colour at the corner's place, its page drawn inside.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/record.h"
#include "tests/app/driven/main_window.h"
#include "tests/app/driven/program.h"
#include "tests/app/driven/screen.h"
#include "tests/support/session.h"

namespace desktoptest {
namespace {

constexpr int ScreenW = 1280, ScreenH = 800, PopupW = 380, PopupH = 166, Margin = 16, Gap = 10;
const Rgb PopupBorder = rgbOf(0x252C3B);  // the dark theme's frame

engine::Record completedRecord(const std::string& dir, int n) {
  engine::Record rec;
  rec.ID = "11111111-2222-4333-8444-55555555555" + std::to_string(n);
  rec.URL = "https://files.example/done" + std::to_string(n) + ".zip";
  rec.Filename = "done" + std::to_string(n) + ".zip";
  rec.Dir = dir;
  rec.Type = "http";
  rec.Status = engine::StatusCompleted;
  rec.Size = 10;
  rec.CompletedAt = n;
  return rec;
}

// What is wrong with the pop-up expected at `at` in a screenshot of the screen ("" when nothing):
// its frame's four corners in the border colour, the screen's own background just outside it, and
// a drawn page (more than a blank window's handful of colours) inside.
std::string popupAt(const std::string& screen, const Rect& at, const std::string& name) {
  std::ostringstream wrong;
  for (auto [x, y] : {std::pair{at.x, at.y}, {at.x + at.w - 1, at.y}, {at.x, at.y + at.h - 1}, {at.x + at.w - 1, at.y + at.h - 1}}) {
    Rgb c = pixel(screen, x, y);
    if (!c.near(PopupBorder, 3)) wrong << "frame at " << x << "," << y << " is " << c << "; ";
  }
  if (pixel(screen, at.x - 1, at.y - 1).near(PopupBorder, 3)) wrong << "the frame goes on above and left of its corner; ";
  const std::string crop = shotsDir() + "/" + name + ".png";
  run("convert " + screen + " -crop " + std::to_string(at.w) + "x" + std::to_string(at.h) + "+" + std::to_string(at.x) +
      "+" + std::to_string(at.y) + " +repage " + crop);
  int colours = std::atoi(run("convert " + crop + " -format %k info: 2>/dev/null").c_str());
  if (colours <= 200) wrong << "only " << colours << " colours inside: no page drawn (" << crop << ")";
  return wrong.str();
}

// The pop-up's page with its download's name, fonts loaded: it has drawn it.
bool popupShows(const std::string& filename) {
  const std::string script = "(() => { try { return document.fonts.status === 'loaded' && document.body.innerText.includes('" +
                             filename + "'); } catch (e) { return false; } })()";
  return waitFor([&] {
    auto res = debugClient().Post("/page?window=popup", script, "text/javascript");
    return res && json::parse(res->body, nullptr, false).value("value", json()) == true;
  }, 20s);
}

TEST(WaylandPopups, PopupsAreLayerSurfacesStackedInTheScreensCorner) {
  if (testsrv::compositor() != "sway") GTEST_SKIP() << "runs in a wlroots compositor's session (sway)";
  setenv("FENWIX_SCREENSHOTS", (std::string(FENWIX_SHOTS_DIR) + "/../wayland").c_str(), 1);
  Program p;
  std::ofstream(p.Data() + "/settings.json") << R"({"language": "en", "theme": "dark", "extensionCardSeen": true})";
  std::ofstream(p.Data() + "/downloads.json")
      << engine::MarshalRecords(std::vector<engine::Record>{completedRecord(p.Data(), 1)});
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();

  ASSERT_TRUE(debugClient().Post("/popup?kind=done", "", "text/plain"));
  ASSERT_TRUE(popupShows("done1.zip")) << p.Log();
  EXPECT_NE(p.Log().find("is a layer surface"), std::string::npos) << p.Log();
  const Rect newest{ScreenW - Margin - PopupW, ScreenH - Margin - PopupH, PopupW, PopupH};
  std::string shot, wrong;
  waitFor([&] { return (wrong = popupAt(shot = shoot("sway-popup-screen", {0, 0, ScreenW, ScreenH}), newest, "sway-popup")).empty(); }, 20s);
  EXPECT_EQ(wrong, "") << shot;
  EXPECT_EQ(windowsOfSize(std::to_string(PopupW) + "x" + std::to_string(PopupH)), 0)
      << "a layer surface, not a window the compositor places\n" << windowList();

  // A second pop-up takes the corner; the first moves up above it.
  ASSERT_TRUE(debugClient().Post("/popup?kind=done", "", "text/plain"));
  EXPECT_TRUE(waitFor([&] { return p.Log().find("pop-up done for", p.Log().find("pop-up done for") + 1) != std::string::npos; }, 10s));
  const Rect older{newest.x, newest.y - Gap - PopupH, PopupW, PopupH};
  waitFor([&] {
    shot = shoot("sway-popups-screen", {0, 0, ScreenW, ScreenH});
    wrong = popupAt(shot, newest, "sway-popup-newest") + popupAt(shot, older, "sway-popup-older");
    return wrong.empty();
  }, 20s);
  EXPECT_EQ(wrong, "") << shot;
}

}  // namespace
}  // namespace desktoptest
