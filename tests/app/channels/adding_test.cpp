// Adding downloads through the dialogs' channels, quick add and lists of links, against a real
// application, real dialog windows on the virtual display and a loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "engine/categories.h"
#include "tests/app/channels/harness.h"
#include "tests/support/test_server.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every playlist of the test streams goes out with this type, master and renditions alike; the
// segments are served without it.
constexpr const char* HLSType = "application/vnd.apple.mpegurl";

// A stream under `folder`: a master playlist of a 360p and a 720p rendition, each two segments of
// 100 transport packets.
void serveStream(testsrv::TestServer& server, const std::string& folder) {
  testsrv::FileOptions playlist;
  playlist.contentType = HLSType;
  // The 360p rendition comes first in the text, so a test that finds high.m3u8 in front shows that
  // the program sorted the variants and did not keep the playlist's order.
  server.SetFile(folder + "/master.m3u8",
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow.m3u8\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720\nhigh.m3u8\n",
                 playlist);
  // Both renditions name the same relative segments, which resolve to the two files below. A
  // finished download therefore has the same bytes whichever rendition was taken, and a test has
  // to tell them apart by URL.
  for (const char* rendition : {"/low.m3u8", "/high.m3u8"}) {
    server.SetFile(folder + rendition,
                   "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4,\nseg0.ts\n#EXTINF:4,\nseg1.ts\n#EXT-X-ENDLIST\n",
                   playlist);
  }
  // A transport packet is 188 bytes, so a segment is 18,800 bytes and the whole stream 37,600.
  server.SetGenerated(folder + "/seg0.ts", 188 * 100);
  server.SetGenerated(folder + "/seg1.ts", 188 * 100);
}

// Opens an add dialog as the extension or the command line would, and answers its id.
int64_t openAdd(AppHarness& h, const app::AddPayload& p) {
  int64_t newest = 0;
  // Dialogs are opened and looked up on the UI thread. The lambda writes to a local by reference,
  // so the result is read only after OnUI has returned.
  h.OnUI([&] {
    h.App().openAddDialog(p);
    // The highest open id below 100 wins, and 0 means that no add dialog is open. If the call only
    // brought an open dialog forward, the answer is still the highest open id, which need not be
    // that dialog's.
    for (int64_t id = 1; id < 100; ++id) {
      if (h.App().addDialog(id)) newest = id;
    }
  });
  return newest;
}

// Source, kind and size stay at their defaults, which the page later sees as "user", "file" and
// -1. Tests of intercepted links set the source themselves.
app::AddPayload pagePayload(const std::string& url) {
  app::AddPayload p;
  p.URL = url;
  p.Referrer = "https://site.example/page";
  p.UserAgent = "TestAgent/1.0";
  p.Cookies = "session=abc";
  p.Title = "A page title";
  return p;
}

// The answer a page sends when the user confirms. The name is file.bin whatever the link is
// called, the category is deliberately none of the known ones, and size and connections are null,
// so a caller also exercises the handling of missing values.
json confirmation(const std::string& url, const std::string& dir, bool start) {
  return json{{"url", url},       {"type", "http"},     {"filename", "file.bin"}, {"dir", dir},
              {"category", "not-a-category"}, {"mime", ""}, {"size", nullptr},   {"resumable", true},
              {"start", start},   {"connections", nullptr}};
}

