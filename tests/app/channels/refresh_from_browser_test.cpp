// Refreshing an expired link from the browser, in a real application: a download whose server
// starts refusing it waits for the browser; a capture of another file is added as usual; the
// capture of its file (name and size) becomes its new link with that capture's cookies and
// referrer, and the download resumes from what it had, without fetching those bytes again.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/app/channels/harness.h"
#include "tests/support/raw_http.h"
#include "tests/support/test_server.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;

constexpr int64_t FileBytes = 6 << 20;

std::string statusOf(AppHarness& h, const std::string& id) {
  auto v = h.App().Manager().View(id);
  return v ? std::string(engine::StatusText(v->Status)) : "gone";
}

// What the extension sends when the browser starts a download.
testhttp::Reply capture(AppHarness& h, const json& payload) {
  const int port = h.App().serverPort();
  return testhttp::exchange(port, testhttp::requestText("POST", "/add",
                                                        {{"Host", "127.0.0.1:" + std::to_string(port)}, {"X-Fenwix", "1"},
                                                         {"Content-Type", "application/json"}},
                                                        payload.dump()));
}

testsrv::FileOptions versioned() {
  testsrv::FileOptions o;
  o.extraHeaders = {{"ETag", "\"v1\""}, {"Last-Modified", "Sat, 01 Jan 2000 00:00:00 GMT"}};
  return o;
}

TEST(RefreshFromBrowser, ACapturedLinkOfTheSameFileResumesTheDownloadThatWaitedForIt) {
  AppHarness h(json{{"showAddDialog", false}, {"showCompletePopup", false}});
  testsrv::TestServer server;
  // The old link: slow, each answer cut after 256 KB (the downloader asks again), until it expires.
  testsrv::FileOptions old = versioned();
  old.bytesPerSecond = 192 << 10;
  old.closeAfterBytes = 256 << 10;
  server.SetGenerated("/old.bin", FileBytes, old);
  server.SetGenerated("/new.bin", FileBytes, versioned());
  server.SetGenerated("/other.bin", 4096);
  h.Run([&] {
    engine::AddRequest req;
    req.URL = server.URL("/old.bin");
    req.Filename = "old.bin";
    req.Dir = h.Downloads();
    req.Type = "http";
    req.Size = -1;
    req.Cookies = "sid=stale";
    const std::string id = h.App().Manager().Add(req).first;
    EXPECT_EQ(h.Ask("dl:refreshFromBrowser", {id}).Value, false) << "only a download whose link expired waits";
    h.Ask("dl:startNow", {id});
    ASSERT_TRUE(waitFor([&] {
      auto v = h.App().Manager().View(id);
      return v && v->Received > (1 << 20);
    }, 30s));
    testsrv::FileOptions expired = old;
    expired.failStatus = 403;
    expired.failCount = 1 << 20;
    server.SetOptions("/old.bin", expired);
    ASSERT_TRUE(waitFor([&] { return statusOf(h, id) == "error"; }, 30s));
    const engine::View failed = *h.App().Manager().View(id);
    ASSERT_EQ(failed.Error, "HTTP 403");
    ASSERT_GT(failed.Received, 0);
    ASSERT_LT(failed.Received, FileBytes);

    size_t mark = h.Page().Inbox().Size();
    EXPECT_EQ(h.Ask("dl:refreshFromBrowser", {id}).Value, true);
    EXPECT_TRUE(h.WaitEvent("dl:browserRefresh", 5s, mark, [&](const json& v) { return v["id"] == id && v["waiting"] == true && v["until"] > 0; }));
    EXPECT_EQ(h.Ask("app:state").Value["browserRefresh"]["waiting"][0]["id"], id);

    // Another file goes to the list as any capture does.
    ASSERT_EQ(capture(h, {{"url", server.URL("/other.bin")}, {"filename", "other.bin"}, {"size", 4096}, {"source", "intercept"}}).status, 200);
    ASSERT_TRUE(waitFor([&] { return h.App().Manager().Views().size() == 2; }, 20s));
    EXPECT_EQ(statusOf(h, id), "error") << "still waiting";

    mark = h.Page().Inbox().Size();
    ASSERT_EQ(capture(h, {{"url", server.URL("/new.bin?token=fresh")}, {"filename", "old.bin"}, {"size", FileBytes},
                          {"referrer", "https://site.example/downloads.html"}, {"cookies", "sid=fresh"},
                          {"userAgent", "Browser/2.0"}, {"source", "intercept"}})
                  .status,
              200);
    EXPECT_TRUE(h.WaitEvent("dl:browserRefresh", 10s, mark, [&](const json& v) { return v["id"] == id && v["waiting"] == false; }));
    ASSERT_TRUE(waitFor([&] { return statusOf(h, id) == "completed"; }, 60s));
    EXPECT_EQ(h.App().Manager().Views().size(), 2u) << "no download was added for the fresh link";
    EXPECT_EQ(readFile(h.Downloads() + "/old.bin"), testsrv::TestServer::PatternBytes(0, FileBytes));
    // The saved part came from the old link only, but for the up to 16 KiB before its range that
    // each range request repeats to prove it continues the same file.
    const int64_t repeated = server.Requests("/new.bin") * (16 << 10);
    EXPECT_LE(server.BodyBytesSent("/new.bin"), FileBytes - failed.Received + repeated);
    const testsrv::Request last = server.LastRequest("/new.bin");
    EXPECT_NE(last.Header("Cookie").find("sid=fresh"), std::string::npos) << last.Header("Cookie");
    EXPECT_EQ(last.Header("Referer"), "https://site.example/downloads.html");
    EXPECT_EQ(last.Header("User-Agent"), "Browser/2.0");
    EXPECT_FALSE(last.Header("Range").empty());
    EXPECT_TRUE(h.WaitEvent("toast", 5s, mark, [](const json& v) { return v["key"] == "toast.refreshed"; }));
  });
}

