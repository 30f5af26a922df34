// The debug server in a real program on a virtual display, each test with a loopback interface of
// its own (scripts/with_private_network.sh), so the fixed port never meets another copy.
#include <httplib.h>

#include "engine/record.h"
#include "tests/app/driven/debug_client.h"
#include "tests/app/driven/program.h"
#include "tests/support/test_server.h"

namespace desktoptest {
namespace {

// The list entry the tests start from. Its ID is fixed and its status is already completed, so a
// program that loads it has a row to show although no test server offers the file.
engine::Record completedRecord(const std::string& dir) {
  engine::Record rec;
  rec.ID = "11111111-2222-4333-8444-555555555555";
  rec.URL = "https://files.example/done.zip";
  rec.Filename = "done.zip";
  rec.Dir = dir;
  rec.Type = engine::DownloadType::HTTP;
  rec.Status = engine::StatusCompleted;
  rec.Size = 10;
  rec.CompletedAt = 1;
  return rec;
}

// The steps share one running program and build on each other: settings posted early are looked
// for again after the exit, and the quit has to come last.
TEST(DebugServer, DrivesTheProgram) {
  Program p;
  // Written before Start so the list is there when the program comes up. The temporary stream
  // closes at the end of the statement, which flushes the file first.
  std::ofstream(p.Data() + "/downloads.json")
      << engine::MarshalRecords(std::vector<engine::Record>{completedRecord(p.Data())});
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  httplib::Client c = debugClient();

  auto state = c.Get("/state");
  // A result is empty when the connection fails, so each one is asserted before it is
  // dereferenced.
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
  // Polled, because the reply may come before the file is written. The search is for exact text,
  // including the single space after the colon.
  EXPECT_TRUE(waitFor([&] { return readFile(p.Data() + "/settings.json").find("\"maxConcurrent\": 4") != std::string::npos; },
                      5s));
  // The reply is still the full settings, so the 4 posted just before shows that nothing was
  // reset.
  auto unchanged = c.Post("/settings", "not json", "text/plain");
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(json::parse(unchanged->body)["maxConcurrent"], 4) << "a body that is not JSON changes nothing";

  auto add = c.Post("/add", R"({"url": "https://files.example/a.zip"})", "application/json");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->body, "\"ok\"\n");
  EXPECT_TRUE(waitFor([] { return windowsOfWidth(600) == 1; }, 30s)) << "the add dialog is on the screen";
  auto batch = c.Post("/batch", R"({"items": [{"url": "https://files.example/a.zip"}]})", "application/json");
  ASSERT_TRUE(batch);
  EXPECT_TRUE(waitFor([] { return windowsOfSize("820x600") == 1; }, 30s)) << "the batch dialog is on the screen";

  // The script's value comes back under "value": typeof gives "object" and the sum gives 2. In a
  // page without FenwixMain the first would be "undefined".
  auto script = c.Post("/page", "[typeof window.FenwixMain, 1 + 1]", "text/javascript");
  ASSERT_TRUE(script);
  EXPECT_EQ(json::parse(script->body), json({{"value", {"object", 2}}})) << "run in the main window's page";
  auto thrown = c.Post("/page", "throw new Error('no such thing')", "text/javascript");
  ASSERT_TRUE(thrown);
  // A script that throws is answered under "error". The empty default lets a reply without that
  // key fail the check instead of throwing in the test.
  EXPECT_NE(json::parse(thrown->body).value("error", "").find("no such thing"), std::string::npos) << thrown->body;

  auto stacks = c.Get("/stacks");
  ASSERT_TRUE(stacks);
  EXPECT_EQ(stacks->get_header_value("Content-Type"), "text/plain");
  EXPECT_NE(stacks->body.find("thread"), std::string::npos);
  EXPECT_LE(stacks->body.size(), 1u << 20);

  auto stall = c.Post("/stall", "", "text/plain");
  ASSERT_TRUE(stall);
  EXPECT_EQ(stall->body, "\"stalling\"\n");
  EXPECT_TRUE(waitFor([&] { return p.ErrorLog().find("UI thread busy for ") != std::string::npos; }, 20s))
      << p.ErrorLog();
  // Waiting for this second message also means the UI thread is running again before the later
  // steps need it.
  EXPECT_TRUE(waitFor([&] { return p.ErrorLog().find("UI thread free again after") != std::string::npos; }, 20s))
      << p.ErrorLog();

  EXPECT_EQ(c.Get("/nowhere")->status, 404);

  // The test wrote this file itself, so it is removed first; finding done.zip in it after the exit
  // then proves that quitting saved the list.
  fs::remove(p.Data() + "/downloads.json");
  auto quit = c.Post("/quit", "", "text/plain");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->body, "\"ok\"\n");
  EXPECT_EQ(p.WaitExit(30s), 0) << p.Log();
  EXPECT_NE(readFile(p.Data() + "/downloads.json").find("done.zip"), std::string::npos) << "the list was saved";
  EXPECT_NE(readFile(p.Data() + "/settings.json").find("\"language\": \"en\""), std::string::npos);
}

// Every form of request that does not prove it comes from a local program of this user: what a
// web page can send (an image, a form, a no-cors fetch, a preflight), a guessed or misplaced
// token, a re-bound host name, and the token with the wrong method.
TEST(DebugServer, DoesNothingWithoutTheTokenAndThePathsMethod) {
  Program p;
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  const std::string token = debugToken();
  ASSERT_EQ(token.size(), 64u) << "a token of 32 random bytes in the data folder";
  // Masking with perms::all drops the set-id and sticky bits; what is left must be exactly read
  // and write for the owner (0600).
  EXPECT_EQ(fs::status(p.Data() + "/debug-token").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // As long as the real token but sure to differ: a token ending in 0 gets a guess ending in 1,
  // any other a guess ending in 0. A refusal therefore depends on the content, not the length.
  const std::string other = std::string(63, '0') + (token.back() == '0' ? "1" : "0");
  const httplib::Headers none;
  const httplib::Headers with{{"X-Fenwix-Debug", token}};
  // Takes the headers by value and adds the token. Headers is a multimap, so passing a set that
  // already holds the token yields two such headers, as one row needs.
  auto plus = [&](httplib::Headers more) {
    more.emplace("X-Fenwix-Debug", token);
    return more;
  };
  // Expected statuses: 403 when the proof of a local caller fails, whatever the method, and 405
  // when the proof holds but the method is wrong. The rows with 200 show that the same token does
  // work.
  struct Row {
    const char* name;
    std::string method, path;
    httplib::Headers headers;
    std::string body;
    int status;
  } rows[] = {
      {"an image or a link", "GET", "/quit", none, "", 403},
      {"a script", "GET", "/stall", none, "", 403},
      {"a form", "POST", "/quit", {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", "https://site.example"}}, "a=b", 403},
      {"a no-cors fetch", "POST", "/add", {{"Content-Type", "text/plain"}}, R"({"url":"https://evil.example/a.exe"})", 403},
      {"a preflight", "OPTIONS", "/quit", plus({{"Origin", "https://site.example"}, {"Access-Control-Request-Method", "POST"}}), "", 403},
      {"another token", "POST", "/quit", {{"X-Fenwix-Debug", other}}, "", 403},
      {"the token cut short", "POST", "/quit", {{"X-Fenwix-Debug", token.substr(0, 63)}}, "", 403},
      {"the token twice", "POST", "/quit", plus({{"X-Fenwix-Debug", token}}), "", 403},
      {"the token in the query", "POST", "/quit?X-Fenwix-Debug=" + token, none, "", 403},
      {"the token in a cookie", "POST", "/quit", {{"Cookie", "X-Fenwix-Debug=" + token}}, "", 403},
      {"the token with a page's origin", "POST", "/quit", plus({{"Origin", "https://site.example"}}), "", 403},
      {"the token with a null origin", "POST", "/quit", plus({{"Origin", "null"}}), "", 403},
      {"the token from a re-bound name", "POST", "/quit", plus({{"Host", "rebound.example:58399"}}), "", 403},
      {"the token without the port", "POST", "/quit", plus({{"Host", "127.0.0.1"}}), "", 403},
      {"an action by GET", "GET", "/quit", with, "", 405},
      {"an action by PUT", "PUT", "/settings", with, R"({"language":"en"})", 405},
      {"a read by POST", "POST", "/state", with, "", 405},
      {"a read", "GET", "/state", with, "", 200},
      {"a read through localhost", "GET", "/state", plus({{"Host", "localhost:58399"}}), "", 200},
  };
  // The client must add no token by itself, or the rows meant to lack one would carry it.
  httplib::Client c = anonymousDebugClient();
  for (const Row& row : rows) {
    httplib::Request req;
    req.method = row.method;
    req.path = row.path;
    req.headers = row.headers;
    req.body = row.body;
    auto res = c.send(req);
    ASSERT_TRUE(res) << row.name;
    EXPECT_EQ(res->status, row.status) << row.name;
  }
  // WaitExit gives -1 while the program still runs; the two seconds leave a wrongly accepted quit
  // time to take effect.
  EXPECT_EQ(p.WaitExit(2s), -1) << "refused requests did nothing";
  EXPECT_EQ(windowsOfWidth(600), 0) << "no add dialog";
  EXPECT_EQ(json::parse(debugClient().Get("/state")->body).size(), 0u);
  // An empty patch changes nothing and returns the current settings, so this reads the language;
  // the refused PUT would have made it "en".
  EXPECT_EQ(json::parse(debugClient().Post("/settings", "{}", "application/json")->body)["language"], "fa")
      << "the PUT changed nothing";
}

// What the debug server was found obeying: a web page in a real browser that asks it to quit, to
// show the window and to open an add dialog in every way a page can without the user's help.
const char* const AttackPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>A page</title></head><body>
<img src="http://127.0.0.1:58399/quit"><img src="http://127.0.0.1:58399/show">
<iframe name="sink"></iframe>
<form id="post" method="POST" action="http://127.0.0.1:58399/quit" target="sink" enctype="text/plain"><input name="a" value="b"></form>
<script>
const server = 'http://127.0.0.1:58399';
document.getElementById('post').submit();
const add = JSON.stringify({ url: 'https://evil.example/payload.exe' });
Promise.allSettled([
  fetch(server + '/add', { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body: add }),
  fetch(server + '/quit', { method: 'POST', headers: { 'X-Fenwix-Debug': 'a guess' } }),
  fetch(server + '/quit', { mode: 'no-cors' }),
  Promise.resolve(navigator.sendBeacon(server + '/quit', 'x')),
]).then(() => setTimeout(() => { new Image().src = '/done'; }, 1500));
</script></body></html>)";

TEST(DebugServer, AWebPageInChromiumCannotDriveIt) {
  Program p;
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  testsrv::TestServer site;
  site.SetFile("/attack.html", AttackPage, {.contentType = "text/html"});
  // Only the request count of this path matters: the page asks for it 1.5 seconds after its
  // fetches have settled, which marks the end of its attempts.
  site.SetFile("/done", "", {.contentType = "image/gif"});
  const std::string profile = p.Data() + "/../chromium";
  std::vector<std::string> args = {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                   "--user-data-dir=" + profile, site.URL("/attack.html")};
  // The pointers lead into the strings of args, so args must stay unchanged until the spawn. The
  // list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t browser = -1;
  // posix_spawnp returns the error number itself, with 0 for success, and looks the browser up in
  // PATH.
  ASSERT_EQ(posix_spawnp(&browser, "chromium", &quiet, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&quiet);
  // Kept in a variable instead of asserted here, because a failed ASSERT leaves the test at once
  // and the browser would be neither killed nor reaped.
  const bool done = waitFor([&] { return site.Requests("/done") > 0; }, 60s);
  kill(browser, SIGKILL);
  waitpid(browser, nullptr, 0);
  ASSERT_TRUE(done) << "the page made its attempts";
  EXPECT_GE(site.Requests("/attack.html"), 1);

  EXPECT_EQ(p.WaitExit(2s), -1) << "the program still runs\n" << p.ErrorLog();
  EXPECT_EQ(p.ErrorLog().find("] exit"), std::string::npos) << p.ErrorLog();
  EXPECT_EQ(windowsOfWidth(600), 0) << "no add dialog";
}

TEST(DebugServer, PopupWithoutACompletedDownloadShowsNothing) {
  Program p;
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  auto popup = debugClient().Post("/popup?kind=failed", "", "text/plain");
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->body, "\"ok\"\n");
  // Something that must not appear cannot be polled for, so the test allows a fixed time before it
  // counts windows. The "ok" above only acknowledges the request.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(windowsOfSize("380x166"), 0);
}

TEST(DebugServer, NothingListensOutsideDebugMode) {
  // Neither an empty value nor "1" with a trailing space may turn debug mode on. Each Program is
  // destroyed before the next one starts.
  for (const char* value : {"", "1 "}) {
    Program p;
    p.Start(value);
    ASSERT_TRUE(p.WaitUp()) << p.Log();
    // Any HTTP answer, even a 403, would make the result true, so this passes only when no reply
    // arrives. WaitUp comes first so that a program still starting is not mistaken for one without
    // a server.
    EXPECT_FALSE(debugClient().Get("/state")) << "FENWIX_DEBUG=\"" << value << "\"";
  }
}

}  // namespace
}  // namespace desktoptest