// Follows one dialog from opening through probe and confirm to the finished file. The confirmation
// carries no referrer, user agent, cookies or title, so those found on the request and the record
// can only come from the payload the dialog was opened with.
TEST(AddDialog, ConfirmAddsADownloadThatCompletesWithThePagesIdentity) {
  AppHarness h;
  testsrv::TestServer server;
  const int64_t size = 3 << 20;
  server.SetGenerated("/file.bin", size);
  h.Run([&] {
    int64_t id = openAdd(h, pagePayload(server.URL("/file.bin")));
    ASSERT_GT(id, 0);
    // The id goes in as text here and as a number further down; the channel takes both.
    json init = h.Ask("add:init", {std::to_string(id)}).Value;
    EXPECT_EQ(init["payload"]["url"], server.URL("/file.bin"));
    EXPECT_EQ(init["payload"]["source"], "user");
    EXPECT_EQ(init["payload"]["kind"], "file");
    // The size is unknown until the probe below has asked the server.
    EXPECT_EQ(init["payload"]["size"], -1);
    EXPECT_EQ(init["categories"].size(), 7u);
    EXPECT_EQ(init["settings"]["downloadDir"], h.Downloads());

    json probed = h.Ask("add:probe", {init["payload"]}).Value;
    EXPECT_EQ(probed["kind"], "file");
    EXPECT_EQ(probed["size"], size);
    EXPECT_EQ(probed["resumable"], true);

    // The inbox position is taken before the confirm, so a dl:added event that arrives before the
    // answer is still found, while earlier events are not counted.
    size_t mark = h.Page().Inbox().Size();
    json done = h.Ask("add:confirm", {id, confirmation(server.URL("/file.bin"), h.Downloads(), true)}).Value;
    ASSERT_EQ(done["ok"], true) << done.dump();
    std::string newID = done["id"];
    EXPECT_TRUE(h.WaitEvent("dl:added", 5s, mark, [&](const json& v) { return v["id"] == newID; }));
    ASSERT_TRUE(waitFor([&] { return h.App().Manager().View(newID)->Status == engine::StatusCompleted; }, 30s));
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 3 MiB each.
    EXPECT_TRUE(readFile(h.Downloads() + "/file.bin") == testsrv::TestServer::PatternBytes(0, size))
        << "the file is byte for byte what the server sent";

    testsrv::Request last = server.LastRequest("/file.bin");
    EXPECT_EQ(last.Header("Referer"), "https://site.example/page");
    EXPECT_EQ(last.Header("User-Agent"), "TestAgent/1.0");
    EXPECT_NE(last.Header("Cookie").find("session=abc"), std::string::npos);
    engine::Record rec = *h.App().Manager().Get(newID);
    EXPECT_EQ(rec.Description, "A page title");
    EXPECT_EQ(rec.Category, engine::CategoryFor("file.bin", "")) << "a category that is none of the seven is left to the engine";
    EXPECT_EQ(h.App().Settings().S().RecentDirs.at(0), h.Downloads());
    // A null from add:init means that no dialog has this id. It is polled because the window may
    // close a little after the confirm was answered.
    EXPECT_TRUE(waitFor([&] { return h.Ask("add:init", {id}).Value.is_null(); }, 10s))
        << "the dialog closes after a confirmed add";
  });
}

// A refused confirm must neither add a download nor take the dialog away, so that the user can
// correct the folder.
TEST(AddDialog, RelativeFolderIsInvalidAndTheDialogStays) {
  AppHarness h;
  h.Run([&] {
    int64_t id = openAdd(h, pagePayload("https://files.example/a.zip"));
    json answer = h.Ask("add:confirm", {id, confirmation("https://files.example/a.zip", "dl/here", true)}).Value;
    EXPECT_EQ(answer, json({{"error", "invalid"}}));
    EXPECT_TRUE(h.App().Manager().Views().empty());
    // That something does not happen cannot be waited for, so a wrongly closing dialog gets 300 ms
    // to vanish before the check.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(h.Ask("add:init", {id}).Value.is_null());
  });
}

// A type that names no download type is refused where it enters, not taken for "http".
TEST(AddDialog, AnUnknownTypeIsInvalidAndNothingIsAdded) {
  AppHarness h;
  h.Run([&] {
    int64_t id = openAdd(h, pagePayload("https://files.example/a.zip"));
    // An unsupported name, a known name in the wrong letter case, an empty string, a number, and
    // null, which stands for a confirmation without the key.
    for (const json& type : {json("dash"), json("HLS"), json(""), json(5), json()}) {
      json c = confirmation("https://files.example/a.zip", h.Downloads(), true);
      // Erasing the key tests a missing type; sending null would test a type of the wrong kind
      // instead.
      if (type.is_null()) {
        c.erase("type");
      } else {
        c["type"] = type;
      }
      EXPECT_EQ(h.Ask("add:confirm", {id, c}).Value, json({{"error", "invalid"}})) << type.dump();
    }
    EXPECT_TRUE(h.App().Manager().Views().empty());
  });
}

