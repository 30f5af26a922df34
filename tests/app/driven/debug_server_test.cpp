// The debug server in a real program on a virtual display, each test with a loopback interface of
// its own (scripts/with_private_network.sh), so the fixed port never meets another copy.
#include <httplib.h>

#include "engine/record.h"
#include "tests/app/driven/debug_client.h"
#include "tests/app/driven/program.h"

namespace desktoptest {
namespace {

// The download is already completed, so the program has an entry to list without anything left to
// fetch.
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

TEST(DebugServer, DrivesTheProgram) {
  Program p;
  // The list is written before Start so that the program finds it when it loads. The temporary
  // stream closes at the end of the statement, so the file is complete by then.
  std::ofstream(p.Data() + "/downloads.json")
      << engine::MarshalRecords(std::vector<engine::Record>{completedRecord(p.Data())});
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  httplib::Client c = debugClient();

  auto state = c.Get("/state");
  ASSERT_TRUE(state) << p.Log();
  EXPECT_EQ(state->status, 200);
  EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
  json views = json::parse(state->body);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]["filename"], "done.zip");
  EXPECT_EQ(state->body.back(), '\n');

  auto settings = c.Post("/settings", R"({"maxConcurrent": 4, "language": "en"})", "application/json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(json::parse(settings->body)["maxConcurrent"], 4);
  // The answer can come before the settings reach the disk, so the file is polled for up to 5
  // seconds and not read once.
  EXPECT_TRUE(waitFor([&] { return readFile(p.Data() + "/settings.json").find("\"maxConcurrent\": 4") != std::string::npos; },
                      5s));
  auto unchanged = c.Put("/settings", "not json", "text/plain");
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(json::parse(unchanged->body)["maxConcurrent"], 4) << "a body that is not JSON changes nothing";

  auto add = c.Post("/add", R"({"url": "https://files.example/a.zip"})", "application/json");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->body, "\"ok\"\n");
  // The dialogs are recognised by their window size alone: 600 wide for adding a link, 820x600 for
  // a batch.
  EXPECT_TRUE(waitFor([] { return windowsOfWidth(600) == 1; }, 30s)) << "the add dialog is on the screen";
  auto batch = c.Post("/batch", R"({"items": [{"url": "https://files.example/a.zip"}]})", "application/json");
  ASSERT_TRUE(batch);
  EXPECT_TRUE(waitFor([] { return windowsOfSize("820x600") == 1; }, 30s)) << "the batch dialog is on the screen";

  auto script = c.Post("/page", "[typeof window.FenwixMain, 1 + 1]", "text/javascript");
  ASSERT_TRUE(script);
  // The value of the script comes back under "value", and a thrown exception under "error".
  EXPECT_EQ(json::parse(script->body), json({{"value", {"object", 2}}})) << "run in the main window's page";
  auto thrown = c.Post("/page", "throw new Error('no such thing')", "text/javascript");
  ASSERT_TRUE(thrown);
  // Reading "error" with a default keeps a reply without that key from throwing, so the test fails
  // with the body printed.
  EXPECT_NE(json::parse(thrown->body).value("error", "").find("no such thing"), std::string::npos) << thrown->body;

  auto stacks = c.Get("/stacks");
  ASSERT_TRUE(stacks);
  EXPECT_EQ(stacks->get_header_value("Content-Type"), "text/plain");
  EXPECT_NE(stacks->body.find("thread"), std::string::npos);
  EXPECT_LE(stacks->body.size(), 1u << 20);

  auto stall = c.Get("/stall");
  ASSERT_TRUE(stall);
  EXPECT_EQ(stall->body, "\"stalling\"\n");
  // The request is answered at once and the stall shows only in the error log, first as busy and
  // then as free again. Waiting for the second message also means the UI thread is responsive
  // before the test goes on to quit.
  EXPECT_TRUE(waitFor([&] { return p.ErrorLog().find("UI thread busy for ") != std::string::npos; }, 20s))
      << p.ErrorLog();
  EXPECT_TRUE(waitFor([&] { return p.ErrorLog().find("UI thread free again after") != std::string::npos; }, 20s))
      << p.ErrorLog();

  EXPECT_EQ(c.Get("/nowhere")->status, 404);

  // The list is deleted while the program runs, so finding done.zip in it after the exit proves
  // that quitting wrote it anew from memory.
  fs::remove(p.Data() + "/downloads.json");
  auto quit = c.Get("/quit");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->body, "\"ok\"\n");
  EXPECT_EQ(p.WaitExit(30s), 0) << p.Log();
  EXPECT_NE(readFile(p.Data() + "/downloads.json").find("done.zip"), std::string::npos) << "the list was saved";
  EXPECT_NE(readFile(p.Data() + "/settings.json").find("\"language\": \"en\""), std::string::npos);
}

TEST(DebugServer, RefusesForeignHostsAndAnyOrigin) {
  Program p;
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  httplib::Client c = debugClient();
  EXPECT_EQ(c.Get("/state")->status, 200);
  EXPECT_EQ(c.Get("/state", {{"Host", "localhost:58399"}})->status, 200);
  EXPECT_EQ(c.Get("/state", {{"Host", "rebound.example:58399"}})->status, 403);
  EXPECT_EQ(c.Get("/state", {{"Host", "127.0.0.1"}})->status, 403);
  EXPECT_EQ(c.Post("/quit", {{"Origin", "https://site.example"}}, "", "text/plain")->status, 403);
  EXPECT_EQ(c.Get("/quit", {{"Origin", "null"}})->status, 403);
  // WaitExit gives -1 while the program is still running, so neither of the two refused /quit
  // requests took effect.
  EXPECT_EQ(p.WaitExit(2s), -1) << "refused requests did nothing";
}

TEST(DebugServer, PopupWithoutACompletedDownloadShowsNothing) {
  Program p;
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  auto popup = debugClient().Get("/popup?kind=failed");
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->body, "\"ok\"\n");
  // Absence cannot be polled for, so the test waits a fixed time in which a pop-up would have
  // appeared.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(windowsOfSize("380x166"), 0);
}

TEST(DebugServer, NothingListensOutsideDebugMode) {
  // Debug mode needs the exact value "1": an empty value and one with a trailing space both leave
  // it off.
  for (const char* value : {"", "1 "}) {
    Program p;
    p.Start(value);
    // The program must be up before the port is tried, or a failed connection would only show that
    // it had not started yet.
    ASSERT_TRUE(p.WaitUp()) << p.Log();
    EXPECT_FALSE(debugClient().Get("/state")) << "FENWIX_DEBUG=\"" << value << "\"";
  }
}

}  // namespace
}  // namespace desktoptest
