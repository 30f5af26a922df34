// The main window's tool dialogs in the real program on a virtual display, pressed through the X
// server as a user presses them: the speed limiter holds a running download back and lets it go,
// the after-done menu arms an action whose countdown shows when the last download finishes and is
// cancelled from its dialog, and the scheduler starts the paused downloads at the minute it was
// given. What the engine makes of it is read through the debug server's "/state".
#include <ctime>

#include "tests/app/driven/main_window.h"
#include "tests/support/test_server.h"

namespace desktoptest {
namespace {

int64_t received(const std::string& id) {
  json v = engineView(id);
  return v.is_object() ? v["received"].get<int64_t>() : -1;
}

// The id of the only download the engine has, once it has one.
std::string onlyDownload() {
  std::string id;
  waitFor([&] {
    json all = engineState();
    if (all.size() == 1) id = all[0]["id"];
    return !id.empty();
  }, 60s);
  return id;
}

// Presses the primary button of the open tool dialog.
void confirmDialog(MainWindow& w, const std::string& dialog) { w.click(".modal." + dialog + " .modal-foot .btn.primary"); }

TEST(ToolDialogs, LimiterHoldsTheDownloadBackThenTheAfterDoneCountdownIsCancelled) {
  SKIP_IN_WAYLAND("presses and types through xdotool");
  constexpr int64_t size = 48 << 20;
  constexpr int64_t limit = 256 * 1024;
  testsrv::TestServer server;
  server.SetGenerated("/big.bin", size);
  MainWindow w({{"language", "en"}, {"theme", "dark"}, {"showAddDialog", false}, {"showCompletePopup", false},
                {"speedLimitEnabled", false}, {"speedLimit", 1024}});
  ASSERT_NO_FATAL_FAILURE(w.start());
  const std::string settingsFile = w.program().Data() + "/settings.json";

  // The limiter: a preset switches the limit on, Apply saves both keys.
  w.click("#btn-limiter");
  ASSERT_TRUE(pageSays("document.querySelector('.modal.limiter .preset[data-kib=\"256\"]')"));
  w.click(".modal.limiter .preset[data-kib=\"256\"]");
  Rect toggle = w.rectOf(".modal.limiter .switch");
  auto switchedOn = [&](const std::string& f) { return w.switchDrawnOn(f, toggle); };
  EXPECT_TRUE(switchedOn(w.shotWhen("limiter-dark-en", switchedOn))) << "the preset drew the switch on";
  confirmDialog(w, "limiter");
  EXPECT_TRUE(settingSaved(settingsFile, "speedLimitEnabled", true));
  EXPECT_TRUE(settingSaved(settingsFile, "speedLimit", 256));
  EXPECT_TRUE(pageSays("!document.querySelector('.modal.limiter') && document.getElementById('btn-limiter').classList.contains('on')"))
      << "the dialog closed and the toolbar shows the limit on";

  // A download from a fast loopback server runs at the limit.
  ASSERT_TRUE(debugClient().Post("/add", json({{"url", server.URL("/big.bin")}, {"source", "intercept"}}).dump(), "application/json"));
  const std::string id = onlyDownload();
  ASSERT_FALSE(id.empty()) << w.program().Log();
  // Measured past the bucket's first second and over long enough that a progress snapshot read a
  // tick late on a busy machine moves the figure only a little.
  ASSERT_TRUE(waitFor([&] { return received(id) > 2 * limit; }, 30s)) << engineState().dump(1);
  const int64_t from = received(id);
  const auto since = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(8s);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  const double rate = double(received(id) - from) / seconds;
  EXPECT_GT(rate, limit * 0.5) << "the download runs";
  EXPECT_LT(rate, limit * 1.3) << "held to 256 KB/s";

  // The after-done menu arms "Exit Fenwix".
  w.click("#btn-afterdone");
  ASSERT_TRUE(pageSays("document.querySelectorAll('.menu .menu-item').length === 4"));
  EXPECT_EQ(page("document.querySelector('.menu .menu-item:nth-child(2)').textContent.trim()"), "Exit Fenwix");
  w.click(".menu .menu-item:nth-child(2)");
  EXPECT_TRUE(pageSays("FenwixMain.state.afterDone === 'exit' && document.getElementById('btn-afterdone').classList.contains('on')"));

  // The limiter switched off again: the download finishes at once, and the countdown shows.
  w.click("#btn-limiter");
  ASSERT_TRUE(pageSays("document.querySelector('.modal.limiter .switch')"));
  w.click(".modal.limiter .switch");
  confirmDialog(w, "limiter");
  EXPECT_TRUE(settingSaved(settingsFile, "speedLimitEnabled", false));
  EXPECT_TRUE(waitFor([&] { return engineStatus(id) == "completed"; }, 60s)) << engineState().dump(1);

  ASSERT_TRUE(pageSays("document.querySelector('.countdown-modal .cd-num')", 30s)) << w.program().Log();
  EXPECT_EQ(page("document.querySelector('.countdown-modal .modal-head .title').textContent"), "Exit Fenwix");
  EXPECT_TRUE(pageSays("Number(document.querySelector('.cd-num').textContent) <= 58 && "
                       "document.querySelector('.cd-line').textContent.startsWith('Fenwix exits in ')"))
      << "the count goes down: " << page("document.querySelector('.countdown-modal').innerText");
  // On the screen: the dialog over the list, its Cancel button in the accent colour (looked at
  // beside its start edge, clear of the label).
  ASSERT_TRUE(pageSays("document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity)"))
      << "the dialog stands still";
  Rect cancel = w.rectOf(".countdown-modal .modal-foot .btn");
  const Rect beside{cancel.x + 5, cancel.y, 1, cancel.h};
  auto accent = [&](const std::string& f) { Rgb c = w.colourAt(f, beside); return c.b > c.r + 60; };
  std::string file = w.shotWhen("countdown-dark-en", accent);
  EXPECT_TRUE(accent(file)) << "the countdown dialog is drawn: " << w.colourAt(file, beside) << " at " << beside.x - w.window().x
                            << "," << beside.y - w.window().y + beside.h / 2 << " in " << file;

  w.click(".countdown-modal .modal-foot .btn");
  EXPECT_TRUE(pageSays("!document.querySelector('.countdown-modal') && FenwixMain.state.afterDone === 'none'"))
      << "Cancel closed the countdown";
  EXPECT_TRUE(waitFor([&] { return w.program().Log().find("\"c\":\"afterdone:cancel\"") != std::string::npos; }, 10s));
  EXPECT_EQ(w.program().WaitExit(3s), -1) << "the program did not exit";
}

// A minute of the clock the scheduler reads (local time), at least 15 s ahead: "HH:MM", the
// weekday (0 = Sunday) and the moment it starts.
struct Minute {
  std::string clock;
  int weekday = 0;
  std::chrono::system_clock::time_point at;
};

Minute nextMinute() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  std::tm next = t;
  next.tm_sec = 0;
  next.tm_min += t.tm_sec < 45 ? 1 : 2;
  const std::time_t at = std::mktime(&next);  // normalises hours and days
  char clock[6];
  std::snprintf(clock, sizeof clock, "%02d:%02d", next.tm_hour, next.tm_min);
  return {clock, next.tm_wday, std::chrono::system_clock::from_time_t(at)};
}

TEST(ToolDialogs, SchedulerStartsThePausedDownloadsAtTheMinuteGiven) {
  SKIP_IN_WAYLAND("presses and types through xdotool");
  testsrv::TestServer server;
  testsrv::FileOptions slow;
  slow.bytesPerSecond = 32 * 1024;  // per connection: it runs through the whole test
  server.SetGenerated("/slow.bin", int64_t(256) << 20, slow);
  MainWindow w({{"language", "fa"}, {"theme", "light"}, {"showAddDialog", false}, {"showCompletePopup", false}});
  ASSERT_NO_FATAL_FAILURE(w.start());
  const std::string settingsFile = w.program().Data() + "/settings.json";

  ASSERT_TRUE(debugClient().Post("/add", json({{"url", server.URL("/slow.bin")}, {"source", "intercept"}}).dump(), "application/json"));
  const std::string id = onlyDownload();
  ASSERT_FALSE(id.empty()) << w.program().Log();
  ASSERT_TRUE(waitFor([&] { return received(id) > 0; }, 30s)) << engineState().dump(1);
  ASSERT_TRUE(pageSays("!document.getElementById('btn-qstop').disabled"));
  w.click("#btn-qstop");
  ASSERT_TRUE(waitFor([&] { return engineStatus(id) == "paused"; }, 30s)) << engineState().dump(1);

  // The scheduler: switched on, today ticked, the next minute as its start, chosen from the hour
  // and minute lists the page draws.
  const Minute start = nextMinute();
  w.click("#btn-scheduler");
  ASSERT_TRUE(pageSays("document.querySelector('.modal.scheduler .switch')"));
  w.click(".modal.scheduler .switch");
  const std::string today = ".modal.scheduler .day[data-day=\"" + std::to_string(start.weekday) + "\"]";
  if (page("document.querySelector('" + today + "').classList.contains('on')") != true) w.click(today);
  EXPECT_TRUE(pageSays("document.querySelector('" + today + "').classList.contains('on')"));
  const std::string startPicker = ".modal.scheduler .set-cols > .set-field:first-child .time-pick ";
  for (auto [part, two] : {std::pair{"button:first-of-type", start.clock.substr(0, 2)}, std::pair{"button:last-of-type", start.clock.substr(3, 2)}}) {
    w.click(startPicker + part);
    ASSERT_TRUE(pageSays("document.querySelector('.menu.listbox')"));
    const std::string option = ".menu.listbox [role=\"option\"]:nth-child(" + std::to_string(std::stoi(two) + 1) + ")";
    page("document.querySelector('" + option + "').scrollIntoView({block: 'nearest'})");
    w.click(option);
    ASSERT_TRUE(pageSays("!document.querySelector('.menu.listbox') && document.querySelector('" + startPicker + part + "').value === '" + two + "'"));
  }
  Rect toggle = w.rectOf(".modal.scheduler .switch");
  auto switchedOn = [&](const std::string& f) { return w.switchDrawnOn(f, toggle); };
  EXPECT_TRUE(switchedOn(w.shotWhen("scheduler-light-fa", switchedOn))) << "the switch is drawn on";
  confirmDialog(w, "scheduler");
  ASSERT_TRUE(waitFor([&] {
    json s = settings("{}")["scheduler"];
    json file = json::parse(readFile(settingsFile), nullptr, false);
    return s.is_object() && s["enabled"] == true && s["startTime"] == start.clock && file.is_object() && file["scheduler"] == s;
  }, 20s)) << settings("{}").dump(1);
  EXPECT_TRUE(pageSays("!document.querySelector('.modal.scheduler') && document.getElementById('btn-scheduler').classList.contains('on')"));

  // The paused download starts again in the scheduled minute (the program looks every 15 s), and
  // the page says so.
  bool toastSeen = false;
  auto startedAt = std::chrono::system_clock::time_point{};
  ASSERT_TRUE(waitFor([&] {
    toastSeen = toastSeen || page("document.getElementById('toasts').textContent.includes('زمان‌بندی: صف دانلود شروع شد')") == true;
    if (engineStatus(id) != "downloading") return false;
    startedAt = std::chrono::system_clock::now();
    return true;
  }, std::chrono::duration_cast<std::chrono::milliseconds>(start.at - std::chrono::system_clock::now()) + 40s))
      << "start " << start.clock << "\n" << engineState().dump(1);
  EXPECT_GE(startedAt, start.at - 1s) << "not before its minute";
  EXPECT_TRUE(toastSeen || pageSays("document.getElementById('toasts').textContent.includes('زمان‌بندی: صف دانلود شروع شد')", 5s));
}

}  // namespace
}  // namespace desktoptest