// The payload lives with the dialog. Once the window is destroyed, a late confirm can use only
// what the confirmation itself holds, so the download is added with empty headers, cookies and
// description.
TEST(AddDialog, ConfirmAfterTheDialogClosedStillAddsWithoutThePagesIdentity) {
  AppHarness h;
  h.Run([&] {
    int64_t id = openAdd(h, pagePayload("https://files.example/a.zip"));
    h.OnUI([&] { h.App().addDialog(id)->Win->Destroy(); });
    // Without a start the record stays paused, and the test needs no server behind the link.
    json answer = h.Ask("add:confirm", {id, confirmation("https://files.example/a.zip", h.Downloads(), false)}).Value;
    ASSERT_EQ(answer["ok"], true);
    engine::Record rec = *h.App().Manager().Get(answer["id"]);
    EXPECT_EQ(rec.Status, engine::StatusPaused) << "added without start: paused";
    EXPECT_EQ(rec.Headers.Referrer, "");
    EXPECT_EQ(rec.Headers.UserAgent, "");
    EXPECT_EQ(rec.Cookies, "");
    EXPECT_EQ(rec.Description, "");
  });
}

TEST(AddDialog, ProbeReadsAMasterPlaylistAndReportsFailuresAsText) {
  AppHarness h;
  testsrv::TestServer server;
  serveStream(server, "/show");
  h.Run([&] {
    json info = h.Ask("add:probe", {{{"url", server.URL("/show/master.m3u8")}, {"title", "Evening News"}}}).Value;
    EXPECT_EQ(info["kind"], "hls");
    // The base name comes from the title sent along, not from the "master" in the link.
    EXPECT_EQ(info["baseName"], "Evening News");
    ASSERT_EQ(info["variants"].size(), 2u);
    EXPECT_EQ(info["variants"][0]["url"], server.URL("/show/high.m3u8")) << "best first";

    // A failed probe is an ordinary answer with an error text in it, which the dialog can show.
    json failed = h.Ask("add:probe", {{{"url", server.URL("/gone.bin")}}}).Value;
    EXPECT_EQ(failed, json({{"error", "HTTP 404"}}));
  });
}

