// The application's tray, keep-awake and after-done actions with the real download manager, a
// real download from the loopback test server, and logind standing in on a private system bus that
// only this test process is pointed at.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <memory>
#include <thread>

#include "app/desktop/app.h"
#include "app/embedded.h"
#include "app/i18n.h"
#include "tests/support/poll.h"
#include "tests/support/session.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/test_server.h"
#include "win/clipboard.h"
#include "win/power.h"
#include "win/tray.h"
#include "win/ui.h"
#include "win/window.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Drives a real application object through its tray menu, after-done action, completion pop-ups
// and spare pop-ups, and checks what the user or logind would see. Each Desktop test gets a fresh
// data folder and private bus, may rewrite settings.json, and then calls start(), so the file is
// in place before the application is made. Tests act on the returned App and wait with one of two
// helpers: pumpUntil pumps events in 10 ms slices from the test's own loop, while runUntil enters
// the UI loop and has a second thread ask it to test the condition.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    win::PumpFor(10ms);
  }
  return true;
}

// Runs the UI loop itself (so that work held for the top of the loop runs too) until `done`.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::atomic<bool> result{false}, stop{false};
  std::thread checker([&] {
    while (!stop.load()) {
      std::this_thread::sleep_for(20ms);
      // Conditions look at application objects, so the checker hands each test to the UI loop
      // every 20 ms instead of evaluating it on its own thread.
      win::Call([&] {
        // A check that arrives after the wait has ended must neither evaluate the condition nor
        // quit the loop a second time.
        if (stop.load()) return;
        if (done() || std::chrono::steady_clock::now() >= deadline) {
          // Asked again so that a wait ended by the deadline reports the condition's state at that
          // moment; still false means a timeout.
          result.store(done());
          stop.store(true);
          win::Quit();
        }
      });
    }
  });
  win::Run();
  // Run can also return because something else quit the loop. Without this store the checker would
  // keep looping and join would hang.
  stop.store(true);
  checker.join();
  return result.load();
}

// Members are destroyed in reverse order, so the application and the mock go before the bus they
// are connected to.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Error err = win::Init("");
    ASSERT_FALSE(err) << err.Text();
    auto dictionary = EmbeddedFile("shared/i18n.js");
    ASSERT_TRUE(dictionary);
    loadI18n(*dictionary);
    char pattern[] = "/tmp/fenwix-desktop-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    fs::create_directories(dir_ / "data");
    // Default settings: English labels, which the tray test compares literally, and no completion
    // pop-ups. Tests that need pop-ups or a theme overwrite this file before start().
    std::ofstream(dir_ / "data/settings.json") << R"({"language": "en", "showCompletePopup": false})";
    // logind for this process only; nothing here may reach the machine's own.
    ASSERT_FALSE(bus_.Address().empty());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.Address().c_str(), 1);
    // Takes logind's well-known name on the private bus, so calls the application sends there are
    // recorded and can be read back with CallsOf.
    logind_ = std::make_unique<testsrv::Mock>(bus_.Address(), true, "logind", "org.freedesktop.login1");
    ASSERT_TRUE(logind_->Ready());
  }
  void TearDown() override {
    // The application goes first, while its data folder still exists; removing the tree under a
    // running one would pull its files away.
    app_.reset();
    testsrv::removeTree(dir_);
  }

  // Builds the application from the prepared folder and keeps it in app_; the reference is valid
  // until TearDown resets it. The two durations let a test shorten the after-done countdown's step
  // and the time an idle spare pop-up is kept.
  App& start(std::chrono::milliseconds afterDoneSecond = 1000ms, std::chrono::milliseconds spareKept = 30s) {
    AppOptions o;
    o.DataDir = (dir_ / "data").string();
    o.SecretKeyPath = (dir_ / "key").string();
    o.AfterDoneSecond = afterDoneSecond;
    o.SpareKept = spareKept;
    app_ = newApp(o);
    return *app_;
  }

  // Starts downloading `url` on one connection into the test's folder; the download's id.
  std::string startOnOneConnection(App& a, const std::string& url) {
    engine::AddRequest req;
    req.URL = url;
    req.Dir = (dir_ / "dl").string();
    req.Connections = 1;
    req.Start = true;
    return a.Manager().Add(req).first;
  }

  // The reply of logind's ListInhibitors as text, so tests search it for a lock's kind and owner
  // instead of unpacking the structure.
  std::string inhibitors() {
    return testsrv::busCall(bus_.Address(), "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager.ListInhibitors", {});
  }

  fs::path dir_;
  testsrv::PrivateBus bus_;
  std::unique_ptr<testsrv::Mock> logind_;
  std::unique_ptr<App> app_;
};

