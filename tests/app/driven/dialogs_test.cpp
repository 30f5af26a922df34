// The dialogs of the real program on a virtual display: a link sent to the debug server opens the
// add dialog, a key press confirms it and the file arrives from a loopback server; the pop-up of the
// finished download sits in the screen's corner and closes itself; a list of links opens the batch
// dialog, and a click on its button downloads the recognised ones.
#include <httplib.h>

#include <optional>

#include "tests/app/driven/debug_client.h"
#include "tests/app/driven/program.h"
#include "tests/app/driven/screen.h"
#include "tests/support/test_server.h"

namespace desktoptest {
namespace {

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// How many pop-up pages the program made that were not spares (each asks for its contents).
size_t newPopupPages(const std::string& log) {
  std::istringstream lines(log);
  size_t n = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("creating popup.html") != std::string::npos && line.find("spare=1") == std::string::npos) ++n;
  }
  return n;
}

// Waits for a pop-up window, checks that it sits in the bottom right corner of the 1280x800
// screen, and that it closes itself after its lifetime (9 s from the page's start).
void expectPopupInTheCornerClosingItself(Program& p) {
  std::optional<ShownWindow> popup;
  ASSERT_TRUE(waitFor([&] { return (popup = shownWindowOfWidth(380)).has_value(); }, 60s))
      << p.Log();
  const auto shownAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return screenshotOfWindow(popup->id, "program-popup") > 200; }, 8s)) << "the pop-up's page is drawn\n" << p.Log();
  // The window is placed once it is mapped; give the X server a moment to report where.
  waitFor([&] {
    popup = shownWindowOfWidth(380);
    return popup && popup->x + popup->width == 1280 - 16 && popup->y + popup->height == 800 - 16;
  }, 5s);
  ASSERT_TRUE(popup.has_value());
  EXPECT_EQ(popup->height, 166);
  EXPECT_EQ(popup->x + popup->width, 1280 - 16) << "at the right edge of the screen, 16 px inside";
  EXPECT_EQ(popup->y + popup->height, 800 - 16) << "at the bottom edge of the screen, 16 px inside";
  EXPECT_TRUE(waitFor([] { return !shownWindowOfWidth(380).has_value(); }, 45s)) << "the pop-up closed itself";
  EXPECT_GE(std::chrono::steady_clock::now() - shownAt, 8s) << "after its lifetime, not at once";
  EXPECT_NE(p.Log().find(R"("c":"popup:action","a":[)"), std::string::npos) << p.Log();
}

// The program with its download folder in its own home, the page texts in English.
std::string startWithDownloads(Program& p, httplib::Client& c) {
  const std::string downloads = p.Data() + "/Downloads";
  fs::create_directories(downloads);
  p.Start("1");
  EXPECT_TRUE(p.WaitUp()) << p.Log();
  c.set_default_headers({{"X-Fenwix-Debug", debugToken()}});  // written once the program is up
  json patch = {{"downloadDir", downloads}, {"categoryFolders", false}, {"language", "en"}};
  EXPECT_TRUE(c.Post("/settings", patch.dump(), "application/json"));
  return downloads;
}

