// Page serving over the files built into the program: which paths are served, with which type,
// and the page script put at the top of each page.
#include <gtest/gtest.h>

#include "app/bridge/bridge.h"
#include "app/bridge/serve.h"
#include "app/embedded.h"

namespace app {
namespace {

TEST(ServeUI, PathsAreServedOnlyInsideThePageFolders) {
  struct Case {
    const char* path;
    bool found;
    const char* type;
  };
  const Case cases[] = {
      {"/renderer/index.html", true, "text/html; charset=utf-8"},
      {"renderer/index.html", true, "text/html; charset=utf-8"},  // "/" put in front
      {"/renderer//./index.html", true, "text/html; charset=utf-8"},
      {"/shared/i18n.js", true, "text/javascript; charset=utf-8"},
      {"/renderer/../shared/i18n.js", true, "text/javascript; charset=utf-8"},  // cleaned, still inside
      {"/renderer/../bridge/bridge.js", false, ""},   // the raw page script is not a page file
      {"/renderer/../../etc/passwd", false, ""},      // climbs out: cleaned to /etc/passwd
      {"/renderer/%2e%2e/%2e%2e/etc/passwd", false, ""},  // escaped dots are dots
      {"/renderer/", false, ""},                       // folders are not listed
      {"/renderer/missing.html", false, ""},
      {"/shared", false, ""},
      {"/", false, ""},
      {"/__bridge/main.js", true, "text/javascript; charset=utf-8"},
      {"/__bridge/popup", true, "text/javascript; charset=utf-8"},
      {"/__bridge/settings.js", false, ""},
      {"/__bridge/", false, ""},
  };
  for (const Case& c : cases) {
    win::Resource r = serveUI(c.path);
    EXPECT_EQ(r.Found, c.found) << c.path;
    if (c.found) {
      EXPECT_EQ(r.ContentType, c.type) << c.path;
    }
  }
}

TEST(ServeUI, ContentTypesByExtensionInAnyLetterCase) {
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"a.html", "text/html; charset=utf-8"}, {"a.JS", "text/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},   {"a.svg", "image/svg+xml"},
      {"a.PNG", "image/png"},                 {"a.woff2", "font/woff2"},
      {"a.json", "application/json"},         {"a.ico", "image/x-icon"},
      {"a.txt", "application/octet-stream"},  {"noextension", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(contentTypeFor(c.name), c.type) << c.name;
}

TEST(ServeUI, PagesGetTheirPageScriptRightAfterTheFirstHead) {
  win::Resource r = serveUI("/renderer/index.html");
  ASSERT_TRUE(r.Found);
  auto original = EmbeddedFile("renderer/index.html");
  ASSERT_TRUE(original);
  size_t head = original->find("<head>");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(r.Body.substr(head), "<head><script src=\"/__bridge/main.js\"></script>" + std::string(original->substr(head + 6)));
  // Only the first <head> is touched.
  EXPECT_EQ(r.Body.find("/__bridge/"), r.Body.rfind("/__bridge/"));
}

TEST(ServeUI, ThePageScriptCarriesTheWindowsShellSettings) {
  std::string main = serveUI("/__bridge/main.js").Body;
  EXPECT_NE(main.find(R"({"kind":"main","nativeRegions":false,"resizable":true})"), std::string::npos);
  EXPECT_EQ(main.find("__SHELL__"), std::string::npos);
  std::string popup = serveUI("/__bridge/popup").Body;
  EXPECT_NE(popup.find(R"({"kind":"popup","nativeRegions":false,"resizable":false})"), std::string::npos);
  EXPECT_NE(serveUI("/__bridge/batch.js").Body.find(R"("resizable":true)"), std::string::npos);
  EXPECT_NE(serveUI("/__bridge/add.js").Body.find(R"("resizable":false)"), std::string::npos);
}

}  // namespace
}  // namespace app