// Covers the list a page sends, from removing duplicates through classifying each link to adding
// the chosen ones into their category folders.
TEST(BatchDialog, ListsEachLinkOnceWithWhatItIsAndAddsThemPerCategory) {
  AppHarness h;
  h.Run([&] {
    app::BatchPayload p;
    p.Referrer = "https://site.example/list";
    p.UserAgent = "TestAgent/1.0";
    p.Title = "Lectures";
    // The first and third entries share a link but not a text. The first one stays, so the item
    // checked below reads "Intro" and not "Intro again".
    p.Items = {{"https://files.example/v/intro.mp4", "Intro"},
               {"https://files.example/index.php", "Home"},
               {"https://files.example/v/intro.mp4", "Intro again"},
               {"https://files.example/pack.zip", ""},
               {"https://files.example/live/stream.m3u8?token=1", "Live"}};
    h.OnUI([&] { h.App().openBatchDialog(p); });
    // This is the first dialog of a fresh application, so its id is 1.
    json init = h.Ask("batch:init", {1}).Value;
    EXPECT_EQ(init["payload"], json({{"title", "Lectures"}, {"fromList", false}}));
    const json& items = init["items"];
    ASSERT_EQ(items.size(), 4u) << "a link listed twice appears once";
    EXPECT_EQ(items[0], json({{"url", "https://files.example/v/intro.mp4"}, {"text", "Intro"}, {"filename", "intro.mp4"},
                              {"ext", "mp4"}, {"category", "video"}, {"downloadable", true}}));
    EXPECT_EQ(items[1]["ext"], "php");
    EXPECT_EQ(items[1]["downloadable"], false) << "a web page";
    EXPECT_EQ(items[2]["category"], "compressed");
    // The link ends in a query, so the stream is recognised by the path before the question mark.
    EXPECT_EQ(items[3]["downloadable"], true) << "a stream";
    EXPECT_EQ(init["settings"]["downloadDir"], h.Downloads());

    // Three of the four items are confirmed, leaving out the web page. The folder "auto" asks for
    // one folder per category instead of a single folder for all.
    json answer = h.Ask("batch:confirm", {"1", {{"items", {{{"url", "https://files.example/v/intro.mp4"}},
                                                             {{"url", "https://files.example/pack.zip"}},
                                                             {{"url", "https://files.example/live/stream.m3u8?token=1"}}}},
                                                  {"dir", "auto"},
                                                  {"start", false}}})
                      .Value;
    EXPECT_EQ(answer, json({{"ok", true}}));
    std::vector<engine::View> views = h.App().Manager().Views();
    ASSERT_EQ(views.size(), 3u);
    // Records are looked up by link, so the test does not depend on the order in which the manager
    // lists them.
    std::map<std::string, engine::Record> byURL;
    for (const auto& v : views) byURL[v.URL] = *h.App().Manager().Get(v.ID);
    const engine::Record& video = byURL["https://files.example/v/intro.mp4"];
    EXPECT_EQ(video.Dir, h.Downloads() + "/Video");
    EXPECT_EQ(video.Type, engine::DownloadType::HTTP);
    // The confirmation sent only links, so the name is marked as guessed and the folder as chosen
    // automatically.
    EXPECT_TRUE(video.GuessedName);
    EXPECT_TRUE(video.AutoDir);
    EXPECT_EQ(video.Headers.Referrer, "https://site.example/list");
    EXPECT_EQ(video.Description, "Lectures");
    EXPECT_EQ(video.Status, engine::StatusPaused);
    EXPECT_EQ(byURL["https://files.example/pack.zip"].Dir, h.Downloads() + "/Compressed");
    const engine::Record& stream = byURL["https://files.example/live/stream.m3u8?token=1"];
    EXPECT_EQ(stream.Type, engine::DownloadType::HLS);
    // The playlist's own extension is replaced: stream.m3u8 is saved as stream.ts, since the file
    // will hold the joined segments.
    EXPECT_EQ(stream.Filename, "stream.ts");
    EXPECT_EQ(stream.Category, "video");
    EXPECT_EQ(stream.Dir, h.Downloads() + "/Video");
    // The same "auto" was sent for the stream, yet its Video folder is not marked automatic,
    // unlike that of the plain file above.
    EXPECT_FALSE(stream.AutoDir);
    EXPECT_TRUE(h.App().Settings().S().RecentDirs.empty()) << "an automatic folder is not a recent folder";
    EXPECT_TRUE(waitFor([&] { return h.Ask("batch:init", {1}).Value.is_null(); }, 10s));
    EXPECT_EQ(h.Ask("batch:confirm", {1, {{"items", json::array()}, {"dir", "auto"}}}).Value,
              json({{"error", "invalid"}}))
        << "the dialog is gone";
  });
}

// The first confirm is refused for its relative folder and the second succeeds with the same id,
// so a refusal must leave the batch dialog open.
TEST(BatchDialog, ChosenFolderIsUsedAndRemembered) {
  AppHarness h;
  h.Run([&] {
    app::BatchPayload p;
    p.Items = {{"https://files.example/a.zip", ""}};
    h.OnUI([&] { h.App().openBatchDialog(p); });
    std::string dir = h.Home() + "/chosen";
    EXPECT_EQ(h.Ask("batch:confirm", {1, {{"items", {{{"url", "https://files.example/a.zip"}}}}, {"dir", "chosen"}}}).Value,
              json({{"error", "invalid"}}))
        << "a relative folder";
    EXPECT_EQ(h.Ask("batch:confirm", {1, {{"items", {{{"url", "https://files.example/a.zip"}}}}, {"dir", dir},
                                          {"start", true}}})
                  .Value,
              json({{"ok", true}}));
    engine::View v = h.App().Manager().Views().at(0);
    // A chosen folder is used exactly as given, with no category folder below it.
    EXPECT_EQ(v.Dir, dir);
    EXPECT_FALSE(h.App().Manager().Get(v.ID)->AutoDir);
    EXPECT_EQ(h.App().Settings().S().RecentDirs.at(0), dir);
  });
}

