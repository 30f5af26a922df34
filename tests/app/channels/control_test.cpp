// The channels of the user's control over the queue and single downloads, on a real application:
// queue moves and what the page hears of them, a download's own limit, the finished file's path
// and move, lists of downloads in (an aria2 input file into the batch dialog, refused with its line
// when it cannot be read) and out (read back the same), and the settings file out and back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/desktop/clipboard_monitor.h"
#include "engine/manager.h"
#include "tests/app/channels/harness.h"
#include "tests/support/test_server.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Adds a download that is not started, so it stays in the waiting order and its made-up host is
// never contacted. Returns the new download's id.
std::string addPaused(AppHarness& h, const std::string& url, const std::string& name) {
  engine::AddRequest req;
  req.URL = url;
  req.Filename = name;
  req.Dir = h.Downloads();
  req.Start = false;
  return h.App().Manager().Add(req).first;
}

// The temporary stream is closed at the end of the statement, so the whole text is on disk before
// a channel is asked to read it.
void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(QueueChannels, MovesReachTheManagerAndThePageHearsTheNewQueueTimes) {
  AppHarness h;
  h.Run([&] {
    const std::string a = addPaused(h, "https://files.example/a.zip", "a.zip");
    const std::string b = addPaused(h, "https://files.example/b.zip", "b.zip");
    const std::string c = addPaused(h, "https://files.example/c.zip", "c.zip");
    ASSERT_EQ(h.App().Manager().WaitingOrder(), (std::vector<std::string>{a, b, c})) << "added one after another";
    // Adding the downloads may have sent events too; waiting from this index on leaves them out.
    const size_t before = h.Page().Inbox().Size();
    EXPECT_EQ(h.Ask("queue:move", {{c}, "top"}).Value, json(true));
    EXPECT_EQ(h.App().Manager().WaitingOrder(), (std::vector<std::string>{c, a, b}));
    auto changed = h.WaitEvent("dl:changed", 10s, before, [&](const json& v) { return v["id"] == c; });
    ASSERT_TRUE(changed);
    // The order follows the queue times: c now stands before a, so its time must be the smaller
    // one.
    EXPECT_LT((*changed)["queueTime"].get<int64_t>(), h.App().Manager().View(a)->QueueTime);

    // From c, a, b the two chosen rows move up together past c and keep their own order, giving a,
    // b, c.
    EXPECT_EQ(h.Ask("queue:move", {{a, b}, "up"}).Value, json(true));
    EXPECT_EQ(h.App().Manager().WaitingOrder(), (std::vector<std::string>{a, b, c}));
    // An empty target id means the end of the queue: a leaves the front of a, b, c and lands
    // behind c.
    EXPECT_EQ(h.Ask("queue:moveBefore", {{a}, ""}).Value, json(true));
    EXPECT_EQ(h.App().Manager().WaitingOrder(), (std::vector<std::string>{b, c, a}));
    // The reply tells whether anything moved, and a is last already.
    EXPECT_EQ(h.Ask("queue:move", {{a}, "bottom"}).Value, json(false)) << "already there";

    EXPECT_EQ(h.Ask("dl:setSpeedLimit", {b, 65536}).Value, json(nullptr));
    EXPECT_EQ(h.App().Manager().Get(b)->SpeedLimit, 65536);
    EXPECT_EQ(h.Ask("dl:setSpeedLimit", {b, -3}).Value, json(nullptr));
    EXPECT_EQ(h.App().Manager().Get(b)->SpeedLimit, 0) << "a negative limit is none";
  });
}

