// The extension server in a real program on a virtual display, called as the browser extension
// calls it: "/add" opens the add dialog (or, with the dialog switched off for intercepted
// downloads, downloads the file at once), "/batch" opens the batch dialog, "/config" makes the
// main window show the browser as connected. A web page's requests open nothing. Each test has a
// loopback of its own, so the program holds the first of the server's fixed ports.
#include <httplib.h>

#include <cstdio>
#include <sstream>

#include "tests/app/driven/debug_client.h"
#include "tests/app/driven/program.h"
#include "tests/app/driven/screen.h"
#include "tests/support/test_server.h"

namespace desktoptest {
namespace {

// Our extension as Chromium names it: the id the key in embedded/extension/manifest.json fixes.
constexpr const char* ChromeOrigin = "chrome-extension://eepbdpcdgolfkkjmckaicfmjibjppinp";

httplib::Client extensionClient() {
  httplib::Client c("127.0.0.1", 58321);
  c.set_connection_timeout(5);
  c.set_read_timeout(10);
  return c;
}

httplib::Headers fromExtension(const std::string& origin = ChromeOrigin) {
  return {{"X-Fenwix", "1"}, {"Origin", origin}};
}

TEST(ExtensionServer, ExtensionRequestsOpenDialogsAndWebPagesNothing) {
  Program p;
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  httplib::Client c = extensionClient();
  const std::string webAdd = R"({"url": "https://files.example/from-a-web-page.zip"})";

  // Web pages and other extensions first: had any got through, its dialog would open before ours.
  struct Refused {
    httplib::Headers headers;
    const char* contentType;
  } refused[] = {
      {{{"X-Fenwix", "1"}, {"Origin", "https://example.com"}}, "application/json"},
      {{{"X-Fenwix", "1"}, {"Origin", "null"}}, "application/json"},
      {{{"X-Fenwix", "1"}, {"Origin", "chrome-extension://abcdefghijklmnopabcdefghijklmnop"}}, "application/json"},
  };
  for (const Refused& r : refused) {
    auto res = c.Post("/add", r.headers, webAdd, r.contentType);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->body, R"({"ok":false,"error":"forbidden"})");
  }
  // A plain form or a no-cors fetch gets no answer at all, as if nothing listened.
  EXPECT_FALSE(c.Post("/add", {{"Origin", "https://example.com"}}, webAdd, "text/plain"));
  EXPECT_FALSE(c.Get("/ping"));
  EXPECT_EQ(c.Options("/add", fromExtension("https://example.com"))->status, 403) << "no preflight is granted";

  auto add = c.Post("/add", fromExtension(),
                    R"({"url": "https://files.example/a.zip", "filename": "a.zip", "source": "intercept"})",
                    "application/json");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->status, 200);
  EXPECT_EQ(add->body, R"({"ok":true})");
  EXPECT_TRUE(waitFor([] { return windowsOfWidth(600) == 1; }, 30s)) << "the add dialog is on the screen";
  EXPECT_NE(p.Log().find("add dialog: https://files.example/a.zip (from intercept"), std::string::npos) << p.Log();

  auto batch = c.Post("/batch", fromExtension("moz-extension://0a1b2c3d-0000-4000-8000-000000000000"),
                      R"j({"items": [{"url": "https://files.example/1.zip"}, {"url": "javascript:alert(1)"},
                                     {"url": "https://files.example/2.zip", "text": "two"}]})j",
                      "application/json");
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->body, R"({"ok":true})");
  EXPECT_TRUE(waitFor([] { return windowsOfSize("820x600") == 1; }, 30s)) << "the batch dialog is on the screen";
  EXPECT_NE(p.Log().find("batch dialog: 2 links"), std::string::npos) << p.Log();

  EXPECT_EQ(windowsOfWidth(600), 1) << "still only the extension's add dialog";
  EXPECT_EQ(p.Log().find("from-a-web-page"), std::string::npos);
}

TEST(ExtensionServer, InterceptedDownloadIsQuickAddedAndFinished) {
  testsrv::TestServer files;
  std::string body(300 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  files.SetFile("/pkg/tool.zip", body);

  Program p;
  const std::string dl = p.Data() + "/dl";
  std::ofstream(p.Data() + "/settings.json") << json{{"showAddDialog", false}, {"downloadDir", dl}}.dump();
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();

  json payload = {{"url", files.URL("/pkg/tool.zip")}, {"filename", "tool.zip"}, {"referrer", "https://site.example/"},
                  {"userAgent", "Mozilla/5.0 Test"}, {"source", "intercept"}};
  auto add = extensionClient().Post("/add", fromExtension(), payload.dump(), "application/json");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->status, 200);

  json done;
  EXPECT_TRUE(waitFor(
      [&] {
        auto state = debugClient().Get("/state");
        if (!state || state->status != 200) return false;
        for (const json& v : json::parse(state->body)) {
          if (v["status"] == "completed") done = v;
        }
        return !done.is_null();
      },
      60s))
      << p.Log();
  ASSERT_FALSE(done.is_null());
  EXPECT_EQ(done["filename"], "tool.zip");
  EXPECT_EQ(readFile(done["dir"].get<std::string>() + "/tool.zip"), body);
  const auto last = files.LastRequest("/pkg/tool.zip");
  EXPECT_EQ(last.Header("User-Agent"), "Mozilla/5.0 Test");
  EXPECT_EQ(last.Header("Referer"), "https://site.example/");
  EXPECT_EQ(windowsOfWidth(600), 0) << "no add dialog for it";
}

// The pixels of the "connected" light's green in the lower left corner of the main window, where
// its side panel shows whether a browser extension is connected; -1 when there is no main window.
int connectedLightPixels() {
  Rect main = windowOfSize(1100, 680);
  if (main.w == 0) return -1;
  const std::string file = shoot("extension-connected-light", main);
  std::istringstream pixels(run("convert " + file + " -gravity SouthWest -crop 25%x8%+0+0 +repage txt:-"));
  int n = 0;
  for (std::string line; std::getline(pixels, line);) {
    int x, y, r, g, b;
    // Green outweighs blue by far: the cyan link that says to add the extension (46,151,199 at
    // its edges) is not the light.
    if (std::sscanf(line.c_str(), "%d,%d: (%d,%d,%d", &x, &y, &r, &g, &b) == 5 && g > 150 && r < 120 && b < g - 30) ++n;
  }
  return n;
}

TEST(ExtensionServer, MainWindowShowsABrowserOnceItIsHeardFrom) {
  Program p;
  std::ofstream(p.Data() + "/settings.json") << R"({"language": "en", "extensionCardSeen": true})";  // the side panel on the left
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  EXPECT_TRUE(waitFor([] { return connectedLightPixels() == 0; }, 20s)) << "not connected at first";

  auto config = extensionClient().Get("/config", {{"X-Fenwix", "1"}, {"X-Fenwix-Browser", "Chromium"}});
  ASSERT_TRUE(config);
  json cfg = json::parse(config->body);
  EXPECT_EQ(cfg["app"], "fenwix");
  EXPECT_EQ(cfg["enabled"], true);

  // The page also asks for the status every 30 s; the light must turn on before it has asked.
  bool askedFirst = false;
  EXPECT_TRUE(waitFor(
      [&] {
        askedFirst = p.Log().find("\"c\":\"app:extStatus\"") != std::string::npos;
        return connectedLightPixels() > 10;
      },
      25s))
      << p.Log();
  EXPECT_FALSE(askedFirst) << "the light came from the page's own question, not from the event";
}

}  // namespace
}  // namespace desktoptest
