// The pages' channels through the real dispatcher, against a real application: the shared case
// table (tests/pages/channel_cases.json, which the page tests use too), the state the main page
// reads, and the user's commands on real downloads from a loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/app/channels/harness.h"
#include "tests/support/test_server.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The path is built from the source directory, so the table is found from any working directory. A
// missing or malformed file makes the parser throw, so it cannot pass as an empty table.
json loadCases() {
  std::ifstream in(std::string(FENWIX_SOURCE_DIR) + "/tests/pages/channel_cases.json");
  return json::parse(in);
}

// All cases run in table order against one application, so a case that changes something is seen
// by those after it. Each case holds either the expected error or the wanted value.
TEST(Channels, AnswerAsTheCaseTableSays) {
  AppHarness h;
  h.Run([&] {
    for (const json& c : loadCases()) {
      std::string channel = c["channel"];
      Answer a = h.Ask(channel, c["args"]);
      if (c.contains("error")) {
        EXPECT_EQ(a.Error, c["error"].get<std::string>()) << c.dump();
      } else {
        // The error is checked before the value, so a channel that fails shows its message and not
        // just a value that differs.
        EXPECT_EQ(a.Error, "") << c.dump();
        EXPECT_EQ(a.Value, c["want"]) << c.dump();
      }
    }
  });
}

TEST(Channels, StateCarriesEverythingTheMainPageShowsFirst) {
  AppHarness h;
  h.Run([&] {
    Answer a = h.Ask("app:state");
    const json& s = a.Value;
    EXPECT_EQ(s["version"], app::AppVersion);
    EXPECT_EQ(s["settings"]["downloadDir"], h.Downloads());
    EXPECT_TRUE(s["settings"].contains("resolvedFolders"));
    EXPECT_EQ(s["downloads"], json::array());
    // The order counts too, since JSON arrays are compared element by element.
    EXPECT_EQ(s["categories"], json::parse(R"(["video","music","compressed","documents","programs","images","other"])"));
    EXPECT_EQ(s["dataDir"], h.DataDir());
    EXPECT_EQ(s["extensionDir"], h.Home() + "/extension");
    EXPECT_EQ(s["extConnected"], false);
    EXPECT_EQ(s["extBrowsers"], json::array());
    EXPECT_EQ(s["serverPort"], 58321) << "the extension server has the first of its ports (the test runs on a loopback of its own)";
    EXPECT_EQ(s["afterDone"], "none");
    // Both lists are present even when empty, so the page can read them without checking for the
    // keys.
    EXPECT_EQ(s["browserRefresh"], json::parse(R"({"waiting":[],"sameSize":[]})"));
  });
}

// Adds a paused download of `path` through a confirmed add dialog-less request.
std::string addPaused(AppHarness& h, const std::string& url, const std::string& name) {
  engine::AddRequest req;
  req.URL = url;
  req.Filename = name;
  req.Dir = h.Downloads();
  req.Type = "http";
  // -1 stands for a size that is not known yet.
  req.Size = -1;
  return h.App().Manager().Add(req).first;
}

// An id the manager no longer has gives "gone", so tests can poll and compare text without
// dereferencing an empty view.
std::string statusOf(AppHarness& h, const std::string& id) {
  auto v = h.App().Manager().View(id);
  return v ? std::string(engine::StatusText(v->Status)) : "gone";
}

