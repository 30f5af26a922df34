// The main window's page in the real program on a virtual display, with downloads running from a
// loopback server: what the user sees (screenshots of the window, looked at by pixel) and what the
// page and the engine make of the user's presses and keys, sent through the X server. The page is
// read through the debug server's "/page", the engine through "/state". Each test has a loopback
// interface of its own (scripts/with_private_network.sh).
#include <httplib.h>

#include "engine/record.h"
#include "tests/app/driven/main_window.h"
#include "tests/support/test_server.h"

namespace desktoptest {
namespace {

TEST(MainPage, LiveDownloadsAsTheUserSeesAndDrivesThem) {
  SKIP_IN_WAYLAND("presses and types through xdotool");
  testsrv::TestServer server;
  testsrv::FileOptions slow;
  slow.bytesPerSecond = 48 * 1024;  // per connection: they run through the whole test
  server.SetGenerated("/slow-video.mp4", 96 << 20, slow);
  server.SetGenerated("/slow-archive.zip", 64 << 20, slow);
  server.SetGenerated("/report.pdf", 300 * 1024);

  MainWindow w({{"showAddDialog", false}, {"showCompletePopup", false}, {"language", "fa"}, {"theme", "dark"}});
  ASSERT_NO_FATAL_FAILURE(w.start());
  for (const char* path : {"/slow-video.mp4", "/slow-archive.zip", "/report.pdf"}) {
    json payload = {{"url", server.URL(path)}, {"source", "intercept"}};
    ASSERT_TRUE(debugClient().Post("/add", payload.dump(), "application/json"));
  }
  std::string video, archive, report;
  ASSERT_TRUE(waitFor(
      [&] {
        int running = 0;
        for (const json& v : engineState()) {
          std::string name = v["filename"];
          if (name == "slow-video.mp4") video = v["id"];
          if (name == "slow-archive.zip") archive = v["id"];
          if (name == "report.pdf") report = v["id"];
          if (v["status"] == "downloading" && v["received"].get<int64_t>() > 0 && v["speed"].get<int64_t>() > 0) ++running;
        }
        return running == 2 && engineStatus(report) == "completed";
      },
      60s))
      << engineState().dump(1);

  // The rows as the engine has them: running ones with speed and time left, the finished one full.
  // The page hears of the finished download a moment after the engine: it waits for that too.
  ASSERT_TRUE(pageSays("document.querySelectorAll('#rows .row').length === 3 && "
                       "document.querySelector('" + rowOf(video) + " .c-speed').textContent.includes('KB/s') && "
                       "document.querySelector('" + rowOf(report) + "').classList.contains('is-completed')"))
      << page("document.getElementById('rows').innerText").dump();
  json cells = page("[...document.querySelectorAll('#rows .row')].map(r => ({id: r.dataset.id, cls: r.className,"
                    " pct: r.querySelector('.pct').textContent, speed: r.querySelector('.c-speed').textContent,"
                    " eta: r.querySelector('.c-eta').textContent, bar: r.querySelector('.bar').className}))");
  for (const json& row : cells) {
    if (row["id"] == report) {
      EXPECT_EQ(row["pct"], "۱۰۰٪") << row;
      EXPECT_NE(row["cls"].get<std::string>().find("is-completed"), std::string::npos) << row;
    } else {
      EXPECT_NE(row["cls"].get<std::string>().find("is-downloading"), std::string::npos) << row;
      EXPECT_NE(row["speed"].get<std::string>().find("KB/s"), std::string::npos) << row;
      EXPECT_NE(row["eta"], "") << row;
    }
  }
  // The speed card and the chip follow the ticks.
  EXPECT_TRUE(pageSays("!document.getElementById('speed-chip').hidden && "
                       "document.getElementById('side-speed').textContent.includes('KB/s')"));

  // On the screen: the finished row's bar full and green, the theme's colours at the corners.
  Rect doneBar = w.rectOf(rowOf(report) + " .bar");
  auto green = [&](const std::string& f) { return w.colourAt(f, doneBar).near(rgbOf(0x34D399), 40); };
  std::string shot = w.shotWhen("live-dark-fa", green);
  EXPECT_TRUE(green(shot)) << w.colourAt(shot, doneBar) << " in " << shot;
  EXPECT_EQ(w.framedIn(shot, Dark, true), "") << shot;

  // Selecting a running row and pulling up the drawer: its segment map and speed graph fill and
  // keep moving while the download runs.
  w.click(rowOf(video));
  ASSERT_TRUE(pageSays("FenwixMain.state.sel.selected.has('" + video + "') && !document.getElementById('drawer').hidden"));
  w.click("#drawer-tab");
  ASSERT_TRUE(pageSays("FenwixMain.state.detailsOpen && FenwixMain.state.detailsData && "
                       "FenwixMain.state.detailsData.segments.length > 1 && FenwixMain.state.detailsData.history.length > 1"))
      << page("JSON.stringify(FenwixMain.state.detailsData)").dump();
  std::this_thread::sleep_for(1500ms);  // the drawer opens over 0.3 s; one more tick arrives
  std::string drawerShot = w.shot("drawer-dark-fa");
  Rect seg = w.rectOf("#details .d-seg");
  ASSERT_GT(seg.w, 100);
  int64_t before = page("FenwixMain.state.detailsData.received").get<int64_t>();
  ASSERT_TRUE(pageSays("FenwixMain.state.detailsData.received > " + std::to_string(before), 10s))
      << "the drawer's record is fetched again while the download runs";
  std::string crop = " -crop " + std::to_string(seg.w) + "x" + std::to_string(seg.h) + "+" +
                     std::to_string(seg.x - w.window().x) + "+" + std::to_string(seg.y - w.window().y);
  auto moved = [&](const std::string& f) {
    return run("compare -metric AE" + crop + " " + drawerShot + " " + f + " null: 2>&1") != "0";
  };
  EXPECT_TRUE(moved(w.shotWhen("drawer-dark-fa-later", moved))) << "the segment map is drawn again as the segments grow";

  // Pause and resume from the drawer act on the real download.
  w.click("#details .d-actions button");
  ASSERT_TRUE(waitFor([&] { return engineStatus(video) == "paused"; }, 20s)) << engineView(video);
  ASSERT_TRUE(pageSays("document.querySelector('" + rowOf(video) + "').classList.contains('is-paused')"));
  w.shot("paused-dark-fa");
  w.click("#details .d-actions button");
  ASSERT_TRUE(waitFor([&] { std::string s = engineStatus(video); return s == "downloading" || s == "connecting"; }, 20s))
      << engineView(video);

  // The context menu of a row: the entries it offers act on that download.
  w.click(rowOf(archive), 3);
  ASSERT_TRUE(pageSays("document.querySelector('.menu')"));
  Rect menu = w.rectOf(".menu");
  auto menuShown = [&](const std::string& f) { return w.colourAt(f, {menu.x + 10, menu.y, 0, menu.h}).near(Dark.elevated, 3); };
  EXPECT_TRUE(menuShown(w.shotWhen("menu-dark-fa", menuShown))) << "the menu is on the screen";
  ASSERT_TRUE(pageSays("(() => { const b = [...document.querySelectorAll('.menu .menu-item')]"
                       ".find(b => b.querySelector('.label').textContent === F.t('cm.pause')); if (b) b.dataset.pick = 1; return b; })()"))
      << page("document.querySelector('.menu').innerText").dump();
  w.click(".menu .menu-item[data-pick]");
  ASSERT_TRUE(waitFor([&] { return engineStatus(archive) == "paused"; }, 20s)) << engineView(archive);

  // Keys: an arrow moves the selection to the next row, Space pauses and resumes the selected
  // download, Delete asks and removes it.
  ASSERT_TRUE(pageSays("FenwixMain.state.sel.selected.has('" + archive + "')"));
  json order = page("FenwixMain.state.order");
  size_t at = std::find(order.begin(), order.end(), json(archive)) - order.begin();
  ASSERT_LT(at, order.size()) << order;
  bool up = at > 0;
  std::string next = order[up ? at - 1 : at + 1];
  keys(up ? "Up" : "Down");
  ASSERT_TRUE(pageSays("FenwixMain.state.sel.selected.size === 1 && FenwixMain.state.sel.selected.has('" + next + "')"));
  keys(up ? "Down" : "Up");
  ASSERT_TRUE(pageSays("FenwixMain.state.sel.selected.size === 1 && FenwixMain.state.sel.selected.has('" + archive + "')"));
  keys("space");
  ASSERT_TRUE(waitFor([&] { std::string s = engineStatus(archive); return s == "downloading" || s == "connecting"; }, 20s))
      << engineView(archive);
  keys("Delete");
  ASSERT_TRUE(pageSays("document.querySelector('.modal-backdrop .modal')"));
  Rect modal = w.rectOf(".modal-backdrop .modal");
  auto modalShown = [&](const std::string& f) { return w.colourAt(f, {modal.x + 10, modal.y, 0, modal.h}).near(Dark.elevated, 3); };
  EXPECT_TRUE(modalShown(w.shotWhen("delete-dark-fa", modalShown))) << "the question is on the screen";
  w.click(".modal-foot .btn.danger");
  ASSERT_TRUE(waitFor([&] { return engineView(archive).is_null(); }, 20s));
  ASSERT_TRUE(pageSays("document.querySelectorAll('#rows .row').length === 2"));

  // A theme change repaints the window at once, the page and the window behind it; then the
  // same in English, left to right.
  settings(R"({"theme": "light"})");
  ASSERT_TRUE(pageSays("document.documentElement.dataset.theme === 'light'"));
  shot = w.shotWhen("live-light-fa", [&](const std::string& f) { return w.framedIn(f, Light, true).empty(); });
  EXPECT_EQ(w.framedIn(shot, Light, true), "") << shot;
  settings(R"({"language": "en"})");
  ASSERT_TRUE(pageSays("document.documentElement.dir === 'ltr' && "
                       "document.querySelector('" + rowOf(video) + " .c-speed').textContent.includes('KB/s')"));
  shot = w.shotWhen("live-light-en", [&](const std::string& f) { return w.framedIn(f, Light, false).empty(); });
  EXPECT_EQ(w.framedIn(shot, Light, false), "") << shot;
  Rect nameCell = w.rectOf(rowOf(video) + " .c-name"), speedCell = w.rectOf(rowOf(video) + " .c-speed");
  EXPECT_LT(nameCell.x, speedCell.x) << "names on the left in English";
  EXPECT_EQ(page("[...document.querySelectorAll('#toolbar .lbl')].filter(e => e.getClientRects().length && "
                 "e.scrollWidth > e.clientWidth + 1).length"),
            0)
      << "no toolbar label is cut";
  settings(R"({"theme": "dark"})");
  ASSERT_TRUE(pageSays("document.documentElement.dataset.theme === 'dark'"));
  shot = w.shotWhen("live-dark-en", [&](const std::string& f) { return w.framedIn(f, Dark, false).empty(); });
  EXPECT_EQ(w.framedIn(shot, Dark, false), "") << shot;
}

// A window left alone while a download runs: a few seconds after the last input its decoration
// rests (nothing endless runs, the logo without its glow, the running row's bar without its
// shimmer) while the numbers go on; moving the pointer over it brings the motion back.
TEST(MainPage, DecorationRestsWhileNobodyUsesTheWindow) {
  SKIP_IN_WAYLAND("moves the pointer through xdotool");
  testsrv::TestServer server;
  testsrv::FileOptions slow;
  slow.bytesPerSecond = 48 * 1024;
  server.SetGenerated("/slow.iso", 64 << 20, slow);
  MainWindow w({{"showAddDialog", false}, {"showCompletePopup", false}, {"language", "en"}, {"theme", "dark"}});
  ASSERT_NO_FATAL_FAILURE(w.start());
  json payload = {{"url", server.URL("/slow.iso")}, {"source", "intercept"}};
  ASSERT_TRUE(debugClient().Post("/add", payload.dump(), "application/json"));
  ASSERT_TRUE(pageSays("document.querySelector('#rows .row.is-downloading .bar.live') && !document.getElementById('speed-chip').hidden", 30s))
      << page("document.getElementById('rows').innerText").dump();

  const std::string atRest = "document.documentElement.classList.contains('still') && "
                             "!document.getAnimations().some((a) => a.playState === 'running') && "
                             "getComputedStyle(document.getElementById('logo'), '::after').opacity === '0'";
  ASSERT_TRUE(pageSays(atRest, 30s)) << page("document.getAnimations().map((a) => a.animationName + ' ' + a.playState)").dump();
  std::string received = page("document.querySelector('#rows .row .pct').textContent + document.getElementById('side-speed').textContent");
  w.shot("at-rest-dark-en");
  EXPECT_TRUE(pageSays("document.querySelector('#rows .row .pct').textContent + document.getElementById('side-speed').textContent !== " +
                       json(received).dump()))
      << "the download's figures go on while the decoration rests";

  Rect list = w.rectOf("#rows");
  for (int dx : {200, 260}) run("xdotool mousemove " + std::to_string(list.x + dx) + " " + std::to_string(list.y + 100));
  EXPECT_TRUE(pageSays("!document.documentElement.classList.contains('still') && "
                       "document.getAnimations().some((a) => a.animationName === 'shimmer' && a.playState === 'running')", 10s))
      << "moving the pointer over the window brings the motion back";
}

// A list of 2,000 finished, paused and failed downloads as the program finds it at start: the
// page shows them all (elements only for the rows in view), scrolls, searches, filters and
// selects them as with a few.
std::vector<engine::Record> manyRecords(const std::string& dir, int n) {
  const char* exts[] = {".zip", ".mp4", ".mp3", ".pdf", ".exe", ".png", ".bin"};
  const char* cats[] = {"compressed", "video", "music", "documents", "programs", "images", "other"};
  std::vector<engine::Record> out;
  for (int i = 0; i < n; ++i) {
    engine::Record r;
    char id[40];
    snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    r.ID = id;
    r.Filename = (i % 10 == 3 ? "گزارش-" : "file-") + std::to_string(i) + exts[i % 7];
    r.URL = "http://files" + std::to_string(i % 13) + ".example/" + r.Filename;
    r.Dir = dir;
    r.Type = "http";
    r.Category = cats[i % 7];
    r.Size = 1'000'000 + int64_t(i) * 7919;
    r.AddedAt = 1'700'000'000'000 + int64_t(i) * 60'000;
    r.Resumable = true;
    if (i % 5 == 1) {
      r.Status = engine::StatusPaused;
      r.Downloaded = r.Size / 3;
    } else if (i % 17 == 2) {
      r.Status = engine::StatusError;
      r.Error = "HTTP 404";
    } else {
      r.Status = engine::StatusCompleted;
      r.Downloaded = r.Size;
      r.CompletedAt = r.AddedAt + 30'000;
      r.Elapsed = 30'000;
      r.AvgSpeed = r.Size / 30;
    }
    out.push_back(std::move(r));
  }
  return out;
}

TEST(MainPage, TwoThousandDownloadsAtStart) {
  SKIP_IN_WAYLAND("presses and types through xdotool");
  constexpr int N = 2000;
  MainWindow w({{"showCompletePopup", false}, {"resumeOnStartup", false}, {"language", "fa"}, {"theme", "dark"}});
  std::ofstream(w.program().Data() + "/downloads.json") << engine::MarshalRecords(manyRecords(w.program().Data(), N));
  ASSERT_NO_FATAL_FAILURE(w.start());
  ASSERT_TRUE(pageSays("FenwixMain.state.downloads.size === 2000 && "
                       "document.getElementById('view-count').textContent === F.i18n.num(2000)"))
      << page("document.getElementById('view-count').textContent").dump();
  EXPECT_LT(page("document.querySelectorAll('#rows .row').length").get<int>(), 30) << "elements only for the rows in view";
  std::string newest = page("FenwixMain.state.order[0]");
  EXPECT_EQ(newest, "00000000-0000-4000-8000-000000001999");
  Rect bar = w.rectOf(rowOf(newest) + " .bar");
  auto green = [&](const std::string& f) { return w.colourAt(f, bar).near(rgbOf(0x34D399), 40); };
  EXPECT_TRUE(green(w.shotWhen("many-dark-fa", green))) << "the newest (finished) row is drawn";

  // The wheel scrolls the list; the rows in view are made as they come.
  Rect list = w.rectOf("#rows");
  run("xdotool mousemove " + std::to_string(list.x + list.w / 2) + " " + std::to_string(list.y + list.h / 2) +
      " click --repeat 40 --delay 20 5");
  ASSERT_TRUE(pageSays("document.getElementById('rows').scrollTop > 1000"));
  ASSERT_TRUE(pageSays("(() => { const top = document.getElementById('rows').scrollTop;"
                       " return [...document.querySelectorAll('#rows .row')].some(r => {"
                       " const i = FenwixMain.state.order.indexOf(r.dataset.id); return i * 64 >= top && i * 64 < top + 64; }); })()"))
      << "the row at the top of the view has its element";
  // Once the wheel stops, the last row in view is drawn too. The wheel scrolls smoothly: wait
  // until the list is at rest before picking that row.
  double lastTop = -1;
  ASSERT_TRUE(waitFor([&] {
    std::this_thread::sleep_for(300ms);
    json top = page("document.getElementById('rows').scrollTop");
    bool still = top.is_number() && top.get<double>() == lastTop;
    lastTop = top.is_number() ? top.get<double>() : -1;
    return still;
  }, 20s)) << "the list came to rest";
  ASSERT_TRUE(pageSays("(() => { const view = document.getElementById('rows').getBoundingClientRect();"
                       " const rows = [...document.querySelectorAll('#rows .row')].filter(r => {"
                       " const b = r.getBoundingClientRect(); return b.top >= view.top && b.bottom <= view.bottom; });"
                       " document.querySelectorAll('[data-last]').forEach(r => delete r.dataset.last);"
                       " rows.sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);"
                       " if (rows.length) rows[rows.length - 1].dataset.last = 1; return rows.length >= 6; })()"));
  Rect lastIcon = w.rectOf("#rows .row[data-last] .ficon");
  auto filled = [&](const std::string& f) { return !w.colourAt(f, lastIcon).near(rgbOf(0x141A27), 3); };
  EXPECT_TRUE(filled(w.shotWhen("many-scrolled-dark-fa", filled))) << "the rows at the bottom of the view are drawn";

  // Search and Escape; a category; every row selected with Ctrl+A, and Delete asks about all of them.
  keys("ctrl+f");
  ASSERT_TRUE(pageSays("document.activeElement === document.getElementById('search')"));
  run("xdotool type --delay 40 file-1998");
  ASSERT_TRUE(pageSays("FenwixMain.state.order.length === 1 && FenwixMain.state.order[0].endsWith('1998')"))
      << page("FenwixMain.state.order.slice(0, 5)").dump();
  keys("Escape");
  ASSERT_TRUE(pageSays("FenwixMain.state.order.length === 2000 && document.getElementById('search').value === ''"));
  w.click("[data-cat=\"music\"]");
  ASSERT_TRUE(pageSays("FenwixMain.state.order.length === " + std::to_string(N / 7 + (N % 7 > 2 ? 1 : 0))))
      << page("FenwixMain.state.order.length").dump();
  w.click("[data-cat=\"all\"]");
  ASSERT_TRUE(pageSays("(() => { const view = document.getElementById('rows').getBoundingClientRect();"
                       " const row = [...document.querySelectorAll('#rows .row')].find(r => {"
                       " const b = r.getBoundingClientRect(); return b.top >= view.top && b.bottom <= view.bottom; });"
                       " if (row) row.dataset.pick = 1; return row; })()"));
  w.click("#rows .row[data-pick] .c-size");
  keys("ctrl+a");
  ASSERT_TRUE(pageSays("FenwixMain.state.sel.selected.size === 2000"));
  keys("Delete");
  ASSERT_TRUE(pageSays("document.querySelector('.modal .title').textContent === F.t('del.title', {n: 2000})"))
      << page("document.querySelector('.modal') && document.querySelector('.modal').innerText").dump();
  keys("Escape");
  ASSERT_TRUE(pageSays("!document.querySelector('.modal-backdrop')"));
  EXPECT_EQ(engineState().size(), size_t(N)) << "nothing was removed";
}

// The settings panel as a user meets it: opened from the toolbar, each click writes its setting
// at once (the program's answer and settings.json agree), the window follows the theme and the
// language chosen, and Escape closes the panel.
TEST(MainPage, SettingsPanelWritesEachChoiceAtOnce) {
  SKIP_IN_WAYLAND("presses and types through xdotool");
  MainWindow w({{"language", "en"}, {"theme", "dark"}, {"showCompletePopup", true}, {"playSound", false}});
  ASSERT_NO_FATAL_FAILURE(w.start());
  const std::string settingsFile = w.program().Data() + "/settings.json";
  auto saved = [&](const char* key, const json& want) { return settingSaved(settingsFile, key, want); };

  // The screen shows a change a moment after the page made it: each screenshot is taken again
  // until it shows what the step changed.
  auto colourIn = [&](const std::string& file, const Rect& r, int dx, int dy) {
    return pixel(file, r.x - w.window().x + dx, r.y - w.window().y + dy);
  };
  w.click("#btn-settings");
  ASSERT_TRUE(pageSays("document.querySelector('.modal .set-tabs .set-tab.on') &&"
                       " document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity)"))
      << "the settings panel opened and stands still";
  Rect popupSwitch = w.rectOf("[data-path=\"showCompletePopup\"]");
  auto switchOn = [&](const std::string& f) {
    Rgb c = colourIn(f, popupSwitch, popupSwitch.w / 4, popupSwitch.h / 2);
    return c.b > c.r + 60;
  };
  std::string file = w.shotWhen("settings-dark-en", switchOn);
  EXPECT_TRUE(switchOn(file)) << "the pop-up switch is drawn on: " << colourIn(file, popupSwitch, popupSwitch.w / 4, popupSwitch.h / 2)
                              << " at " << popupSwitch.x - w.window().x << "," << popupSwitch.y - w.window().y << " in " << file;

  w.click("[data-path=\"showCompletePopup\"]");
  EXPECT_TRUE(saved("showCompletePopup", false)) << "the pop-up switch turned off";
  // The page has drawn the new settings before the next press (a press and release split by a
  // redraw would be no click).
  EXPECT_TRUE(pageSays("FenwixMain.state.settings.showCompletePopup === false"));
  w.click("[data-path=\"playSound\"]");
  EXPECT_TRUE(saved("playSound", true)) << "the sound switch turned on";
  EXPECT_TRUE(pageSays("FenwixMain.state.settings.playSound === true"));

  w.click("[data-path=\"theme\"] [data-value=\"light\"]");
  EXPECT_TRUE(saved("theme", "light"));
  EXPECT_TRUE(pageSays("document.documentElement.dataset.theme === 'light'"));
  // The panel's pane beside the switch turns white, the pop-up switch is off, the window's own
  // border follows the theme.
  auto lightAndOff = [&](const std::string& f) {
    return colourIn(f, popupSwitch, -20, popupSwitch.h / 2).near(rgbOf(0xFFFFFF)) && !switchOn(f) &&
           pixel(f, 0, 0).near(Light.border, 3);
  };
  file = w.shotWhen("settings-light-en", lightAndOff);
  EXPECT_TRUE(lightAndOff(file)) << file;

  Rect tabLtr = w.rectOf(".modal .set-tab.on");
  const Rgb tabColour = colourIn(file, tabLtr, 6, tabLtr.h / 2);
  w.click("[data-path=\"language\"] [data-value=\"fa\"]");
  EXPECT_TRUE(saved("language", "fa"));
  EXPECT_TRUE(pageSays("document.documentElement.dir === 'rtl' && document.querySelector('.modal .set-tabs')"))
      << "the page turns right-to-left with the panel still open";
  // The chosen tab moved to the panel's right side.
  Rect tabRtl = w.rectOf(".modal .set-tab.on");
  EXPECT_GT(tabRtl.x, tabLtr.x + 400);
  auto tabOnTheRight = [&](const std::string& f) { return colourIn(f, tabRtl, tabRtl.w - 6, tabRtl.h / 2).near(tabColour); };
  EXPECT_TRUE(tabOnTheRight(w.shotWhen("settings-light-fa", tabOnTheRight))) << "the panel is drawn right-to-left";

  keys("Escape");
  EXPECT_TRUE(pageSays("!document.querySelector('.modal .set-tabs')")) << "Escape closed the panel";
}

// A link dragged from another program onto the list opens the add dialog for it.
TEST(MainPage, ALinkDroppedOnTheListOpensTheAddDialog) {
  SKIP_IN_WAYLAND("presses and types through xdotool");
  MainWindow w({{"language", "en"}, {"theme", "light"}});
  ASSERT_NO_FATAL_FAILURE(w.start());
  const std::string link = "http://127.0.0.1:9/dropped/file.iso";
  pid_t source = -1;
  std::vector<std::string> args = {"/usr/bin/python3", DRAG_SOURCE_PATH, link};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ASSERT_EQ(posix_spawn(&source, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  struct Ender {
    pid_t pid;
    ~Ender() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } ender{source};
  ASSERT_TRUE(waitFor([] { return run("xdotool search --name '^drag source$'") != ""; }, 20s)) << "the drag source is up";
  std::this_thread::sleep_for(500ms);

  Rect list = w.rectOf("#rows");
  int toX = list.x + list.w / 2, toY = list.y + list.h / 2;
  run("xdotool mousemove 40 30 mousedown 1");
  for (int step = 1; step <= 12; ++step) {
    run("xdotool mousemove " + std::to_string(40 + (toX - 40) * step / 12) + " " + std::to_string(30 + (toY - 30) * step / 12));
    std::this_thread::sleep_for(60ms);
  }
  EXPECT_TRUE(pageSays("!document.getElementById('drop-overlay').hidden", 10s)) << "the drop overlay shows while a link hovers";
  Rect box = w.rectOf("#drop-overlay .drop-box");
  w.shotWhen("drop-light-en", [&](const std::string& f) { return !w.colourAt(f, box).near(Light.bg, 3); }, 5s);
  run("xdotool mouseup 1");
  EXPECT_TRUE(waitFor([&] { return w.program().Log().find("add dialog: " + link) != std::string::npos; }, 20s))
      << w.program().Log();
  EXPECT_TRUE(pageSays("document.getElementById('drop-overlay').hidden"));
}

}  // namespace
}  // namespace desktoptest
