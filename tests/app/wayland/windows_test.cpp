// The program's windows in a Wayland session, as a person meets them there, driven through the
// debug server: every window appears and draws its page; the main window's caption buttons
// maximise, restore, minimise and close it through the compositor; a drag or an edge resize the
// page asks for starts the compositor's own loop where there is a pointer, and where there is
// none (weston's headless backend has no seat) does nothing and ends nothing; the saved bounds
// keep the window's size, and the position they had (no Wayland client learns one). On a wlroots
// compositor (sway) the completion pop-up is a layer-shell surface in the screen's corner.
//
// Screenshots of each window go to the build folder's screenshots/wayland.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "engine/record.h"
#include "tests/app/driven/main_window.h"
#include "tests/app/driven/program.h"
#include "tests/app/driven/screen.h"
#include "tests/support/session.h"

namespace desktoptest {
namespace {

engine::Record completedRecord(const std::string& dir) {
  engine::Record rec;
  rec.ID = "11111111-2222-4333-8444-555555555555";
  rec.URL = "https://files.example/done.zip";
  rec.Filename = "done.zip";
  rec.Dir = dir;
  rec.Type = "http";
  rec.Status = engine::StatusCompleted;
  rec.Size = 10;
  rec.CompletedAt = 1;
  return rec;
}

// The program with a finished download in its list (for a pop-up), saved main-window bounds and
// the page texts in English; started in debug mode, its main window's page loaded.
void startWithSavedBounds(Program& p) {
  std::ofstream(p.Data() + "/settings.json") << R"({"language": "en", "extensionCardSeen": true, "closeToTray": true,
      "windowBounds": {"x": 123, "y": 77, "width": 1000, "height": 640, "maximized": false}})";
  std::ofstream(p.Data() + "/downloads.json")
      << engine::MarshalRecords(std::vector<engine::Record>{completedRecord(p.Data())});
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  ASSERT_TRUE(pageSays("window.FenwixMain && FenwixMain.state.settings")) << p.Log();
}

std::optional<ShownWindow> shownOfSize(int w, int h) {
  for (const ShownWindow& s : programWindows()) {
    if (s.width == w && s.height == h) return s;
  }
  return std::nullopt;
}

// Waits until a script run in the newest window of a kind ("add", "batch", "popup") gives true.
bool windowSays(const std::string& kind, const std::string& script) {
  const std::string tolerant = "(() => { try { return !!(" + script + "); } catch (e) { return false; } })()";
  return waitFor([&] {
    auto res = debugClient().Post("/page?window=" + kind, tolerant, "text/javascript");
    return res && json::parse(res->body, nullptr, false).value("value", json()) == true;
  }, 20s);
}

bool running(Program& p) { return p.WaitExit(0ms) == -1; }

