// The web interface as a browser and an attacker meet it over real sockets: what is served with
// and without the session, signing in, pages of other origins and other sites, a finished file
// whole and in byte ranges, and each page's WebSocket (who may open one, replies, the events of its
// kind, a dialog opened in the tab that asked and closed once confirmed).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/rpc/web_access.h"
#include "app/rpc/web_http.h"
#include "tests/app/rpc/rpc_fixture.h"
#include "tests/support/download_harness.h"
#include "tests/support/poll.h"

namespace rpctest {
namespace {

using namespace std::chrono_literals;

// The port belongs to the running service, so the value fits only the instance passed in. The
// checks below depend on the exact scheme, host and port, as a browser would write them in an
// Origin header.
std::string origin(Service& s) { return "http://127.0.0.1:" + std::to_string(s.Port()); }

// Each row is one request through s.Web, whose third argument says whether the session goes along.
// The two cookie rows leave it false and bring their own Cookie header: one has the right value
// under the name for port 1, the other the right name with a value of 64 letters, and both must
// end in 401. A page asked for without the session is redirected to the sign-in page, while a
// script gets a plain 401.
TEST(WebInterfaceTest, PagesNeedTheSessionWhichOnlyTheTokenGives) {
  Service s;
  const std::string own = origin(s);
  struct Case {
    std::string name;
    std::string method, target;
    bool signedIn;
    testhttp::HeaderList headers;
    int status;
    // Left empty, the location is not checked at all.
    std::string location;  // for redirects
    // Left empty, this matches any body, since an empty string is found at position 0 even of an
    // empty body.
    std::string contains;  // in the body
  } cases[] = {
      {"the start, signed out", "GET", "/", false, {}, 302, "/renderer/login.html", ""},
      {"the start, signed in", "GET", "/", true, {}, 302, "/renderer/index.html", ""},
      {"the main page, signed out", "GET", "/renderer/index.html", false, {}, 302, "/renderer/login.html", ""},
      {"a script, signed out", "GET", "/renderer/app.js", false, {}, 401, "", ""},
      {"the page script, signed out", "GET", "/__bridge/main.js", false, {}, 401, "", ""},
      {"the sign-in page, signed out", "GET", "/renderer/login.html", false, {}, 200, "", "login.js"},
      {"what it loads, signed out", "GET", "/shared/i18n.js", false, {}, 200, "", "FenwixI18n"},
      {"the main page", "GET", "/renderer/index.html", true, {}, 200, "", "<head><script src=\"/__bridge/main.js\"></script>"},
      {"its page script", "GET", "/__bridge/main.js", true, {}, 200, "", "/__bridge/socket"},
      {"a page a tab navigates to from another site", "GET", "/renderer/index.html", true,
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}}, 200, "", "<!doctype html>"},
      {"a script another site's page loads", "GET", "/renderer/app.js", true,
       {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "no-cors"}}, 403, "", ""},
      {"a fetch of another origin", "GET", "/renderer/index.html", true, {{"Origin", "http://127.0.0.1:1"}}, 403, "", ""},
      {"a fetch of our own origin", "GET", "/renderer/index.html", true, {{"Origin", own}}, 200, "", "<!doctype html>"},
      {"climbing out", "GET", "/renderer/../../etc/passwd", true, {}, 404, "", ""},
      {"writing a page", "POST", "/renderer/index.html", true, {}, 405, "", ""},
      {"the session, signed out", "GET", "/session", false, {}, 401, "", ""},
      {"the session, signed in", "GET", "/session", true, {}, 204, "", ""},
      {"another port's cookie", "GET", "/session", false, {{"Cookie", app::rpc::sessionCookieName(1) + "=" + app::rpc::sessionValue(s.Token())}}, 401, "", ""},
      {"a made-up cookie", "GET", "/session", false, {{"Cookie", app::rpc::sessionCookieName(s.Port()) + "=" + std::string(64, 'a')}}, 401, "", ""},
      {"the RPC beside it", "POST", "/jsonrpc", false, {}, 500, "", "Parse error"},
  };
  for (const Case& c : cases) {
    testhttp::Reply r = s.Web(c.method, c.target, c.signedIn, c.headers);
    // The body goes into the failure message because it often tells why the status differs; it is
    // cut at 200 characters so that a whole page does not flood the output.
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.substr(0, 200);
    if (!c.location.empty()) {
      EXPECT_EQ(r.Header("location"), c.location) << c.name;
    }
    EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.name;
    // Only pages and scripts that were really served are held to the framing header; redirects,
    // refusals and the RPC endpoint are left out. SAMEORIGIN still lets the interface show its own
    // pages in frames.
    if (c.status == 200 && c.target != "/jsonrpc") {
      EXPECT_EQ(r.Header("x-frame-options"), "SAMEORIGIN") << c.name;
    }
  }
}

