// Opening a download's file from the main page and from its pop-up, and trying a failed download
// again from its pop-up, against a real application, real pop-up windows on the virtual display
// and a desktop whose programs the test makes up (the machine's own are kept out).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/app/channels/harness.h"
#include "tests/support/test_server.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A desktop that knows file types but no program at all: set before the application (and the
// desktop libraries) read anything.
class NoPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fenwix-no-programs-XXXXXX";
    system_ = mkdtemp(tmpl);
    if (fs::exists("/usr/share/mime")) fs::create_directory_symlink("/usr/share/mime", system_ + "/mime");
    if (fs::exists("/usr/share/glib-2.0")) fs::create_directory_symlink("/usr/share/glib-2.0", system_ + "/glib-2.0");
    setenv("XDG_DATA_DIRS", system_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(system_); }

 private:
  std::string system_;
};

// A completed download whose file (with these bytes) is in the downloads folder.
std::string completedFile(AppHarness& h, testsrv::TestServer& server, const std::string& name, const std::string& bytes) {
  server.SetFile("/" + name, bytes);
  engine::AddRequest req;
  req.URL = server.URL("/" + name);
  req.Filename = name;
  req.Dir = h.Downloads();
  req.Type = engine::DownloadType::HTTP;
  req.Size = -1;
  req.Start = true;
  std::string id = h.App().Manager().Add(req).first;
  h.App().Manager().StartImmediately(id);
  EXPECT_TRUE(waitFor([&] { return h.App().Manager().View(id)->Status == engine::StatusCompleted; }, 30s));
  return id;
}

// The id of the newest pop-up, once it is open.
int64_t newestPopup(AppHarness& h) {
  int64_t found = 0;
  waitFor([&] {
    h.OnUI([&] {
      for (int64_t id = 1; id < 200; ++id) {
        if (h.App().popup(id)) found = id;
      }
    });
    return found > 0;
  }, 20s);
  return found;
}

TEST_F(NoPrograms, AFileNoProgramOpensIsNotCalledMissingAndItsPopupStaysOpen) {
  AppHarness h(json{{"showCompletePopup", true}});
  testsrv::TestServer server;
  h.Run([&] {
    std::string id = completedFile(h, server, "capture.fenwixdata", std::string("\x00\x01\xfe\xff binary", 11));
    EXPECT_EQ(h.Ask("dl:open", {id}).Value, json({{"error", "noapp"}})) << "the file is there; only a program is missing";
    fs::remove(h.Downloads() + "/capture.fenwixdata");
    EXPECT_EQ(h.Ask("dl:open", {id}).Value, json({{"error", "missing"}}));
    EXPECT_EQ(h.Ask("dl:openWith", {id}).Value, json({{"error", "missing"}}));

    std::string again = completedFile(h, server, "capture2.fenwixdata", std::string("\x00\x02\xfe\xff binary", 11));
    h.App().showPopup("done", *h.App().Manager().View(again));
    int64_t popup = newestPopup(h);
    ASSERT_GT(popup, 0);
    EXPECT_EQ(h.Ask("popup:action", {popup, "open"}).Value, json({{"error", "noapp"}}));
    std::this_thread::sleep_for(300ms);
    bool open = false;
    h.OnUI([&] { open = h.App().popup(popup) != nullptr; });
    EXPECT_TRUE(open) << "the pop-up stays to offer another program or the folder";
    EXPECT_EQ(h.Ask("popup:action", {popup, "close"}).Value, json({{"ok", true}}));
    EXPECT_TRUE(waitFor([&] {
      bool gone = false;
      h.OnUI([&] { gone = h.App().popup(popup) == nullptr; });
      return gone;
    }, 10s));
  });
}

TEST(Popups, RetryStartsAFailedDownloadAgainFromItsPopup) {
  AppHarness h(json{{"showCompletePopup", true}, {"retries", 0}});
  testsrv::TestServer server;
  h.Run([&] {
    engine::AddRequest req;
    req.URL = server.URL("/not-yet.zip");
    req.Filename = "not-yet.zip";
    req.Dir = h.Downloads();
    req.Type = engine::DownloadType::HTTP;
    req.Size = -1;
    std::string id = h.App().Manager().Add(req).first;
    h.App().Manager().StartImmediately(id);
    ASSERT_TRUE(waitFor([&] { return h.App().Manager().View(id)->Status == engine::StatusError; }, 30s));
    EXPECT_EQ(h.App().Manager().View(id)->Error, "HTTP 404");
    h.App().showPopup("failed", *h.App().Manager().View(id));
    int64_t popup = newestPopup(h);
    ASSERT_GT(popup, 0);

    server.SetGenerated("/not-yet.zip", 32 * 1024);
    EXPECT_EQ(h.Ask("popup:action", {popup, "retry"}).Value, json({{"ok", true}}));
    EXPECT_TRUE(waitFor([&] { return h.App().Manager().View(id)->Status == engine::StatusCompleted; }, 30s))
        << "the same download, started again, now finds its file";
    EXPECT_EQ(h.App().Manager().Views().size(), 1u);
  });
}

}  // namespace
}  // namespace apptest