TEST_F(Desktop, TrayMenuActsOnTheApplication) {
  App& a = start();
  a.showTray();
  ASSERT_TRUE(win::TrayShown());
  EXPECT_EQ(win::TrayTip(), "Fenwix — no active downloads");
  const auto& menu = win::TrayMenu();
  ASSERT_EQ(menu.size(), 8u);
  EXPECT_EQ(menu[5].Label, "Speed limiter");
  EXPECT_FALSE(menu[5].Checked);
  EXPECT_FALSE(win::TrayRightToLeft());

  // Fetched anew, as in the later steps, because the application replaces the menu when a setting
  // changes; entries are addressed by position.
  win::TrayMenu()[5].OnClick();
  ASSERT_TRUE(pumpUntil([] { return win::TrayMenu()[5].Checked; })) << "the menu is rebuilt with the check";
  EXPECT_TRUE(a.Settings().S().SpeedLimitEnabled);

  // The spaces and the newline around the link are deliberate: the dialog has to receive the bare
  // address.
  win::SetClipboardText("  https://example.com/file.zip\n");
  win::TrayMenu()[1].OnClick();
  ASSERT_TRUE(runUntil([&] { return a.addDialog(1) != nullptr; })) << "\"Add URL\" opens an add dialog";
  // weston's headless backend has no seat, so no clipboard: the dialog opens without a link.
  const std::string copied = testsrv::waylandSession() ? "" : "https://example.com/file.zip";
  EXPECT_EQ(a.addDialog(1)->Payload.URL, copied) << "for the link on the clipboard";
  EXPECT_EQ(a.addDialog(1)->Payload.Source, "user");

  // Persian is written right to left, so changing the language at run time must flip the tray's
  // direction as well as replace its labels.
  a.Settings().UpdateSettings({{"language", "fa"}});
  ASSERT_TRUE(pumpUntil([] { return win::TrayRightToLeft(); }));
  EXPECT_EQ(win::TrayMenu()[0].Label, "نمایش فنویکس");

  // The last of the eight entries quits. The wait needs both signs: the application marked as
  // quitting and the icon gone.
  win::TrayMenu()[7].OnClick();
  ASSERT_TRUE(pumpUntil([&] { return a.isQuitting() && !win::TrayShown(); }));
}

TEST_F(Desktop, KeepsAwakeWhileDownloadingThenSleepsThroughLogindAfterTheCountdown) {
  testsrv::TestServer server;
  testsrv::FileOptions slow;
  slow.bytesPerSecond = 1 << 20;
  // 3 MiB at 1 MiB/s takes about three seconds, enough to observe the inhibitor and the tray text
  // before the download ends.
  server.SetGenerated("/file.bin", 3 << 20, slow);
  App& a = start(5ms);
  a.showTray();

  // Chosen before the download is added, so the action is already set when the last download
  // finishes.
  a.Manager().SetAfterDone(engine::AfterDoneAction::Sleep);
  engine::AddRequest req;
  req.URL = server.URL("/file.bin");
  req.Dir = (dir_ / "dl").string();
  req.Start = true;
  // The request names no file, so the name the manager chose is kept for the size check at the
  // end.
  auto [id, name] = a.Manager().Add(req);

  ASSERT_TRUE(pumpUntil([] { return win::KeptAwake(); })) << "downloading keeps the system awake";
  EXPECT_THAT(inhibitors(), HasSubstr("'sleep:idle', 'Fenwix'"));
  EXPECT_THAT(win::TrayTip(), HasSubstr("1 downloading"));

  ASSERT_TRUE(pumpUntil([&] { return !logind_->CallsOf("Suspend").empty(); }, 60s));
  // Suspend takes one boolean, interactive; False means logind should not ask the user for
  // authorization.
  EXPECT_THAT(logind_->CallsOf("Suspend")[0], HasSubstr("False"));
  EXPECT_TRUE(pumpUntil([] { return !win::KeptAwake(); })) << "nothing downloads any more";
  EXPECT_TRUE(pumpUntil([&] { return inhibitors().find("sleep") == std::string::npos; }));
  EXPECT_FALSE(a.isQuitting()) << "the program runs on after sleep";
  std::error_code ec;
  // With the error code overload a missing file yields the largest value instead of an exception,
  // so the comparison fails with the name printed.
  EXPECT_EQ(fs::file_size(dir_ / "dl" / name, ec), 3u << 20) << name;
}