// The token may come as a form field or as JSON, and both rows use the same token, so one sign-in
// does not use it up. Success is a 204 with the session cookie; a wrong, absent or shortened token
// gives 403 and no cookie.
TEST(WebInterfaceTest, SignInTakesTheTokenOnceAndAnswersAnHttpOnlySameSiteCookie) {
  Service s;
  struct Case {
    std::string name, type, body;
    int status;
  } cases[] = {
      {"a form", "application/x-www-form-urlencoded", "token=" + s.Token(), 204},
      {"JSON", "application/json", R"({"token":")" + s.Token() + R"("})", 204},
      {"a wrong token", "application/x-www-form-urlencoded", "token=guess", 403},
      {"no token", "application/json", "{}", 403},
      {"the token as a prefix", "application/x-www-form-urlencoded", "token=" + s.Token().substr(0, 8), 403},
  };
  for (const Case& c : cases) {
    // Sent without the session, so that the answer depends on the token in the body alone.
    testhttp::Reply r = s.Web("POST", "/login", false, {{"Content-Type", c.type}}, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    const std::string cookie = r.Header("set-cookie");
    // A refusal must not hand out a cookie, not even an empty one, and there are then no
    // attributes to look at.
    if (c.status != 204) {
      EXPECT_EQ(cookie, "") << c.name;
      continue;
    }
    EXPECT_EQ(cookie.find(app::rpc::sessionCookieName(s.Port()) + "="), 0u) << cookie;
    // Each part is sought with its leading semicolon, so it must be an attribute and not a piece
    // of the value. The order of the attributes is left open.
    for (const char* part : {"; Path=/", "; HttpOnly", "; SameSite=Strict", "; Max-Age="}) {
      EXPECT_NE(cookie.find(part), std::string::npos) << c.name << ": " << part;
    }
    EXPECT_EQ(cookie.find(s.Token()), std::string::npos) << "the cookie is not the token";
    EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "no TLS here";
  }
  // The token is right here, so the 403 can come only from the foreign Origin.
  EXPECT_EQ(s.Web("POST", "/login", false, {{"Origin", "https://evil.example"}, {"Content-Type", "application/x-www-form-urlencoded"}},
                  "token=" + s.Token()).status, 403) << "another origin's page cannot sign a browser in";
}

// A finished download of `size` bytes from the test server, saved as `name`; its id.
std::string finished(Service& s, const std::string& name, int64_t size) {
  // The helper returns a value, so it can't use ASSERT; after a timeout it records a failure and
  // returns an empty id, which the caller has to check.
  s.Files.SetGenerated("/finished.bin", size);
  // The "out" option gives the saved name, which is how the download is found again below; the
  // URL's own name would be finished.bin.
  s.Result("aria2.addUri", json::array({json::array({s.Files.URL("/finished.bin")}), {{"out", name}}}));
  std::string id;
  EXPECT_TRUE(testsrv::waitFor([&] {
    for (const engine::View& v : s.Manager->Views()) {
      // The id is taken only once the download is completed, so a match by name that is still
      // running keeps the wait going.
      if (v.Filename == name && v.Status == engine::StatusCompleted) id = v.ID;
    }
    return !id.empty();
  }, 30s));
  return id;
}

// The file is fetched whole first, then with the Range headers of the table, then with HEAD, and
// last without the session and under an unknown id.
TEST(WebInterfaceTest, AFinishedFileComesWholeAndInTheRangesAsked) {
  Service s;
  // With 100000 bytes the last offset is 99999, which the expected ranges below are worked out
  // from.
  const int64_t size = 100000;
  // The name has letters outside ASCII and a space, so that the two file names in
  // Content-Disposition come out different.
  const std::string id = finished(s, "ünïcode report.bin", size);
  ASSERT_FALSE(id.empty());
  const std::string all = testsrv::TestServer::PatternBytes(0, size);
  const std::string target = "/files/" + id;

  testhttp::Reply whole = s.Web("GET", target, true);
  ASSERT_EQ(whole.status, 200);
  // Compared as a bool, since EXPECT_EQ would print both 100000-byte strings on a mismatch.
  EXPECT_TRUE(whole.body == all) << "byte for byte";
  // In the plain name each non-ASCII byte becomes an underscore: ü and ï take two bytes in UTF-8,
  // so "ünï" turns into "__n__". The second name keeps the letters, percent-encoded, with the
  // space as %20.
  EXPECT_EQ(whole.Header("content-disposition"),
            "attachment; filename=\"__n__code report.bin\"; filename*=UTF-8''%C3%BCn%C3%AFcode%20report.bin");
  EXPECT_EQ(whole.Header("accept-ranges"), "bytes");
  // Kept for the last row of the table, where If-Range has to name the file's current tag for the
  // range to be honoured.
  const std::string etag = whole.Header("etag");

  struct Case {
    std::string name;
    testhttp::HeaderList headers;
    int status;
    // For "bytes=-7" the start is 100000 - 7 = 99993 and the length 7. The 416 row has length 0,
    // so its body must be empty.
    int64_t from, length;  // of the file, in the body
    std::string range;     // Content-Range
  } cases[] = {
      {"the first ten", {{"Range", "bytes=0-9"}}, 206, 0, 10, "bytes 0-9/100000"},
      {"from a point on", {{"Range", "bytes=99990-"}}, 206, 99990, 10, "bytes 99990-99999/100000"},
      {"the last seven", {{"Range", "bytes=-7"}}, 206, 99993, 7, "bytes 99993-99999/100000"},
      {"past the end, cut", {{"Range", "bytes=99998-200000"}}, 206, 99998, 2, "bytes 99998-99999/100000"},
      {"beyond the end", {{"Range", "bytes=100000-"}}, 416, 0, 0, "bytes */100000"},
      {"several ranges: the whole file", {{"Range", "bytes=0-1,5-6"}}, 200, 0, size, ""},
      {"nonsense: the whole file", {{"Range", "bytes=abc"}}, 200, 0, size, ""},
      {"a range of a changed file: the whole file", {{"Range", "bytes=0-9"}, {"If-Range", "\"other\""}}, 200, 0, size, ""},
      {"a range of the same file", {{"Range", "bytes=0-9"}, {"If-Range", etag}}, 206, 0, 10, "bytes 0-9/100000"},
  };
  for (const Case& c : cases) {
    testhttp::Reply r = s.Web("GET", target, true, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.Header("content-range"), c.range) << c.name;
    EXPECT_TRUE(r.body == all.substr(static_cast<size_t>(c.from), static_cast<size_t>(c.length))) << c.name;
  }

  // One connection carries both requests. If the HEAD reply sent the file's bytes, they would
  // stand where the next reply is expected and the 204 below could not be read.
  testhttp::Connection head(s.Port());
  testhttp::HeaderList headers = s.HostHeader();
  headers.push_back({"Cookie", s.Cookie()});
  ASSERT_TRUE(head.send(testhttp::requestText("HEAD", target, headers)));
  head.send(testhttp::requestText("GET", "/session", headers));  // the connection goes on after the head
  // A reply to HEAD has a length but no body: the next reply follows at once.
  testhttp::Reply first = head.read(20s, true);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.Header("content-length"), std::to_string(size));
  EXPECT_EQ(head.read(5s).status, 204);

  // The id is that of a real file, so the 401 shows that knowing an id is not enough without the
  // session.
  EXPECT_EQ(s.Web("GET", target, false).status, 401);
  EXPECT_EQ(s.Web("GET", "/files/no-such-download", true).status, 404);
}