TEST(WaylandWindows, EveryWindowAppearsDrawnAndObeysItsCaptionButtons) {
  if (testsrv::compositor() != "weston") GTEST_SKIP() << "runs in weston's session";
  setenv("FENWIX_SCREENSHOTS", (std::string(FENWIX_SHOTS_DIR) + "/../wayland").c_str(), 1);
  Program p;
  startWithSavedBounds(p);

  // The saved size comes back; where the window goes is the compositor's choice.
  std::optional<ShownWindow> main;
  ASSERT_TRUE(waitFor([&] { return (main = shownOfSize(1000, 640)).has_value(); }, 30s)) << windowList();
  EXPECT_GT(settledScreenshotOfWindow(main->id, "weston-main"), 200) << "the main window's page is drawn";

  // Maximise and restore with the caption button: the compositor sizes the window to the screen
  // below weston's 32-pixel panel, and the page hears of each change.
  ASSERT_EQ(page("document.querySelector('[data-cap=max]').click(), true"), true);
  std::optional<ShownWindow> maximised;
  EXPECT_TRUE(waitFor([&] { return (maximised = shownOfSize(1280, 768)).has_value(); }, 20s)) << windowList();
  EXPECT_TRUE(pageSays("document.documentElement.classList.contains('maximized')"));
  if (maximised) settledScreenshotOfWindow(maximised->id, "weston-main-maximised");
  ASSERT_EQ(page("document.querySelector('[data-cap=max]').click(), true"), true);
  EXPECT_TRUE(waitFor([&] { return shownOfSize(1000, 640).has_value(); }, 20s)) << windowList();
  EXPECT_TRUE(pageSays("!document.documentElement.classList.contains('maximized')"));

  // A drag from the title bar and a resize from an edge, as the page asks for them on a press:
  // without a pointer nothing moves, and the program lives on.
  page("document.querySelector('.titlebar').dispatchEvent(new MouseEvent('mousedown', {button: 0, bubbles: true, detail: 1})), true");
  page("document.querySelector('.fenwix-edge[data-edge=se]').dispatchEvent(new MouseEvent('mousedown', {button: 0, bubbles: true})), true");
  EXPECT_EQ(page("1 + 1"), 2) << p.Log();
  EXPECT_TRUE(running(p));
  EXPECT_TRUE(shownOfSize(1000, 640).has_value()) << windowList();

  // Minimise: the compositor takes the window off the screen; showing it (as the tray's click
  // does) brings it back.
  ASSERT_EQ(page("document.querySelector('[data-cap=min]').click(), true"), true);
  EXPECT_TRUE(waitFor([&] { return !shownOfSize(1000, 640).has_value(); }, 20s)) << windowList();
  ASSERT_TRUE(debugClient().Post("/show", "", "text/plain"));
  EXPECT_TRUE(waitFor([&] { return shownOfSize(1000, 640).has_value(); }, 20s)) << windowList();

  // The dialogs and a pop-up, each drawn.
  ASSERT_TRUE(debugClient().Post("/add", R"({"url": "https://files.example/a.zip"})", "application/json"));
  std::optional<ShownWindow> add;
  ASSERT_TRUE(waitFor([&] { return (add = windowOfWidth(600)).has_value(); }, 30s)) << windowList();
  EXPECT_GT(settledScreenshotOfWindow(add->id, "weston-add"), 200) << "the add dialog's page is drawn";
  ASSERT_TRUE(debugClient().Post("/batch", R"({"items": [{"url": "https://files.example/b.zip"}]})", "application/json"));
  std::optional<ShownWindow> batch;
  ASSERT_TRUE(waitFor([&] { return (batch = shownOfSize(820, 600)).has_value(); }, 30s)) << windowList();
  EXPECT_GT(settledScreenshotOfWindow(batch->id, "weston-batch"), 200) << "the batch dialog's page is drawn";
  ASSERT_TRUE(debugClient().Post("/popup?kind=done", "", "text/plain"));
  std::optional<ShownWindow> popup;
  ASSERT_TRUE(waitFor([&] { return (popup = shownOfSize(380, 166)).has_value(); }, 30s)) << windowList();
  ASSERT_TRUE(windowSays("popup", "document.fonts.status === 'loaded' && document.body.innerText.includes('done.zip')"));
  EXPECT_GT(settledScreenshotOfWindow(popup->id, "weston-popup", false), 200) << "the pop-up's page is drawn where weston put it";

  // Closing the main window with its caption button keeps the program in the tray; the saved
  // bounds hold the size the window had and the position they had before.
  ASSERT_EQ(page("document.querySelector('[data-cap=close]').click(), true"), true);
  EXPECT_TRUE(waitFor([&] { return !shownOfSize(1000, 640).has_value(); }, 20s)) << windowList();
  EXPECT_TRUE(running(p));
  ASSERT_TRUE(debugClient().Post("/quit", "", "text/plain"));
  ASSERT_EQ(p.WaitExit(30s), 0) << p.Log();
  json settings = json::parse(readFile(p.Data() + "/settings.json"), nullptr, false);
  ASSERT_TRUE(settings.is_object());
  EXPECT_EQ(settings["windowBounds"], json::parse(R"({"x": 123, "y": 77, "width": 1000, "height": 640, "maximized": false})"))
      << settings.dump();
}

}  // namespace
}  // namespace desktoptest
