// Frameless windows on a virtual display with a real window manager (openbox, started and ended by
// the suite), checked through the X server's own view of each window (xwininfo, xprop), not only
// through GTK.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "base/log.h"
#include "win/ui.h"
#include "win/webview.h"
#include "win/window.h"

extern char** environ;

namespace win {
namespace {

using namespace std::chrono_literals;

TEST(WindowGeometry, FitHeightKeepsTheCentreAndStaysInTheWorkArea) {
  const Rect work{0, 0, 1280, 700};
  struct Case {
    Rect current;
    int height, dpi;
    Rect want;
  };
  const Case cases[] = {
      {{100, 200, 500, 500}, 150, 96, {100, 250, 500, 450}},   // at least 200 pixels
      {{100, 200, 500, 500}, 900, 96, {100, 20, 500, 680}},    // at most the work area less 40
      {{100, 200, 500, 500}, 301, 96, {100, 200, 500, 500}},   // a change of 1 pixel is none
      {{100, 0, 500, 300}, 400, 96, {100, 0, 500, 400}},       // not above the work area
      {{100, 600, 500, 700}, 300, 96, {100, 400, 500, 700}},   // nor below it
      {{100, 100, 500, 400}, 200, 144, {100, 100, 500, 400}},  // 200 at 144 DPI is 300 pixels
  };
  for (const Case& c : cases) {
    Rect got = geometry::fitHeight(c.current, work, c.height, c.dpi);
    EXPECT_EQ(got, c.want) << c.height << " at " << c.dpi;
  }
  EXPECT_EQ(geometry::centred({100, 50, 1100, 850}, 400, 200), (Rect{400, 350, 800, 550}));
  EXPECT_EQ(geometry::ontoWorkArea({5000, 5000, 7000, 6000}, {0, 0, 1280, 800}), (Rect{0, 0, 1280, 800}));
  EXPECT_EQ(geometry::scale(1100, 144), 1650);
}

std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
  if (!p) return out;
  std::array<char, 4096> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
  return out;
}

// The X server's geometry of the window named `title` (outer frame excluded: ours has none).
Rect xGeometry(const std::string& title) {
  std::string info = run("xwininfo -name '" + title + "' 2>/dev/null");
  std::smatch m;
  auto num = [&](const char* label) {
    std::regex r(std::string(label) + R"(:\s+(-?\d+))");
    return std::regex_search(info, m, r) ? std::stoi(m[1]) : -1;
  };
  int x = num("Absolute upper-left X"), y = num("Absolute upper-left Y");
  return {x, y, x + num("Width"), y + num("Height")};
}

std::string xState(const std::string& title) { return run("xprop -name '" + title + "' _NET_WM_STATE 2>/dev/null"); }

class Windows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::Error err = Init("");
    ASSERT_FALSE(err) << err.Text();
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    ASSERT_EQ(posix_spawnp(&wm_, "openbox", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    for (int i = 0; i < 100 && run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") == std::string::npos; ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }
  static void TearDownTestSuite() {
    kill(wm_, SIGTERM);
    waitpid(wm_, nullptr, 0);
  }

  void SetUp() override {
    base::SetLogSink([this](const std::string& line) { logs_.push_back(line); });
  }
  void TearDown() override { base::SetLogSink(nullptr); }

  // Runs the loop for a while, so the window manager and the X server catch up.
  void settle(std::chrono::milliseconds d = 400ms) {
    Post([d] {
      Background([d] {
        std::this_thread::sleep_for(d);
        Quit();
      });
    });
    win::Run();
  }

  // Runs the loop until `done` holds (checked every 50 ms) or 20 s have passed.
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      settle(50ms);
    }
    return done();
  }

  // A web view showing one small page of its own, with website data in a fresh folder (the
  // caller removes it).
  static WebOptions onePage() {
    WebOptions web;
    web.URL = UIAddress("/renderer/p.html");
    char tmpl[] = "/tmp/fenwix-window-XXXXXX";
    web.DataPath = mkdtemp(tmpl);
    web.Resources = [](const std::string&) { return Resource{true, "<!doctype html><p>page</p>", "text/html"}; };
    return web;
  }

  static Options resizable(const std::string& title) {
    Options o;
    o.Title = title;
    o.Width = 500;
    o.Height = 300;
    o.MinWidth = 300;
    o.MinHeight = 200;
    o.Resizable = true;
    o.Minimizable = true;
    return o;
  }

  static pid_t wm_;
  std::vector<std::string> logs_;
};

pid_t Windows::wm_ = 0;

TEST_F(Windows, OpensCentredAtItsSizeAndFitsItsHeight) {
  auto w = NewWindow(resizable("fenwix-fit"));
  w->Show();
  ASSERT_TRUE(until([] { return xGeometry("fenwix-fit").Width() == 500; }));
  Rect x = xGeometry("fenwix-fit");
  EXPECT_EQ(x.Height(), 300);
  Rect work = w->WorkArea();
  EXPECT_NEAR(x.Left, work.Left + (work.Width() - 500) / 2, 1);
  EXPECT_NEAR(x.Top, work.Top + (work.Height() - 300) / 2, 1);

  w->FitHeight(150);  // 96 DPI: at least 200 pixels, around the same centre
  ASSERT_TRUE(until([] { return xGeometry("fenwix-fit").Height() == 200; }));
  EXPECT_NEAR(xGeometry("fenwix-fit").Top, x.Top + 50, 1);

  // A framed window holds the page's height inside its border.
  w->SetBorderColor(0x252C3B);
  w->FitHeight(300);
  EXPECT_TRUE(until([] { return xGeometry("fenwix-fit").Height() == 302; })) << xGeometry("fenwix-fit").Height();
  w->Destroy();
}

TEST_F(Windows, MaximisingIsReportedOnceAndMinimisingNotAtAll) {
  auto w = NewWindow(resizable("fenwix-max"));
  int maximized = 0, restored = 0, bounds = 0;
  w->OnMaximizedChanged = [&](bool on) { (on ? maximized : restored)++; };
  w->OnBoundsChanged = [&] { ++bounds; };
  w->Show();
  ASSERT_TRUE(until([] { return xGeometry("fenwix-max").Width() == 500; }));

  w->ToggleMaximize();
  ASSERT_TRUE(until([&] { return w->IsMaximized(); }));
  settle();
  EXPECT_THAT(xState("fenwix-max"), ::testing::HasSubstr("_NET_WM_STATE_MAXIMIZED_VERT"));
  EXPECT_EQ(xGeometry("fenwix-max").Width(), w->WorkArea().Width());
  EXPECT_EQ(maximized, 1);
  EXPECT_GT(bounds, 0);

  w->StartResize("se");  // a maximised window is not resized
  w->StartResize("x");
  w->ToggleMaximize();
  ASSERT_TRUE(until([&] { return !w->IsMaximized(); }));
  EXPECT_EQ(restored, 1);

  int boundsBefore = bounds;
  w->Minimize();
  ASSERT_TRUE(until([&] { return w->Minimized(); }));
  settle();
  EXPECT_EQ(bounds, boundsBefore);
  EXPECT_EQ(maximized, 1);
  EXPECT_EQ(restored, 1);
  w->Destroy();
}

TEST_F(Windows, MaximisedOptionAppliesToTheFirstShowOnly) {
  Options o = resizable("fenwix-first");
  o.Maximized = true;
  auto w = NewWindow(o);
  w->Show();
  ASSERT_TRUE(until([&] { return w->IsMaximized(); }));
  w->ToggleMaximize();
  ASSERT_TRUE(until([&] { return !w->IsMaximized(); }));
  w->Hide();
  settle();
  w->Show();
  settle();
  EXPECT_FALSE(w->IsMaximized());
  EXPECT_THAT(xState("fenwix-first"), ::testing::Not(::testing::HasSubstr("MAXIMIZED")));
  w->Destroy();
}

TEST_F(Windows, AWindowPlacedOffScreenComesBackOnTheScreen) {
  Options o = resizable("fenwix-away");
  o.HasPos = true;
  o.X = 5000;
  o.Y = 4000;
  auto w = NewWindow(o);
  w->Show();
  ASSERT_TRUE(until([] { return xGeometry("fenwix-away").Width() > 0; }));
  settle();
  Rect x = xGeometry("fenwix-away");
  EXPECT_TRUE(PointVisible(x.Left, x.Top));
  EXPECT_THAT(logs_, ::testing::Contains("show: the window was off-screen; moved it onto the screen"));
  w->Destroy();
}

TEST_F(Windows, ShowWaitsForThePageAndHideCancelsIt) {
  auto w = NewWindow(resizable("fenwix-wait"));
  EXPECT_EQ(w->Status(), "no page");
  WebOptions web = onePage();
  Attach(w, web);
  w->Show();
  EXPECT_EQ(w->Status(), "page still being created (show when loaded: true)");
  w->Hide();
  EXPECT_EQ(w->Status(), "page still being created (show when loaded: false)");
  ASSERT_TRUE(until([&] { return w->WebView()->Loaded(); }));
  settle();
  EXPECT_FALSE(w->Visible());  // the cancelled show stays cancelled
  EXPECT_EQ(w->Status(), "page ready");
  w->Show();
  ASSERT_TRUE(until([&] { return w->Visible(); }));
  w->Destroy();
  EXPECT_EQ(w->Status(), "page closed");
  std::filesystem::remove_all(web.DataPath);
}

// The first paint of a shown window waits for its page's first frame on the UI thread, which
// also serves the page's files; so a window asked to show waits until its page has loaded.
TEST_F(Windows, AWindowShowsOnceItsPageHasLoaded) {
  auto w = NewWindow(resizable("fenwix-loaded"));
  WebOptions web = onePage();
  web.Resources = [](const std::string&) {  // a page that takes 1.5 s to load
    return Resource{true, "<!doctype html><p>page</p><script>const t = Date.now(); while (Date.now() - t < 1500);</script>",
                    "text/html"};
  };
  Attach(w, web);
  w->Show();
  ASSERT_TRUE(until([&] { return w->WebView()->Ready(); }));
  settle(300ms);
  EXPECT_FALSE(w->WebView()->Loaded());
  EXPECT_FALSE(w->Visible());
  EXPECT_EQ(w->Status(), "page still loading (show when loaded: true)");
  ASSERT_TRUE(until([&] { return w->Visible(); }));
  EXPECT_TRUE(w->WebView()->Loaded());
  w->Destroy();
  std::filesystem::remove_all(web.DataPath);
}

// Another window over the whole of ours is reported (the page stops its decoration then), and
// so is its going away.
TEST_F(Windows, AWindowWhollyCoveredByAnotherIsReportedAndUncoveredAgain) {
  auto w = NewWindow(resizable("fenwix-under"));
  std::vector<bool> reports;
  w->OnCoveredChanged = [&](bool covered) { reports.push_back(covered); };
  w->Show();
  ASSERT_TRUE(until([] { return xGeometry("fenwix-under").Width() == 500; }));
  Options big = resizable("fenwix-over");
  big.Width = 1280;
  big.Height = 800;
  big.HasPos = true;
  auto over = NewWindow(big);
  over->Show();
  ASSERT_TRUE(until([&] { return !reports.empty(); }));
  EXPECT_EQ(reports, std::vector<bool>{true});
  over->Destroy();
  ASSERT_TRUE(until([&] { return reports.size() == 2; }));
  EXPECT_EQ(reports, (std::vector<bool>{true, false}));
  w->Destroy();
}

// A page's request runs on a worker thread and holds its window until it answers. When the
// window closes meanwhile, the worker lets go of the last reference; the window and its view are
// still destroyed on the UI thread (WebKit aborts the program when a view goes anywhere else).
TEST_F(Windows, AWindowLetGoLastOnAWorkerIsDestroyedOnTheUIThread) {
  auto w = NewWindow(resizable("fenwix-worker"));
  WebOptions web = onePage();
  Attach(w, web);
  w->Show();
  ASSERT_TRUE(until([&] { return w->Visible(); }));
  w->Destroy();
  std::thread worker([held = std::move(w)]() mutable { held.reset(); });
  worker.join();
  settle();  // the UI thread destroys what the worker let go of
  std::filesystem::remove_all(web.DataPath);
}

TEST_F(Windows, CloseAsksTheOwnerFirst) {
  auto w = NewWindow(resizable("fenwix-close"));
  bool allow = false;
  int asked = 0, destroyed = 0;
  w->OnClose = [&] {
    ++asked;
    return allow;
  };
  w->OnDestroyed = [&] { ++destroyed; };
  w->Show();
  w->Close();
  settle(100ms);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(w->Destroyed());
  allow = true;
  w->Close();
  settle(100ms);
  EXPECT_TRUE(w->Destroyed());
  EXPECT_EQ(destroyed, 1);
  w->Close();  // nothing any more
  w->Destroy();
  settle(100ms);
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace win