// Browsers do not hold WebSockets to the same-origin policy, so the server has to judge the Origin
// itself. A socket opens when the origin is our own, the session cookie is there, the kind is
// known and a dialog names its id; each refused row breaks one of these.
TEST(WebInterfaceTest, OnlySignedInPagesOfOurOwnOriginOpenThePagesSocket) {
  Service s;
  const std::string cookie = s.Cookie();
  struct Case {
    std::string name, origin, target, cookie;
    bool opens;
  } cases[] = {
      {"our main page", origin(s), "/__bridge/socket?kind=main", cookie, true},
      {"our add dialog", origin(s), "/__bridge/socket?kind=add&id=4", cookie, true},
      {"without the session", origin(s), "/__bridge/socket?kind=main", "", false},
      {"a loopback page of another port", "http://127.0.0.1:8080", "/__bridge/socket?kind=main", cookie, false},
      {"a web page", "https://evil.example", "/__bridge/socket?kind=main", cookie, false},
      {"no Origin", "", "/__bridge/socket?kind=main", cookie, false},
      {"a kind of page the interface has not", origin(s), "/__bridge/socket?kind=popup&id=1", cookie, false},
      {"a dialog without its id", origin(s), "/__bridge/socket?kind=batch", cookie, false},
  };
  for (const Case& c : cases) {
    // The client lives for one turn of the loop, so no socket of an earlier row is still open when
    // the next one is tried.
    WsClient page(s.Port(), c.origin, c.target, c.cookie);
    EXPECT_EQ(page.Connected(), c.opens) << c.name << ": " << page.Refusal();
  }
}