TEST(Adding, LinksFromTextOpenOneBatchDialogOfAtMost5000) {
  AppHarness h;
  h.Run([&] {
    std::string text;
    // Each link is followed by a comma and surrounded by words, so the reader has to find where it
    // ends. A comma left on the link would fail the comparison with f4999.zip below.
    for (int i = 0; i < 6000; ++i) text += "see https://files.example/f" + std::to_string(i) + ".zip, ";
    EXPECT_EQ(h.Ask("ui:addLinks", {"text", text}).Value, json(nullptr));
    json init;
    // The channel answers null without naming a dialog, so the test asks until dialog 1 exists and
    // keeps that last answer for the checks.
    ASSERT_TRUE(waitFor([&] { return !(init = h.Ask("batch:init", {1}).Value).is_null(); }, 10s));
    EXPECT_EQ(init["payload"]["fromList"], true);
    ASSERT_EQ(init["items"].size(), 5000u);
    // The limit keeps the first links in their order: numbering starts at 0, so the 5000th item is
    // f4999.zip and f5000 to f5999 are dropped.
    EXPECT_EQ(init["items"][4999]["url"], "https://files.example/f4999.zip");
    EXPECT_EQ(init["items"][0]["text"], "");
  });
}

TEST(Adding, AddUrlOpensAnAddDialogForTheLink) {
  AppHarness h;
  h.Run([&] {
    EXPECT_EQ(h.Ask("ui:addUrl", {"https://files.example/setup.exe"}).Value, json(nullptr));
    json init;
    ASSERT_TRUE(waitFor([&] { return !(init = h.Ask("add:init", {1}).Value).is_null(); }, 10s));
    EXPECT_EQ(init["payload"]["url"], "https://files.example/setup.exe");
    EXPECT_EQ(init["payload"]["source"], "user");
  });
}

// How many add dialogs are open.
int openAddDialogs(AppHarness& h) {
  int n = 0;
  h.OnUI([&] {
    for (int64_t id = 1; id < 100; ++id) n += h.App().addDialog(id) ? 1 : 0;
  });
  return n;
}

// One link has at most one open add dialog. The ids also show that a request answered by an open
// dialog uses up no id, and that the id of a closed dialog is not given out again.
TEST(AddDialog, ALinkWhoseDialogIsOpenBringsThatDialogForwardInsteadOfASecond) {
  AppHarness h;
  h.Run([&] {
    const std::string link = "https://Files.Example/video-sample.mp4";
    int64_t first = openAdd(h, pagePayload(link));
    ASSERT_GT(first, 0);
    // The Add button takes the clipboard's link, the one the clipboard monitor opened a dialog for.
    EXPECT_EQ(h.Ask("ui:addUrl", {"https://files.example/video-sample.mp4#t=10"}).Value, json(nullptr));
    // Gives a wrongly opened second dialog time to appear before the dialogs are counted.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(openAddDialogs(h), 1) << "the same link (letter case of the host and fragment aside)";
    EXPECT_EQ(openAdd(h, pagePayload("https://files.example/other.mp4")), first + 1) << "another link gets its own dialog";
    EXPECT_EQ(openAddDialogs(h), 2);
    h.OnUI([&] { h.App().addDialog(first)->Win->Destroy(); });
    EXPECT_EQ(openAdd(h, pagePayload(link)), first + 2) << "once the dialog is gone, the link opens a new one";
  });
}

// A download is recognised by its link, not by its file name: the link ends in video-sample.mp4,
// but the confirmation saved it as file.bin, and that is the name add:find answers.
TEST(AddDialog, ALinkAlreadyInTheListIsNamedAndCanBeShownOrDownloadedAgain) {
  AppHarness h;
  testsrv::TestServer server;
  server.SetGenerated("/video-sample.mp4", 64 * 1024);
  h.Run([&] {
    const std::string link = server.URL("/video-sample.mp4");
    EXPECT_EQ(h.Ask("add:find", {link}).Value, json(nullptr)) << "nothing in the list yet";
    int64_t id = openAdd(h, pagePayload(link));
    json done = h.Ask("add:confirm", {id, confirmation(link, h.Downloads(), true)}).Value;
    ASSERT_EQ(done["ok"], true);
    std::string existing = done["id"];
    ASSERT_TRUE(waitFor([&] { return h.App().Manager().View(existing)->Status == engine::StatusCompleted; }, 30s));

    // The fragment does not take part in the comparison, so the link with "#again" still finds the
    // record.
    json found = h.Ask("add:find", {link + "#again"}).Value;
    EXPECT_EQ(found, json({{"id", existing}, {"filename", "file.bin"}, {"status", "completed"}, {"error", ""}}));
    EXPECT_EQ(h.Ask("add:find", {"not a link"}).Value, json(nullptr));

    // Show it: the main window selects it and the dialog closes.
    int64_t second = openAdd(h, pagePayload(link));
    size_t mark = h.Page().Inbox().Size();
    EXPECT_EQ(h.Ask("add:existing", {second, existing, "show"}).Value, json({{"ok", true}}));
    EXPECT_TRUE(h.WaitEvent("ui:select", 5s, mark, [&](const json& v) { return v == existing; }));
    EXPECT_TRUE(waitFor([&] { return h.Ask("add:init", {second}).Value.is_null(); }, 10s));

    // Download again: the same record starts over, no second download appears.
    int64_t third = openAdd(h, pagePayload(link));
    EXPECT_EQ(h.Ask("add:existing", {third, existing, "again"}).Value, json({{"ok", true}}));
    EXPECT_TRUE(waitFor([&] { return h.Ask("add:init", {third}).Value.is_null(); }, 10s));
    EXPECT_EQ(h.App().Manager().Views().size(), 1u);
    EXPECT_TRUE(waitFor([&] { return server.Requests("/video-sample.mp4") >= 2; }, 30s)) << "fetched again";
    EXPECT_EQ(h.Ask("add:existing", {999, existing, "show"}).Value, json(nullptr)) << "no such dialog";
  });
}