TEST(RowChannels, AFinishedFilesPathIsCopiedAndTheFileMovesWithItsRecord) {
  testsrv::TestServer server;
  server.SetGenerated("/done.bin", 50000);
  AppHarness h;
  h.Run([&] {
    engine::AddRequest req;
    req.URL = server.URL("/done.bin");
    req.Filename = "done.bin";
    req.Dir = h.Downloads();
    req.Start = true;
    const std::string id = h.App().Manager().Add(req).first;
    // Both channels below need the finished file, so the scenario waits for the real transfer from
    // the test server to complete.
    ASSERT_TRUE(waitFor([&] { return h.App().Manager().View(id)->Status == engine::StatusCompleted; }, 30s));

    EXPECT_EQ(h.Ask("dl:copyPath", {id}).Value, json(true));
    EXPECT_TRUE(waitFor([&] { return app::clipboardText() == h.Downloads() + "/done.bin"; }, 10s));

    const std::string archive = h.Home() + "/archive";
    fs::create_directories(archive);
    json moved = h.Ask("dl:moveTo", {id, archive}).Value;
    EXPECT_EQ(moved, json({{"ok", true}, {"dir", archive}}));
    EXPECT_TRUE(fs::exists(archive + "/done.bin"));
    EXPECT_FALSE(fs::exists(h.Downloads() + "/done.bin"));
    EXPECT_EQ(h.App().Manager().Get(id)->Dir, archive);

    // This folder is never created, so the move is refused and the file must remain in the archive
    // from the first move.
    json refused = h.Ask("dl:moveTo", {id, h.Home() + "/not-there"}).Value;
    EXPECT_EQ(refused["error"], "unwritable");
    EXPECT_TRUE(fs::exists(archive + "/done.bin")) << "the file stays where it was";
  });
}

// An aria2 input file as aria2c reads it: links with indented options, a comment, an option we do
// not use and a link that is no web link.
constexpr const char* kInputFile =
    "# made by hand for aria2c -i\n"
    "https://files.example/iso/big.iso\n"
    "  dir=isos\n"
    "  out=ubuntu.iso\n"
    "  header=Referer: https://files.example/iso/\n"
    "  split=4\n"
    "  checksum=sha-1=0123456789abcdef0123456789abcdef01234567\n"
    "  continue=true\n"
    "ftp://old.example/file.zip\n"
    "  out=old.zip\n"
    "https://files.example/docs/manual.pdf\n"
    "  max-download-limit=200K\n";

TEST(ListChannels, AnAria2InputFileFillsTheBatchDialogAndAddsWithItsOptions) {
  AppHarness h;
  h.Run([&] {
    const std::string list = h.Home() + "/list.aria2.txt";
    write(list, kInputFile);
    EXPECT_EQ(h.Ask("ui:importList", {list}).Value, json({{"ok", true}, {"count", 2}}));
    json init;
    // The assignment inside the condition keeps the last reply, so once the wait succeeds `init`
    // holds the dialog's data and needs no second request.
    ASSERT_TRUE(waitFor([&] { return !(init = h.Ask("batch:init", {1}).Value).is_null(); }, 10s));
    EXPECT_EQ(init["payload"]["listName"], "list.aria2.txt");
    EXPECT_EQ(init["payload"]["fromList"], true);
    ASSERT_EQ(init["payload"]["notices"].size(), 2u);
    EXPECT_EQ(init["payload"]["notices"][0], json({{"line", 8}, {"kind", "option"}, {"name", "continue"}, {"text", "option \"continue\" is not used"}}));
    EXPECT_EQ(init["payload"]["notices"][1]["kind"], "link");
    ASSERT_EQ(init["items"].size(), 2u);
    EXPECT_EQ(init["items"][0]["filename"], "ubuntu.iso");
    EXPECT_EQ(init["items"][0]["dir"], "isos");
    EXPECT_EQ(init["items"][1]["filename"], "manual.pdf");

    const std::string chosen = h.Home() + "/chosen";
    fs::create_directories(chosen);
    // Only the addresses are sent back. The names, subfolder, referrer, connections, checksum and
    // limit checked below can therefore come only from what the application kept of the imported
    // list.
    json items = {{{"url", "https://files.example/iso/big.iso"}}, {{"url", "https://files.example/docs/manual.pdf"}}};
    ASSERT_EQ(h.Ask("batch:confirm", {1, {{"items", items}, {"dir", chosen}, {"start", false}}}).Value, json({{"ok", true}}));
    std::map<std::string, engine::Record> byURL;
    // The reply to the confirmation carries no ids, so the records are looked up by address.
    for (const auto& v : h.App().Manager().Views()) byURL[v.URL] = *h.App().Manager().Get(v.ID);
    const engine::Record& iso = byURL.at("https://files.example/iso/big.iso");
    EXPECT_EQ(iso.Dir, chosen + "/isos") << "a folder of the list is under the folder chosen";
    EXPECT_EQ(iso.Filename, "ubuntu.iso");
    // The name was given by `out` and not derived from the address, so it must not count as a
    // guess.
    EXPECT_FALSE(iso.GuessedName);
    EXPECT_EQ(iso.Headers.Referrer, "https://files.example/iso/");
    EXPECT_EQ(iso.Connections, 4);
    EXPECT_EQ(iso.Checksum, "sha-1=0123456789abcdef0123456789abcdef01234567");
    const engine::Record& manual = byURL.at("https://files.example/docs/manual.pdf");
    EXPECT_EQ(manual.Dir, chosen);
    // The suffix K counts 1024 bytes: 200K becomes 204800.
    EXPECT_EQ(manual.SpeedLimit, 200 * 1024);
    // Both were added with `start` false, so they are still waiting and their order can be
    // compared with the file's.
    const auto order = h.App().Manager().WaitingOrder();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(h.App().Manager().View(order[0])->URL, "https://files.example/iso/big.iso") << "in the list's order";
  });
}