TEST(RefreshFromBrowser, AWaitEndsWhenItIsStoppedOrTheDownloadIsRetried) {
  AppHarness h(json{{"showCompletePopup", false}});
  testsrv::TestServer server;
  server.SetStatus("/gone.bin", 410, "gone");
  h.Run([&] {
    engine::AddRequest req;
    req.URL = server.URL("/gone.bin");
    req.Filename = "gone.bin";
    req.Dir = h.Downloads();
    req.Type = "http";
    req.Size = -1;
    const std::string id = h.App().Manager().Add(req).first;
    h.Ask("dl:startNow", {id});
    ASSERT_TRUE(waitFor([&] { return statusOf(h, id) == "error"; }, 30s));
    ASSERT_EQ(h.App().Manager().View(id)->Error, "HTTP 410");

    EXPECT_EQ(h.Ask("dl:refreshFromBrowser", {id}).Value, true);
    size_t mark = h.Page().Inbox().Size();
    h.Ask("dl:stopWaitingForBrowser", {id});
    EXPECT_TRUE(h.WaitEvent("dl:browserRefresh", 5s, mark, [&](const json& v) { return v["id"] == id && v["waiting"] == false; }));
    EXPECT_EQ(h.Ask("app:state").Value["browserRefresh"]["waiting"], json::array());

    EXPECT_EQ(h.Ask("dl:refreshFromBrowser", {id}).Value, true);
    mark = h.Page().Inbox().Size();
    h.Ask("dl:startNow", {id});
    EXPECT_TRUE(h.WaitEvent("dl:browserRefresh", 5s, mark, [&](const json& v) { return v["id"] == id && v["waiting"] == false; }))
        << "tried again, it waits no more";
  });
}

// The server says the file changed: only while its link still serves the download's size does
// the download wait for the browser (another size is another file).
TEST(RefreshFromBrowser, AChangedFileIsOfferedTheRefreshOnlyAtTheSameSize) {
  AppHarness h(json{{"showCompletePopup", false}});
  testsrv::TestServer server;
  testsrv::FileOptions slow = versioned();
  slow.bytesPerSecond = 256 << 10;
  slow.closeAfterBytes = 128 << 10;
  server.SetGenerated("/same.bin", FileBytes, slow);
  server.SetGenerated("/bigger.bin", FileBytes, slow);
  h.Run([&] {
    std::map<std::string, std::string> ids;
    for (const char* name : {"same.bin", "bigger.bin"}) {
      engine::AddRequest req;
      req.URL = server.URL(std::string("/") + name);
      req.Filename = name;
      req.Dir = h.Downloads();
      req.Type = "http";
      req.Size = -1;
      ids[name] = h.App().Manager().Add(req).first;
      h.Ask("dl:startNow", {ids[name]});
    }
    ASSERT_TRUE(waitFor([&] {
      for (const auto& [name, id] : ids) {
        auto v = h.App().Manager().View(id);
        if (!v || v->Received < (512 << 10)) return false;
      }
      return true;
    }, 30s));
    size_t mark = h.Page().Inbox().Size();
    testsrv::FileOptions changed = slow;
    changed.extraHeaders = {{"ETag", "\"v2\""}, {"Last-Modified", "Sun, 02 Jan 2000 00:00:00 GMT"}};
    server.SetOptions("/same.bin", changed);
    server.SetGenerated("/bigger.bin", FileBytes + 1, changed);
    ASSERT_TRUE(waitFor([&] { return statusOf(h, ids["same.bin"]) == "error" && statusOf(h, ids["bigger.bin"]) == "error"; }, 30s));
    for (const auto& [name, id] : ids) ASSERT_EQ(h.App().Manager().View(id)->Error, "CHANGED") << name;

    EXPECT_TRUE(h.WaitEvent("dl:browserRefresh", 20s, mark, [&](const json& v) { return v["id"] == ids["same.bin"] && v["sameSize"] == true; }));
    EXPECT_EQ(h.Ask("dl:refreshFromBrowser", {ids["same.bin"]}).Value, true);
    // The other one's link is asked as quickly on this loopback: it never comes out the same.
    EXPECT_FALSE(waitFor([&] { return h.App().Refresh().SameSize(ids["bigger.bin"]); }, 3s));
    EXPECT_EQ(h.Ask("dl:refreshFromBrowser", {ids["bigger.bin"]}).Value, false);
    EXPECT_EQ(h.Ask("app:state").Value["browserRefresh"]["sameSize"], json::array({ids["same.bin"]}));
  });
}

}  // namespace
}  // namespace apptest