TEST(QuickAdd, InterceptedFileIsAddedAndStartedWithTheEnginesName) {
  // With the add dialog switched off, an intercepted link is added without asking, and a toast is
  // what tells the user.
  AppHarness h(json{{"showAddDialog", false}});
  testsrv::TestServer server;
  testsrv::FileOptions named;
  named.contentType = "application/pdf";
  // The link ends in "/get", so the name report.pdf can come only from this header.
  named.extraHeaders = {{"Content-Disposition", "attachment; filename=\"report.pdf\""}};
  server.SetGenerated("/get", 200 << 10, named);
  fs::create_directories(h.Downloads() + "/Documents");
  // An older file already has the name the server sends, so the new download must be numbered and
  // must leave this one as it is.
  std::ofstream(h.Downloads() + "/Documents/report.pdf") << "an older report";
  h.Run([&] {
    app::AddPayload p = pagePayload(server.URL("/get"));
    p.Source = "intercept";
    size_t mark = h.Page().Inbox().Size();
    h.OnUI([&] { h.App().openAddDialog(p); });
    // The toast names the final file, which is known only after the server has answered, hence the
    // long wait.
    std::optional<json> toast = h.WaitEvent("toast", 30s, mark);
    ASSERT_TRUE(toast);
    EXPECT_EQ(*toast, json({{"key", "toast.added"}, {"vars", {{"name", "report (1).pdf"}}}}));
    EXPECT_TRUE(h.Ask("add:init", {1}).Value.is_null()) << "no dialog opened";
    std::vector<engine::View> views = h.App().Manager().Views();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].Dir, h.Downloads() + "/Documents");
    EXPECT_EQ(views[0].Category, "documents");
    EXPECT_EQ(views[0].Referrer, "https://site.example/page");
    std::string target = h.Downloads() + "/Documents/report (1).pdf";
    ASSERT_TRUE(waitFor([&] { return h.App().Manager().View(views[0].ID)->Status == engine::StatusCompleted; }, 30s));
    EXPECT_TRUE(readFile(target) == testsrv::TestServer::PatternBytes(0, 200 << 10));
    EXPECT_EQ(readFile(h.Downloads() + "/Documents/report.pdf"), "an older report");
  });
}