TEST(ListChannels, AListThatCannotBeReadIsRefusedWithItsLineAndChangesNothing) {
  AppHarness h;
  h.Run([&] {
    addPaused(h, "https://files.example/kept.zip", "kept.zip");
    const std::string list = h.Home() + "/bad.txt";
    write(list, "https://files.example/a.zip\n  out=a.zip\n  split=lots\nhttps://files.example/b.zip\n");
    EXPECT_EQ(h.Ask("ui:importList", {list}).Value,
              json({{"error", "value"}, {"line", 3}, {"name", "split"}, {"text", "split needs a whole number of connections, not \"lots\""}}));
    write(list, "no links at all\n");
    EXPECT_EQ(h.Ask("ui:importList", {list}).Value["error"], "noLinks");
    // A dialog would open a moment after the reply, so it gets time to appear before its absence
    // is checked.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(h.Ask("batch:init", {1}).Value.is_null()) << "no batch dialog opened";
    // The one download left is the one added at the start.
    EXPECT_EQ(h.App().Manager().Views().size(), 1u);
  });
}

// Writes two downloads to an aria2 list and reads the list in again. The space in one name and the
// non-ASCII letters in the other must survive the trip, as must the query in the address.
TEST(ListChannels, ExportedListsReadBackTheSameDownloads) {
  AppHarness h;
  h.Run([&] {
    engine::AddRequest req;
    req.URL = "https://files.example/a.bin?x=1";
    req.Filename = "first file.bin";
    req.Dir = h.Home() + "/elsewhere";
    req.Headers.Referrer = "https://files.example/";
    req.Connections = 3;
    req.SpeedLimit = 300000;
    const std::string a = h.App().Manager().Add(req).first;
    const std::string b = addPaused(h, "https://files.example/b.mp4", "ویدیو.mp4");

    const std::string aria2 = h.Home() + "/out.aria2.txt";
    // An empty id array exports every download, which is why the import below counts two.
    EXPECT_EQ(h.Ask("ui:exportList", {json::array(), "aria2", aria2}).Value, json({{"ok", true}, {"path", aria2}}));
    const std::string links = h.Home() + "/links.txt";
    // With an id given, only that download is written, and this format holds nothing but the
    // address and a line end.
    EXPECT_EQ(h.Ask("ui:exportList", {{b}, "links", links}).Value, json({{"ok", true}, {"path", links}}));
    EXPECT_EQ(readFile(links), "https://files.example/b.mp4\n");

    ASSERT_EQ(h.Ask("ui:importList", {aria2}).Value, json({{"ok", true}, {"count", 2}}));
    json init;
    ASSERT_TRUE(waitFor([&] { return !(init = h.Ask("batch:init", {1}).Value).is_null(); }, 10s));
    EXPECT_FALSE(init["payload"].contains("notices")) << "nothing of an export is left out";
    ASSERT_EQ(init["items"].size(), 2u);
    EXPECT_EQ(init["items"][0]["url"], "https://files.example/a.bin?x=1");
    EXPECT_EQ(init["items"][0]["filename"], "first file.bin");
    // Unlike the relative `isos` of the input file above, the folders of an export are absolute
    // and come back unchanged.
    EXPECT_EQ(init["items"][0]["dir"], h.Home() + "/elsewhere");
    EXPECT_EQ(init["items"][1]["filename"], "ویدیو.mp4");
    EXPECT_EQ(init["items"][1]["dir"], h.Downloads());
    (void)a;
  });
}