// Takes a slow and a small download through the user's commands. The slow one must still be
// running for the tick, the connection change and the pause; the small one has to finish.
TEST(Channels, DownloadCommandsReachTheManager) {
  AppHarness h;
  testsrv::TestServer server;
  testsrv::FileOptions slow;
  // At 256 KiB per second, 8 MiB take 32 seconds over one connection, which leaves time for the
  // steps that need a running download.
  slow.bytesPerSecond = 256 << 10;
  server.SetGenerated("/slow.bin", 8 << 20, slow);
  server.SetGenerated("/small.bin", 64 << 10);
  h.Run([&] {
    std::string slowID = addPaused(h, server.URL("/slow.bin"), "slow.bin");
    std::string smallID = addPaused(h, server.URL("/small.bin"), "small.bin");

    h.Ask("dl:startNow", {slowID});
    ASSERT_TRUE(waitFor([&] { return statusOf(h, slowID) == "downloading"; }, 20s));
    size_t mark = h.Page().Inbox().Size();
    EXPECT_TRUE(h.WaitEvent("dl:tick", 5s, mark, [&](const json& v) {
      // Exactly one update is expected: the small download is still paused and must not appear in
      // the tick.
      return v["updates"].size() == 1 && v["updates"][0]["id"] == slowID && v.contains("speed");
    })) << "the main window gets the running download twice a second";

    // The number arrives as text with a fraction and is cut down, not rounded: "2.7" gives 2.
    h.Ask("dl:setConnections", {slowID, "2.7"});
    EXPECT_EQ(h.Ask("dl:details", {slowID}).Value["maxConnections"], 2);

    h.Ask("dl:pause", {json::array({slowID})});
    // Checked without polling, so the pause must have taken effect by the time the channel
    // answers.
    EXPECT_EQ(statusOf(h, slowID), "paused");
    EXPECT_EQ(h.Ask("dl:rename", {slowID, "renamed.bin"}).Value, true);
    EXPECT_EQ(h.App().Manager().View(slowID)->Filename, "renamed.bin");

    h.Ask("dl:resume", {json::array({smallID})});
    ASSERT_TRUE(waitFor([&] { return statusOf(h, smallID) == "completed"; }, 20s));
    std::string small = h.Downloads() + "/small.bin";
    EXPECT_EQ(readFile(small), testsrv::TestServer::PatternBytes(0, 64 << 10));
    // Searched from the start of the inbox, because the event may have arrived while the test was
    // still polling the status.
    EXPECT_TRUE(h.WaitEvent("dl:completed", 5s, 0, [&](const json& v) { return v["id"] == smallID; }));

    h.Ask("dl:redownload", {smallID});
    ASSERT_TRUE(waitFor([&] { return statusOf(h, smallID) == "completed"; }, 20s));
    std::string again = h.App().Manager().View(smallID)->Filename;
    EXPECT_NE(again, "small.bin") << "a completed download is fetched again under a fresh name";

    mark = h.Page().Inbox().Size();
    // The second argument asks for the files to go as well as the list entries.
    h.Ask("dl:remove", {json::array({smallID, slowID}), true});
    EXPECT_EQ(statusOf(h, smallID), "gone");
    EXPECT_EQ(statusOf(h, slowID), "gone");
    EXPECT_TRUE(h.WaitEvent("dl:removed", 5s, mark));
    EXPECT_FALSE(fs::exists(h.Downloads() + "/" + again)) << "the finished file went to the trash";
    EXPECT_TRUE(fs::exists(small)) << "only the removed download's own file goes";
  });
}

