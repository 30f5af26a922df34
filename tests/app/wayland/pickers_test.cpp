// The folder picker in a Wayland session (sway): the add dialog's "Browse…" opens the desktop's
// folder chooser (GTK's own, as no portal runs here) as a window of its own that draws, and the
// compositor's close ends it as a cancel: the dialog keeps its folder and answers again.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "tests/app/driven/main_window.h"
#include "tests/app/driven/program.h"
#include "tests/app/driven/screen.h"
#include "tests/support/session.h"

namespace desktoptest {
namespace {

json inAdd(const std::string& script) {
  auto res = debugClient().Post("/page?window=add", script, "text/javascript");
  return res ? json::parse(res->body, nullptr, false).value("value", json()) : json();
}

TEST(WaylandPickers, TheFolderPickerOpensOverTheAddDialogAndTheCompositorsCloseCancelsIt) {
  if (testsrv::compositor() != "sway") GTEST_SKIP() << "runs in a wlroots compositor's session (sway)";
  setenv("FENWIX_SCREENSHOTS", (std::string(FENWIX_SHOTS_DIR) + "/../wayland").c_str(), 1);
  Program p;
  std::ofstream(p.Data() + "/settings.json") << R"({"language": "en", "extensionCardSeen": true})";
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  ASSERT_TRUE(debugClient().Post("/add", R"({"url": "https://files.example/a.zip"})", "application/json"));
  ASSERT_TRUE(waitFor([] { return windowsOfWidth(600) == 1; }, 30s)) << windowList();
  // The dialog has its contents, and with them its buttons' handlers, and has put the file in its
  // category's folder.
  ASSERT_TRUE(waitFor([] { return inAdd("document.querySelector('#folder').value.endsWith('/Compressed')") == true; }, 20s))
      << inAdd("document.querySelector('#folder').value");
  const json folder = inAdd("document.querySelector('#folder').value");
  std::set<std::string> before;
  for (const ShownWindow& w : programWindows()) before.insert(w.id);

  inAdd("document.querySelector('#browse').click(), true");
  std::optional<ShownWindow> picker;
  ASSERT_TRUE(waitFor([&] {
    for (const ShownWindow& w : programWindows()) {
      if (!before.count(w.id)) picker = w;
    }
    return picker.has_value();
  }, 30s)) << windowList() << p.Log();
  EXPECT_NE(p.Log().find("picker: folder"), std::string::npos) << p.Log();
  EXPECT_GT(settledScreenshotOfWindow(picker->id, "sway-folder-picker"), 200) << "the chooser is drawn";

  run("swaymsg '[con_id=" + picker->id.substr(picker->id.find(':') + 1) + "] kill' 2>&1");
  EXPECT_TRUE(waitFor([&] {
    for (const ShownWindow& w : programWindows()) {
      if (w.id == picker->id) return false;
    }
    return true;
  }, 20s)) << windowList();
  EXPECT_TRUE(waitFor([&] { return inAdd("1 + 1") == 2; }, 20s)) << "the dialog answers again\n" << p.Log();
  EXPECT_EQ(inAdd("document.querySelector('#folder').value"), folder) << "a cancel keeps the folder";
}

}  // namespace
}  // namespace desktoptest