TEST(SettingsFileChannels, ExportedSettingsComeBackAndABrokenFileChangesNothing) {
  AppHarness h;
  h.Run([&] {
    h.App().Settings().UpdateSettings({{"maxConcurrent", 5}, {"maxPerHost", 2}, {"language", "en"}, {"userAgent", "Mine/1"}});
    const std::string file = h.Home() + "/settings-export.json";
    EXPECT_EQ(h.Ask("settings:export", {file}).Value, json({{"ok", true}, {"path", file}}));
    // The values are changed after the export, so finding the old ones again proves that the
    // import brought them back.
    h.App().Settings().UpdateSettings({{"maxConcurrent", 1}, {"maxPerHost", 0}, {"userAgent", "Other/2"}});
    // Set after the export as well: the file knows nothing of this place, and the import must
    // leave it alone.
    h.App().Settings().Change([](app::Settings& s) { s.WindowBounds = app::Bounds{10, 20, 900, 600, false}; }, 1s);

    json imported = h.Ask("settings:import", {file}).Value;
    EXPECT_EQ(imported["ok"], true);
    app::Settings s = h.App().Settings().S();
    EXPECT_EQ(s.MaxConcurrent, 5);
    EXPECT_EQ(s.MaxPerHost, 2);
    EXPECT_EQ(s.UserAgent, "Mine/1");
    ASSERT_TRUE(s.WindowBounds.has_value());
    EXPECT_EQ(s.WindowBounds->X, 10) << "this computer's window place stays";
    // The settings handed to the engine must follow the import too, not just the stored ones.
    EXPECT_EQ(h.App().Settings().Engine().MaxPerHost, 2);

    const std::string broken = h.Home() + "/broken.json";
    write(broken, "{\n \"maxConcurrent\": 2,\n \"userAgent\": \"x\"\n \"language\": \"fa\"\n}\n");
    json refused = h.Ask("settings:import", {broken}).Value;
    EXPECT_EQ(refused["error"], "notJSON");
    EXPECT_EQ(refused["line"], 4);
    // This file is proper JSON with a string where a number belongs. The good `maxConcurrent` of 2
    // comes before it and still must not be applied, so the value stays 5.
    write(broken, "{\n \"maxConcurrent\": 2,\n \"connections\": \"eight\"\n}\n");
    refused = h.Ask("settings:import", {broken}).Value;
    EXPECT_EQ(refused, json({{"error", "wrongType"}, {"line", 3}, {"name", "connections"}, {"text", "the value of \"connections\" has the wrong type"}}));
    EXPECT_EQ(h.App().Settings().S().MaxConcurrent, 5) << "nothing changed";
  });
}

}  // namespace
}  // namespace apptest