// Downloads part of a file from a slow link, swaps the link while paused and finishes from a fast
// one. Both paths serve the same generated bytes, so the saved part fits the rest.
TEST(Channels, RefreshedLinkResumesFromTheSavedRanges) {
  AppHarness h;
  testsrv::TestServer server;
  const int64_t size = 6 << 20;
  testsrv::FileOptions slow;
  slow.bytesPerSecond = 512 << 10;
  server.SetGenerated("/old.bin", size, slow);
  server.SetGenerated("/new.bin", size);
  h.Run([&] {
    std::string id = addPaused(h, server.URL("/old.bin"), "moved.bin");
    h.Ask("dl:startNow", {id});
    // More than 1 MiB must have left the server before the pause, so that there is something saved
    // to resume from.
    ASSERT_TRUE(waitFor([&] { return server.BodyBytesSent("/old.bin") > (1 << 20); }, 30s));
    h.Ask("dl:pause", {json::array({id})});
    int64_t saved = h.App().Manager().View(id)->Received;
    ASSERT_GT(saved, 0);

    EXPECT_EQ(h.Ask("dl:refreshUrl", {id, "ftp://files.example/moved.bin"}).Value, false);
    EXPECT_EQ(h.App().Manager().View(id)->URL, server.URL("/old.bin")) << "an invalid link changes nothing";

    EXPECT_EQ(h.Ask("dl:refreshUrl", {id, server.URL("/new.bin")}).Value, true);
    h.Ask("dl:resume", {json::array({id})});
    ASSERT_TRUE(waitFor([&] { return statusOf(h, id) == "completed"; }, 30s));
    EXPECT_EQ(readFile(h.Downloads() + "/moved.bin"), testsrv::TestServer::PatternBytes(0, size));
    // Each range request repeats up to 16 KiB of the bytes before its range, to prove it continues
    // the same file.
    const int64_t repeated = server.Requests("/new.bin") * (16 << 10);
    // With 1 MiB saved of 6 MiB and four requests, for example, the new link may send at most 5
    // MiB plus 64 KiB. Starting over would send all 6 MiB and fail.
    EXPECT_LE(server.BodyBytesSent("/new.bin"), size - saved + repeated) << "only what was missing came from the new link";
  });
}

TEST(Channels, AfterDoneIsArmedAndCancelled) {
  AppHarness h;
  h.Run([&] {
    size_t mark = h.Page().Inbox().Size();
    h.Ask("queue:afterDone", {"shutdown"});
    EXPECT_EQ(h.WaitEvent("afterdone:changed", 5s, mark), json("shutdown"));
    EXPECT_EQ(h.Ask("app:state").Value["afterDone"], "shutdown");

    // A new position keeps the event from arming above from being taken for the one that
    // cancelling sends.
    mark = h.Page().Inbox().Size();
    h.Ask("afterdone:cancel");
    // Cancelling clears the countdown with null and then reports "none". Both waits search from
    // the same position, so the order of the two events does not matter.
    EXPECT_EQ(h.WaitEvent("afterdone:countdown", 5s, mark), json(nullptr));
    EXPECT_EQ(h.WaitEvent("afterdone:changed", 5s, mark), json("none"));
  });
}

TEST(Channels, SettingsChangeIsSavedAndAnswered) {
  AppHarness h;
  h.Run([&] {
    Answer a = h.Ask("settings:set", {{{"maxConcurrent", 5}, {"language", "en"}}});
    EXPECT_EQ(a.Value["maxConcurrent"], 5);
    EXPECT_EQ(a.Value["language"], "en");
    EXPECT_TRUE(a.Value.contains("resolvedFolders"));
    EXPECT_EQ(h.App().Settings().S().MaxConcurrent, 5);
    // The file may be written after the channel has answered, so it is polled. The text searched
    // for has a space after the colon, as the indented JSON on disk does.
    EXPECT_TRUE(waitFor(
        [&] { return readFile(h.DataDir() + "/settings.json").find("\"maxConcurrent\": 5") != std::string::npos; }, 5s));
  });
}

// Stopping the queue pauses a download that was resumed, and after another resume, starting the
// queue gets it running.
TEST(Channels, AQueueCanBeStartedAndStopped) {
  AppHarness h(json{{"maxConcurrent", 1}});
  testsrv::TestServer server;
  testsrv::FileOptions slow;
  // At 128 KiB per second the 4 MiB last about 32 seconds over one connection, so the download
  // cannot complete before its status is read.
  slow.bytesPerSecond = 128 << 10;
  server.SetGenerated("/a.bin", 4 << 20, slow);
  h.Run([&] {
    std::string id = addPaused(h, server.URL("/a.bin"), "a.bin");
    h.Ask("dl:resume", {json::array({id})});  // queued
    h.Ask("queue:stop");
    EXPECT_EQ(statusOf(h, id), "paused");
    h.Ask("dl:resume", {json::array({id})});
    h.Ask("queue:start");
    EXPECT_TRUE(waitFor([&] { return statusOf(h, id) == "downloading"; }, 20s));
  });
}

}  // namespace
}  // namespace apptest
