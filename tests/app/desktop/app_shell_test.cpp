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
#include <memory>

#include "app/desktop/app.h"
#include "app/embedded.h"
#include "app/i18n.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/test_server.h"
#include "win/power.h"
#include "win/tray.h"
#include "win/ui.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    win::PumpFor(10ms);
  }
  return true;
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(win::Init("", &error)) << error;
    auto dictionary = EmbeddedFile("shared/i18n.js");
    ASSERT_TRUE(dictionary);
    loadI18n(*dictionary);
    char pattern[] = "/tmp/fenwix-desktop-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    fs::create_directories(dir_ / "data");
    std::ofstream(dir_ / "data/settings.json") << R"({"language": "en", "showCompletePopup": false})";
    // logind for this process only; nothing here may reach the machine's own.
    ASSERT_FALSE(bus_.Address().empty());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.Address().c_str(), 1);
    logind_ = std::make_unique<testsrv::Mock>(bus_.Address(), true, "logind", "org.freedesktop.login1");
    ASSERT_TRUE(logind_->Ready());
  }
  void TearDown() override {
    app_.reset();
    fs::remove_all(dir_);
  }

  App& start(std::chrono::milliseconds afterDoneSecond = 1000ms) {
    AppOptions o;
    o.DataDir = (dir_ / "data").string();
    o.SecretKeyPath = (dir_ / "key").string();
    o.AfterDoneSecond = afterDoneSecond;
    app_ = newApp(o);
    return *app_;
  }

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

  win::TrayMenu()[5].OnClick();
  ASSERT_TRUE(pumpUntil([] { return win::TrayMenu()[5].Checked; })) << "the menu is rebuilt with the check";
  EXPECT_TRUE(a.Settings().S().SpeedLimitEnabled);

  a.Settings().UpdateSettings({{"language", "fa"}});
  ASSERT_TRUE(pumpUntil([] { return win::TrayRightToLeft(); }));
  EXPECT_EQ(win::TrayMenu()[0].Label, "نمایش فنویکس");

  win::TrayMenu()[7].OnClick();
  ASSERT_TRUE(pumpUntil([&] { return a.isQuitting() && !win::TrayShown(); }));
}

TEST_F(Desktop, KeepsAwakeWhileDownloadingThenSleepsThroughLogindAfterTheCountdown) {
  testsrv::TestServer server;
  testsrv::FileOptions slow;
  slow.bytesPerSecond = 1 << 20;
  server.SetGenerated("/file.bin", 3 << 20, slow);
  App& a = start(5ms);
  a.showTray();

  a.Manager().SetAfterDone("sleep");
  engine::AddRequest req;
  req.URL = server.URL("/file.bin");
  req.Dir = (dir_ / "dl").string();
  req.Start = true;
  auto [id, name] = a.Manager().Add(req);

  ASSERT_TRUE(pumpUntil([] { return win::KeptAwake(); })) << "downloading keeps the system awake";
  EXPECT_THAT(inhibitors(), HasSubstr("'sleep:idle', 'Fenwix'"));
  EXPECT_THAT(win::TrayTip(), HasSubstr("1 downloading"));

  ASSERT_TRUE(pumpUntil([&] { return !logind_->CallsOf("Suspend").empty(); }, 60s));
  EXPECT_THAT(logind_->CallsOf("Suspend")[0], HasSubstr("False"));
  EXPECT_FALSE(win::KeptAwake());
  EXPECT_TRUE(pumpUntil([&] { return inhibitors().find("sleep") == std::string::npos; }));
  EXPECT_FALSE(a.isQuitting()) << "the program runs on after sleep";
  std::error_code ec;
  EXPECT_EQ(fs::file_size(dir_ / "dl" / name, ec), 3u << 20) << name;
}

}  // namespace
}  // namespace app