TEST_F(Desktop, CompletionPopupsStackInTheCornerNewestLowestAtMostThree) {
  std::ofstream(dir_ / "data/settings.json") << R"({"language": "en", "showCompletePopup": true})";
  App& a = start();
  engine::View v;
  v.ID = "d1";
  v.Filename = "file.zip";
  // Pop-up ids count up from 1, so the four calls make 1 to 4 and the call with i == 2 becomes
  // pop-up 3, the failed one. All share one download id, yet each call makes its own pop-up.
  for (int i = 0; i < 4; ++i) a.showPopup(i == 2 ? "failed" : "done", v);
  ASSERT_TRUE(runUntil([&] { return a.popup(4) != nullptr; }));
  EXPECT_EQ(a.popup(1), nullptr) << "the oldest made room";
  ASSERT_NE(a.popup(2), nullptr);
  ASSERT_NE(a.popup(3), nullptr);
  EXPECT_EQ(a.popup(3)->Kind, "failed");

  win::WorkAreaDPI primary = win::PrimaryWorkArea();
  // The margin is 16 and the gap 10 pixels at 96 DPI, scaled by integer division: at 144 DPI they
  // are 24 and 15, at 120 DPI 20 and 12.
  int m = 16 * primary.DPI / 96, g = 10 * primary.DPI / 96;
  // Measured upwards from the corner: the newest sits one margin from the right and bottom edges,
  // and each older one ends one gap above the top of the one below it.
  auto placed = [&] {
    win::Rect newest = a.popup(4)->Win->Bounds(), middle = a.popup(3)->Win->Bounds(), oldest = a.popup(2)->Win->Bounds();
    return newest.Right == primary.Area.Right - m && newest.Bottom == primary.Area.Bottom - m &&
           middle.Bottom == newest.Top - g && oldest.Bottom == middle.Top - g && middle.Right == newest.Right;
  };
  ASSERT_TRUE(runUntil(placed)) << "newest at the bottom right, each " << g << " px above the next";
  EXPECT_EQ(a.popup(4)->Win->Bounds().Width(), win::geometry::scale(380, primary.DPI));

  // With 4 gone, pop-up 3 must take over the corner position, its bottom one margin above the work
  // area's edge.
  a.closePopup(4);
  ASSERT_TRUE(runUntil([&] {
    return a.popup(4) == nullptr && a.popup(3) && a.popup(3)->Win->Bounds().Bottom == primary.Area.Bottom - m;
  })) << "the rest move down";
}

TEST_F(Desktop, ASparePopupMadeWhileDownloadingShowsTheCompletion) {
  std::ofstream(dir_ / "data/settings.json") << R"({"language": "en", "showCompletePopup": true})";
  testsrv::TestServer server;
  testsrv::FileOptions slow;
  slow.bytesPerSecond = 1 << 20;
  // Eight seconds on one connection: long enough for the spare's page to load on a busy machine.
  server.SetGenerated("/file.bin", 8 << 20, slow);
  App& a = start();
  const std::string id = startOnOneConnection(a, server.URL("/file.bin"));

  int64_t spare = 0;
  // The condition stores the id as it tests it; 0 means no spare is ready yet.
  ASSERT_TRUE(runUntil([&] { return (spare = a.readySparePopup()) != 0; }, 30s)) << "a spare is made while downloading";
  EXPECT_EQ(a.popup(spare), nullptr) << "a spare is no pop-up until a download finishes";
  // The spare keeps its id when it becomes a pop-up, so the same number that gave null above now
  // finds the completion.
  ASSERT_TRUE(runUntil([&] { return a.popup(spare) != nullptr; }, 60s)) << "the completion takes the spare";
  EXPECT_EQ(a.popup(spare)->View.ID, id);
  EXPECT_EQ(a.popup(spare)->Kind, "done");
  EXPECT_TRUE(runUntil([&] { return a.popup(spare) && a.popup(spare)->Win->Visible(); }));
  EXPECT_EQ(a.readySparePopup(), 0) << "taken, and nothing downloads to make another";
}