TEST(DialogPages, AddDialogConfirmedByAKeyDownloadsTheFileAndItsPopupClosesItself) {
  SKIP_IN_WAYLAND("presses and types through xdotool");
  constexpr int64_t size = 3 * 1024 * 1024 + 17;
  testsrv::TestServer server;
  // Slow enough for the program to make its spare pop-up while the file arrives, which then
  // shows the completion.
  testsrv::FileOptions slow;
  slow.bytesPerSecond = 1 << 20;
  server.SetGenerated("/files/report.bin", size, slow);
  Program p;
  httplib::Client c = debugClient();
  const std::string downloads = startWithDownloads(p, c);
  ASSERT_FALSE(HasFailure());

  json add = {{"url", server.URL("/files/report.bin")}};
  ASSERT_TRUE(c.Post("/add", add.dump(), "application/json"));
  std::optional<ShownWindow> dialog;
  ASSERT_TRUE(waitFor([&] { return (dialog = windowOfWidth(600)).has_value(); }, 60s)) << p.Log();
  ASSERT_TRUE(waitFor([&] { return p.Log().find("\"c\":\"add:checkName\"") != std::string::npos; }, 60s))
      << "the page checked the link and the name\n" << p.Log();

  ASSERT_TRUE(waitFor([&] { return (dialog = windowOfWidth(600)).has_value() && dialog->height != 470; }, 20s))
      << "the window took the height of its content";
  // The first frame after the window took its height comes late while many web engines start at
  // once (the suite's first minute); 10 s was once too short.
  EXPECT_TRUE(waitFor([&] { return screenshotOfWindow(dialog->id, "program-add") > 200; }, 30s)) << "the dialog's page is drawn";

  // Enter confirms once the page has its name and folder; a press before that does nothing.
  bool confirmed = false;
  for (int attempt = 0; attempt < 10 && !confirmed; ++attempt) {
    run("xdotool windowfocus --sync " + dialog->id + " key Return 2>&1");
    confirmed = waitFor([&] { return p.Log().find("\"c\":\"add:confirm\"") != std::string::npos; }, 3s);
  }
  ASSERT_TRUE(confirmed) << p.Log();
  EXPECT_EQ(count(p.Log(), "\"c\":\"add:confirm\""), 1u);
  EXPECT_TRUE(waitFor([&] { return !windowOfWidth(600).has_value(); }, 20s)) << "the add dialog closes itself";

  const std::string file = downloads + "/report.bin";
  ASSERT_TRUE(waitFor([&] { return fs::exists(file) && fs::file_size(file) == size_t(size); }, 60s)) << p.Log();
  EXPECT_TRUE(readFile(file) == testsrv::TestServer::PatternBytes(0, size)) << "the file arrived byte for byte";
  EXPECT_FALSE(fs::exists(file + ".fenwix"));

  // The program's own pop-up for the finished download (usually the spare made while it ran,
  // which gets its contents with the show), then the one the debug server asks for: each drawn
  // in the screen's corner, each gone by itself after its lifetime. The second is a new page that
  // asks for its contents, unless a spare was made again while the download ended.
  expectPopupInTheCornerClosingItself(p);
  const size_t asked = count(p.Log(), "\"c\":\"popup:init\"");
  const size_t pages = newPopupPages(p.Log());
  ASSERT_TRUE(c.Post("/popup?kind=done", "", "text/plain"));
  expectPopupInTheCornerClosingItself(p);
  EXPECT_EQ(count(p.Log(), "\"c\":\"popup:init\""), asked + (newPopupPages(p.Log()) - pages));
}

TEST(DialogPages, BatchDialogAddsTheRecognisedLinksWithAClick) {
  SKIP_IN_WAYLAND("presses and types through xdotool");
  testsrv::TestServer server;
  server.SetGenerated("/files/photos.zip", 700 * 1024 + 3);
  server.SetGenerated("/files/manual.pdf", 300 * 1024 + 1);
  Program p;
  httplib::Client c = debugClient();
  const std::string downloads = startWithDownloads(p, c);
  ASSERT_FALSE(HasFailure());

  json batch = {{"title", "Test page"},
                {"items", json::array({{{"url", server.URL("/files/photos.zip")}, {"text", "Photos"}},
                                       {{"url", server.URL("/files/manual.pdf")}},
                                       {{"url", server.URL("/about.html")}}})}};
  ASSERT_TRUE(c.Post("/batch", batch.dump(), "application/json"));
  std::optional<ShownWindow> dialog;
  ASSERT_TRUE(waitFor([&] { return (dialog = windowOfWidth(820)).has_value() && viewable(dialog->id); }, 60s)) << p.Log();
  ASSERT_TRUE(waitFor([&] { return p.Log().find("\"c\":\"batch:init\"") != std::string::npos; }, 60s)) << p.Log();
  EXPECT_TRUE(waitFor([&] { return screenshotOfWindow(dialog->id, "program-batch") > 200; }, 30s)) << "the dialog's page is drawn";

  // "Download selected" is the last button of the footer, at the window's bottom right; the
  // window is looked up again before each press, as it may still be taking its place.
  bool confirmed = false;
  for (int attempt = 0; attempt < 15 && !confirmed; ++attempt) {
    if (auto now = windowOfWidth(820)) dialog = now;
    const int x = dialog->x + dialog->width - 16 - 40, y = dialog->y + dialog->height - 14 - 18;
    run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1 2>&1");
    confirmed = waitFor([&] { return p.Log().find("\"c\":\"batch:confirm\"") != std::string::npos; }, 3s);
  }
  if (!confirmed) screenshotOfWindow(dialog->id, "program-batch-unconfirmed");
  ASSERT_TRUE(confirmed) << "see program-batch-unconfirmed.png\n" << p.Log();
  EXPECT_TRUE(waitFor([&] { return !windowOfWidth(820).has_value(); }, 20s)) << "the batch dialog closes itself";

  for (auto [name, size] : {std::pair{"photos.zip", 700 * 1024 + 3}, std::pair{"manual.pdf", 300 * 1024 + 1}}) {
    const std::string file = downloads + "/" + name;
    EXPECT_TRUE(waitFor([&] { return fs::exists(file) && fs::file_size(file) == size_t(size); }, 60s)) << name << "\n" << p.Log();
    EXPECT_TRUE(readFile(file) == testsrv::TestServer::PatternBytes(0, size)) << name;
  }
  EXPECT_EQ(server.Requests("/about.html"), 0) << "the web page was not ticked";
}

}  // namespace
}  // namespace desktoptest