// A request carries a number "i", a channel "c" and arguments "a". Its reply repeats the number as
// "r", with a value "v" or an error "e"; an event has its name in "ev" and its data in "v".
TEST(WebInterfaceTest, APageGetsItsRepliesAndTheEventsOfItsKind) {
  Service s;
  const std::string cookie = s.Cookie();
  WsClient main(s.Port(), origin(s), "/__bridge/socket?kind=main", cookie);
  WsClient dialog(s.Port(), origin(s), "/__bridge/socket?kind=add&id=9", cookie);
  ASSERT_TRUE(main.Connected() && dialog.Connected());
  // The key is looked for first because reading an absent key of a const json object is undefined,
  // and events have no "r" just as replies have no "ev".
  auto reply = [](int id) { return [id](const json& m) { return m.contains("r") && m["r"] == id; }; };
  auto event = [](const std::string& name) { return [name](const json& m) { return m.contains("ev") && m["ev"] == name; }; };

  main.Send(R"({"i":1,"c":"app:state"})");
  std::optional<json> state = main.Next(reply(1));
  ASSERT_TRUE(state);
  EXPECT_TRUE((*state)["v"]["downloads"].is_array());
  EXPECT_EQ((*state)["v"]["dataDir"], s.DataDir);

  // A refused channel still gets a numbered reply, with the reason in "e", so the page is not left
  // waiting.
  main.Send(R"({"i":2,"c":"shell:openPath","a":["/"]})");
  std::optional<json> blocked = main.Next(reply(2));
  ASSERT_TRUE(blocked);
  EXPECT_EQ((*blocked)["e"], "blocked channel shell:openPath") << "the desktop's own channels are not the web's";

  main.Send(R"({"i":3,"c":"win:minimize"})");
  std::optional<json> control = main.Next(reply(3));
  ASSERT_TRUE(control);
  EXPECT_FALSE(control->contains("e"));

  // The main page makes the change and the dialog's socket has to hear of it, which shows the
  // event is not just an answer to the sender.
  main.Send(R"({"i":4,"c":"settings:set","a":[{"maxConcurrent":4}]})");
  ASSERT_TRUE(main.Next(reply(4)));
  std::optional<json> heard = dialog.Next(event("settings:changed"));
  ASSERT_TRUE(heard) << "every page hears a settings change";
  EXPECT_EQ((*heard)["v"]["maxConcurrent"], 4);

  s.Files.SetGenerated("/one.bin", 1000);
  // Added through the RPC rather than by a page, so the event below does not depend on a page
  // having asked.
  s.Result("aria2.addUri", json::array({json::array({s.Files.URL("/one.bin")})}));
  std::optional<json> added = main.Next(event("dl:added"));
  ASSERT_TRUE(added) << "a main page hears the list";
  EXPECT_EQ((*added)["v"]["filename"], "one.bin");
  // Absence can only be shown by waiting. The main page already has its event at this point, so
  // one second is enough for a stray one to arrive.
  EXPECT_FALSE(dialog.Next(event("dl:added"), 1s)) << "a dialog's page does not";
}