// A master playlist cannot be saved as a file itself, so the record must point at one rendition's
// playlist, here the 720p one that is sorted first.
TEST(QuickAdd, InterceptedStreamIsSavedFromTheFirstVariantInTheVideoFolder) {
  AppHarness h(json{{"showAddDialog", false}});
  testsrv::TestServer server;
  serveStream(server, "/tv");
  h.Run([&] {
    app::AddPayload p;
    p.URL = server.URL("/tv/master.m3u8");
    p.Title = "Evening News";
    p.Kind = "hls";
    p.Source = "intercept";
    size_t mark = h.Page().Inbox().Size();
    h.OnUI([&] { h.App().openAddDialog(p); });
    std::optional<json> toast = h.WaitEvent("toast", 30s, mark);
    ASSERT_TRUE(toast);
    EXPECT_EQ((*toast)["vars"]["name"], "Evening News.ts");
    engine::View v = h.App().Manager().Views().at(0);
    EXPECT_EQ(v.URL, server.URL("/tv/high.m3u8"));
    EXPECT_EQ(v.Type, engine::DownloadType::HLS);
    EXPECT_EQ(v.Category, "video");
    EXPECT_EQ(v.Dir, h.Downloads() + "/Video");
    ASSERT_TRUE(waitFor([&] { return h.App().Manager().View(v.ID)->Status == engine::StatusCompleted; }, 30s));
    // Both segments of 18,800 bytes are joined into one file of 37,600.
    EXPECT_EQ(fs::file_size(h.Downloads() + "/Video/Evening News.ts"), 2u * 188 * 100);
  });
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// While a nested message loop runs, channels are still answered but a requested add dialog is held
// back. It opens once the outer loop has control again.
TEST(Adding, NestedLoopHoldsTheAddDialogBackUntilTheLoopIsAtTheTopAgain) {
  AppHarness h(json::object(), true);
  h.Run([&] {
    // The clock starts before the nested loop does, so the three seconds measured below include
    // all of it.
    auto start = std::chrono::steady_clock::now();
    h.Tell("dbg:nest");
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(h.Ask("add:init", {1}).Value.is_null()) << "no dialog while the loop is nested";
    json init;
    ASSERT_TRUE(waitFor([&] { return !(init = h.Ask("add:init", {1}).Value).is_null(); }, 20s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(init["payload"]["source"], "user");
    // The log line is already there when the dialog is first seen, which puts the end of the
    // nested loop before the opening.
    EXPECT_NE(readFile(h.DataDir() + "/error.log").find("debugNest: nested loop finished"), std::string::npos);
  });
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// What the shell does when a dialog's page cannot be created: it reports the failure.
void failPage(AppHarness& h, const std::shared_ptr<win::Window>& w) {
  h.OnUI([&] {
    // The callback is copied out before it is called, because running it destroys the window whose
    // view holds the original.
    win::Func fail = w->WebView()->Opts().OnFail;
    fail();
  });
}

// A failed page earns one retry under a new id with the same payload, and a second failure ends
// it. Without that limit, a page that can never be created would reopen its dialog forever.
TEST(Adding, DialogWhosePageFailsIsOpenedOnceMoreWithTheSamePayload) {
  AppHarness h;
  h.Run([&] {
    h.OnUI([&] { h.App().openAddDialog(pagePayload("https://files.example/a.zip")); });
    std::shared_ptr<win::Window> first;
    // Holding the shared pointer keeps the window object alive after the application drops the
    // dialog, so it can still be asked whether it was destroyed.
    h.OnUI([&] { first = h.App().addDialog(1)->Win; });
    failPage(h, first);
    EXPECT_TRUE(first->Destroyed());
    EXPECT_TRUE(h.Ask("add:init", {1}).Value.is_null());
    json again = h.Ask("add:init", {2}).Value;
    ASSERT_FALSE(again.is_null()) << "reopened under a new id";
    EXPECT_EQ(again["payload"]["url"], "https://files.example/a.zip");
    EXPECT_EQ(again["payload"]["title"], "A page title");

    std::shared_ptr<win::Window> second;
    h.OnUI([&] { second = h.App().addDialog(2)->Win; });
    failPage(h, second);
    EXPECT_TRUE(h.Ask("add:init", {2}).Value.is_null());
    EXPECT_TRUE(h.Ask("add:init", {3}).Value.is_null()) << "a second failure leaves it closed";

    app::BatchPayload links;
    links.Items = {{"https://files.example/b.zip", ""}};
    h.OnUI([&] { h.App().openBatchDialog(links); });
    std::shared_ptr<win::Window> batch;
    // Add and batch dialogs draw ids from one sequence: the two add attempts took 1 and 2, this
    // batch dialog has 3, and its retry gets 4.
    h.OnUI([&] { batch = h.App().batchDialog(3)->Win; });
    failPage(h, batch);
    EXPECT_EQ(h.Ask("batch:init", {4}).Value["items"][0]["url"], "https://files.example/b.zip");
  });
}

}  // namespace
}  // namespace apptest