// A spare pop-up holds a web view; once nothing has downloaded for a while it is let go.
TEST_F(Desktop, TheSparePopupIsLetGoAWhileAfterTheLastDownload) {
  std::ofstream(dir_ / "data/settings.json") << R"({"language": "en", "showCompletePopup": true})";
  testsrv::TestServer server;
  testsrv::FileOptions slow;
  slow.bytesPerSecond = 256 << 10;  // runs until paused
  server.SetGenerated("/file.bin", 64 << 20, slow);
  // A spare is kept three seconds after the last download here, instead of the fixture's default
  // of thirty.
  App& a = start(1000ms, 3s);
  const std::string id = startOnOneConnection(a, server.URL("/file.bin"));
  ASSERT_TRUE(runUntil([&] { return a.readySparePopup() != 0; }, 30s)) << "a spare is made while downloading";
  // A condition that is never true turns runUntil into a plain four-second wait with the UI loop
  // running.
  runUntil([] { return false; }, 4s);
  EXPECT_TRUE(a.hasSparePopup()) << "kept while the download runs, longer than the time it is kept after";

  a.Manager().Pause({id});
  auto paused = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil([&] { return !a.hasSparePopup(); }, 30s)) << "let go once nothing downloads";
  // The clock is read after Pause returns, when the three seconds may already have begun, so half
  // a second of slack is allowed.
  EXPECT_GE(std::chrono::steady_clock::now() - paused, 2500ms) << "not before its time";
}

// A spare's hidden page hears nothing until it is shown, so one made in the theme the user has
// since left would show a moment in the old colours: it is dropped, and the next one is made in
// the new theme.
TEST_F(Desktop, ASpareMadeInAnotherThemeIsNotShown) {
  std::ofstream(dir_ / "data/settings.json") << R"({"language": "en", "theme": "dark", "showCompletePopup": true})";
  testsrv::TestServer server;
  testsrv::FileOptions slow;
  slow.bytesPerSecond = 256 << 10;  // runs through the test
  server.SetGenerated("/file.bin", 64 << 20, slow);
  App& a = start();
  startOnOneConnection(a, server.URL("/file.bin"));
  int64_t darkSpare = 0;
  ASSERT_TRUE(runUntil([&] { return (darkSpare = a.readySparePopup()) != 0; }, 30s));

  // The theme changes while the dark spare is ready and before the pop-up is asked for; the other
  // order would let the spare be used.
  a.Settings().UpdateSettings({{"theme", "light"}});
  engine::View done;
  // The manager has no download with this id: showPopup works from the view it is given, so the
  // running download can go on and cause a new spare.
  done.ID = "finished-elsewhere";
  a.showPopup("done", done);
  // Spares and pop-ups draw ids from one sequence, and a replacement spare may take the next
  // number first. After spare 1 the pop-up may therefore be 2 or 3.
  ASSERT_TRUE(runUntil([&] { return a.popup(darkSpare + 1) || a.popup(darkSpare + 2); }, 30s)) << "a pop-up of its own";
  EXPECT_EQ(a.popup(darkSpare), nullptr) << "not the spare made in the dark theme";
  int64_t lightSpare = 0;
  EXPECT_TRUE(runUntil([&] { return (lightSpare = a.readySparePopup()) != 0 && lightSpare != darkSpare; }, 30s))
      << "a new spare is made while the download runs";
}

// Uses the fixture's settings, where showCompletePopup is false. The fixed wait gives a wrongly
// made pop-up time to appear, and it would have id 1.
TEST_F(Desktop, NoPopupWhenSwitchedOff) {
  App& a = start();
  engine::View v;
  a.showPopup("done", v);
  runUntil([] { return false; }, 1500ms);
  EXPECT_EQ(a.popup(1), nullptr);
}

}  // namespace
}  // namespace app