// The id ties the steps together: the service hands it out in web:open, the dialog's socket names
// it when connecting, and add:init and add:confirm pass it as their first argument.
TEST(WebInterfaceTest, ADialogOpensInTheTabThatAskedAndClosesOnceConfirmed) {
  Service s;
  const std::string cookie = s.Cookie();
  WsClient asking(s.Port(), origin(s), "/__bridge/socket?kind=main", cookie);
  WsClient other(s.Port(), origin(s), "/__bridge/socket?kind=main", cookie);
  s.Files.SetGenerated("/asked.bin", 5000);
  const std::string url = s.Files.URL("/asked.bin");
  asking.Send(json{{"i", 1}, {"c", "ui:addUrl"}, {"a", {url}}}.dump());
  // value() falls back to "" when a message has no "ev", so a reply is passed over instead of
  // raising an error.
  std::optional<json> open = asking.Next([](const json& m) { return m.value("ev", "") == "web:open"; });
  ASSERT_TRUE(open);
  EXPECT_EQ((*open)["v"]["kind"], "add");
  const int64_t id = (*open)["v"]["id"];
  EXPECT_FALSE(other.Next([](const json& m) { return m.value("ev", "") == "web:open"; }, 1s)) << "only the tab that asked";

  WsClient layer(s.Port(), origin(s), "/__bridge/socket?kind=add&id=" + std::to_string(id), cookie);
  layer.Send(json{{"i", 1}, {"c", "add:init"}, {"a", {id}}}.dump());
  std::optional<json> init = layer.Next([](const json& m) { return m.value("r", 0) == 1; });
  ASSERT_TRUE(init);
  EXPECT_EQ((*init)["v"]["payload"]["url"], url);
  // What the dialog's form would send back. The size is that of the generated file, and "start" is
  // set because the test ends by waiting for the download to complete.
  const json download = {{"url", url}, {"type", "http"}, {"filename", "asked.bin"}, {"dir", s.DownloadDir},
                         {"category", "other"}, {"mime", ""}, {"size", 5000}, {"resumable", true}, {"start", true}, {"connections", nullptr}};
  layer.Send(json{{"i", 2}, {"c", "add:confirm"}, {"a", {id, download}}}.dump());
  EXPECT_TRUE(layer.Next([](const json& m) { return m.value("ev", "") == "web:close"; })) << "the layer is told to close";
  std::optional<json> confirmed = layer.Next([](const json& m) { return m.value("r", 0) == 2; });
  ASSERT_TRUE(confirmed);
  EXPECT_EQ((*confirmed)["v"]["ok"], true);
  // The test keeps its socket open after web:close, which lets it ask for the same id again; the
  // answer is a null value, not an error.
  layer.Send(json{{"i", 3}, {"c", "add:init"}, {"a", {id}}}.dump());
  std::optional<json> gone = layer.Next([](const json& m) { return m.value("r", 0) == 3; });
  ASSERT_TRUE(gone);
  EXPECT_TRUE((*gone)["v"].is_null()) << "a closed dialog has no contents";
  EXPECT_TRUE(testsrv::waitFor([&] {
    // The size is checked before views[0] is read, as the list may still be empty. Exactly one
    // entry also shows that asking and confirming did not each add a download.
    std::vector<engine::View> views = s.Manager->Views();
    return views.size() == 1 && views[0].Status == engine::StatusCompleted;
  }, 30s));
}

// Both ends of a range are inclusive. Of 10 bytes, "bytes=3-" is 3 to 9, "bytes=-3" starts at 10 -
// 3 = 7, and "bytes=-30" is cut to start at 0.
TEST(WebInterfaceTest, RangeHeadersAndAttachmentNames) {
  using app::rpc::RangeAsk;
  struct Case {
    std::string header;
    uint64_t size;
    // Unsatisfiable is for a well-formed range that holds no byte, such as the last 0 bytes or any
    // range of an empty file. Whole means the header is ignored: a reversed range, another unit,
    // or a number too large for 64 bits, which must not wrap round to a small offset.
    RangeAsk ask;
    uint64_t first, last;
  } cases[] = {
      {"bytes=0-0", 10, RangeAsk::Part, 0, 0},
      {"bytes=3-", 10, RangeAsk::Part, 3, 9},
      {"bytes=-3", 10, RangeAsk::Part, 7, 9},
      {"bytes=-30", 10, RangeAsk::Part, 0, 9},
      {"bytes=-0", 10, RangeAsk::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeAsk::Unsatisfiable, 0, 0},
      {"bytes=5-2", 10, RangeAsk::Whole, 0, 0},
      {"items=0-1", 10, RangeAsk::Whole, 0, 0},
      {"bytes=99999999999999999999-", 10, RangeAsk::Whole, 0, 0},
  };
  for (const Case& c : cases) {
    app::rpc::ByteRange r;
    EXPECT_EQ(app::rpc::parseRange(c.header, c.size, &r), c.ask) << c.header;
    // For the other two answers the row's first and last are only fillers and are not compared.
    if (c.ask == RangeAsk::Part) {
      EXPECT_EQ(std::make_pair(r.First, r.Last), std::make_pair(c.first, c.last)) << c.header;
    }
  }
  // A quote would end the quoted name and a backslash would escape the next character, so both
  // become underscores there; the encoded name keeps them as %22 and %5C.
  EXPECT_EQ(app::rpc::attachmentFor("a\"b\\c.txt"), "attachment; filename=\"a_b_c.txt\"; filename*=UTF-8''a%22b%5Cc.txt");
}

}  // namespace
}  // namespace rpctest
