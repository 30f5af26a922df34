// Pages in real WebKitGTK views on a virtual display, talking to the native side through the real
// bridge: requests and replies, events, the navigation and sender checks, the order views are
// created in, rebuilding a page whose process died, and the heartbeat rules. The test's thread is
// the UI thread; each test runs the loop until what it waits for has happened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge/bridge.h"
#include "app/bridge/serve.h"
#include "base/error.h"
#include "base/log.h"
#include "win/ui.h"
#include "win/webview.h"
#include "win/window.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using ::testing::Contains;
using ::testing::HasSubstr;

// The test page: runs the scenario named in its query (?s=…) and reports through "test:report".
constexpr const char* TestPage = R"HTML(<!doctype html>
<html><head><script src="/__bridge/main.js"></script><meta charset="utf-8"></head>
<body><script>
(async () => {
  const report = (...args) => fenwix.invoke('test:report', ...args);
  const scenario = new URLSearchParams(location.search).get('s');
  if (scenario === 'roundtrip') {
    const out = {};
    out.echo = await fenwix.invoke('test:echo', 'h\u00e9llo', 3);
    try { await fenwix.invoke('test:fail'); } catch (e) { out.fail = e.message; }
    try { await fenwix.invoke('test:throw'); } catch (e) { out.thrown = e.message; }
    try { await fenwix.invoke('no:such'); } catch (e) { out.blocked = e.message; }
    chrome.webview.postMessage(JSON.stringify({ c: 'test:oneway', a: ['x'] }));
    fenwix.on('test:event', () => { throw new Error('the first listener fails'); });
    fenwix.on('test:event', (v) => { report('event', v); });
    await report('results', out);
  } else if (scenario === 'burst') {
    const n = 3000;
    const replies = await Promise.all(Array.from({ length: n }, (_, i) => fenwix.invoke('test:echo', 'r', i)));
    const repliesOk = replies.every((r, i) => r[1] === i);
    let next = 0, inOrder = true;
    fenwix.on('test:seq', (v) => {
      if (v !== next) inOrder = false;
      if (++next === n) report('burst', { repliesOk, inOrder });
    });
    await report('burstReady', n);
  } else if (scenario === 'hang') {
    const hang = await fenwix.invoke('test:shouldHang');
    await report('loaded', hang);
    if (hang) setTimeout(() => { for (;;) {} }, 50);
  } else {
    await report('loaded', scenario);
  }
})();
</script></body></html>)HTML";

// One thing a page told the test: the first argument of "test:report" and its second, or "oneway"
// with that message's first argument.
struct Report {
  std::string name;
  json value;
};

// Each test gets its own handlers, bridge, reports and logs, while the UI setup and the data
// folder are shared by the suite. Pages report through handlers into `reports_`, and the tests
// poll that list with `runUntil`.
class Pages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base::Error err = win::Init("");
    ASSERT_FALSE(err) << err.Text();
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array.
    char tmpl[] = "/tmp/fenwix-pages-XXXXXX";
    dataDir_ = mkdtemp(tmpl);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;  // the engine's processes may still be writing there
    std::filesystem::remove_all(dataDir_, ignored);
  }

  void SetUp() override {
    handlers_["test:report"] = [this](const Caller& from, const Args& a) -> Reply {
      std::lock_guard lock(mu_);
      reports_.push_back({a.str(0), a.at(1)});
      // The page reports "results" only after adding its "test:event" listeners, so the event sent
      // from here cannot arrive before them.
      if (a.str(0) == "results") bridge_->sendTo(from.Window, "test:event", 42);
      if (a.str(0) == "burstReady") {
        // The report's value is the number of events the page expects. They carry 0, 1, 2 and so
        // on, which the page compares with its own counter.
        for (int64_t i = 0; i < a.at(1).get<int64_t>(); i++) bridge_->sendTo(from.Window, "test:seq", i);
      }
      return json(nullptr);
    };
    handlers_["test:echo"] = [](const Caller&, const Args& a) -> Reply {
      return json::array({a.str(0), a.num(1)});
    };
    handlers_["test:fail"] = [](const Caller&, const Args&) -> Reply {
      return base::NewError("nope");
    };
    handlers_["test:throw"] = [](const Caller&, const Args&) -> Reply {
      // The page is to see "internal error" for this, not the exception's text, unlike the error
      // returned by "test:fail".
      throw std::runtime_error("broken handler");
    };
    // The page posts this message without an id and awaits no reply, so the recorded report is the
    // only sign that it arrived.
    handlers_["test:oneway"] = [this](const Caller&, const Args& a) -> Reply {
      std::lock_guard lock(mu_);
      reports_.push_back({"oneway", a.at(0)});
      return json(nullptr);
    };
    handlers_["test:shouldHang"] = [this](const Caller&, const Args&) -> Reply {
      // fetch_sub returns the value before the subtraction: with `hangsLeft_` at 1 the first load
      // gets true and the next gets false.
      return json(hangsLeft_.fetch_sub(1) > 0);
    };
    BridgeHooks hooks;
    hooks.DataDir = dataDir_;
    bridge_ = std::make_unique<Bridge>(handlers_, hooks);
    base::SetLogSink([this](const std::string& line) {
      std::lock_guard lock(mu_);
      logs_.push_back(line);
    });
  }

  // The order matters: the windows' message callbacks use `bridge_`, so the views go first and the
  // loop runs a little before the bridge is freed. The log sink captures this fixture and must be
  // removed before it dies. The page check timing is global, so it is put back to its defaults for
  // the next test.
  void TearDown() override {
    for (auto& w : windows_) w->Destroy();
    windows_.clear();
    runUntil([] { return false; }, 200ms);  // let the views go
    bridge_.reset();
    base::SetLogSink(nullptr);
    win::SetPageCheckTiming({});
  }

  // Returns before the page has loaded; the caller must run the loop and wait for a report.
  // `windows_` keeps the window alive until TearDown.
  std::shared_ptr<win::Window> open(const std::string& scenario, bool show = true) {
    win::Options o;
    o.Title = "test " + scenario;
    o.Width = 420;
    o.Height = 300;
    o.Resizable = true;
    std::shared_ptr<win::Window> w = win::NewWindow(o);
    win::WebOptions web;
    web.URL = win::UIAddress("/renderer/test.html?s=" + scenario);
    web.DataPath = dataDir_ + "/webview";
    web.Resources = [](const std::string& path) {
      // Only the test page is supplied here; the rest, including the page script it loads from
      // /__bridge/main.js, comes from serveUI as in the program.
      if (path == "/renderer/test.html") return win::Resource{true, TestPage, "text/html; charset=utf-8"};
      return serveUI(path);
    };
    // A shared pointer in the window's own view callback could keep the window alive in a cycle; a
    // message arriving after it is gone is dropped.
    std::weak_ptr<win::Window> weak = w;
    web.OnMessage = [this, weak](const std::string& text) {
      if (auto from = weak.lock()) bridge_->onMessage(from, text);
    };
    win::Attach(w, web);
    if (show) w->Show();
    windows_.push_back(w);
    return w;
  }

  // Runs the UI loop until `done` (checked on the UI thread) holds or `limit` has passed.
  bool runUntil(std::function<bool()> done, std::chrono::milliseconds limit) {
    // Shared by the watcher and the posted checks, because checks may still be queued when the
    // loop ends and then run in a later loop. Those see `over` and return before touching
    // `result`, which belongs to a call that has ended.
    struct Wait {
      std::atomic<bool> over{false};
      std::function<bool()> done;
    };
    auto wait = std::make_shared<Wait>();
    wait->done = std::move(done);
    bool result = false;
    // The watcher only keeps time: every 20 ms it posts a check to the UI thread, so `done` may
    // touch windows without locks. A `done` that is always false makes this a plain timed run of
    // the loop.
    std::thread watcher([wait, limit, &result] {
      auto deadline = std::chrono::steady_clock::now() + limit;
      while (!wait->over.load()) {
        std::this_thread::sleep_for(20ms);
        bool late = std::chrono::steady_clock::now() >= deadline;
        win::Post([wait, late, &result] {
          if (wait->over.load()) return;
          if (wait->done() || late) {
            // At the deadline `done` is asked once more, so a condition met by the last check
            // still counts as success. It can therefore run twice in one check and must tolerate
            // that.
            result = !late || wait->done();
            wait->over.store(true);
            win::Quit();
          }
        });
      }
    });
    win::Run();
    // The watcher holds a reference to `result` and keeps posting until it sees `over`, so it must
    // end before this returns.
    watcher.join();
    return result;
  }

  std::vector<Report> reports() {
    // A copy is returned so callers can walk it without the lock. `mu_` is not recursive, so this,
    // `count`, `logs` and `logged` must not be called with it held.
    std::lock_guard lock(mu_);
    return reports_;
  }
  int count(const std::string& name) {
    int n = 0;
    for (const Report& r : reports()) n += r.name == name;
    return n;
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }
  bool logged(const std::string& part) {
    for (const std::string& l : logs()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

  static std::string dataDir_;
  HandlerMap handlers_;
  std::unique_ptr<Bridge> bridge_;
  std::vector<std::shared_ptr<win::Window>> windows_;
  std::atomic<int> hangsLeft_{0};
  std::mutex mu_;
  std::vector<Report> reports_;
  std::vector<std::string> logs_;
};

std::string Pages::dataDir_;

TEST_F(Pages, RequestsRepliesErrorsAndEventsTravelBothWays) {
  open("roundtrip");
  // The "event" report can only follow "results", since the handler sends the event on receiving
  // it; the results are therefore present once this holds.
  ASSERT_TRUE(runUntil([this] { return count("event") > 0 && count("oneway") > 0; }, 60s));
  json results;
  for (const Report& r : reports()) {
    if (r.name == "results") results = r.value;
  }
  EXPECT_EQ(results["echo"], json::array({"h\u00e9llo", 3}));
  EXPECT_EQ(results["fail"], "nope");
  EXPECT_EQ(results["thrown"], "internal error");
  EXPECT_EQ(results["blocked"], "blocked channel no:such");
  // The event reached the second listener although the first threw.
  for (const Report& r : reports()) {
    if (r.name == "event") {
      EXPECT_EQ(r.value, 42);
    }
  }
}

TEST_F(Pages, ThousandsOfRequestsAndEventsInFlightArriveWholeAndInOrder) {
  open("burst");
  // The page reports "burst" on its 3000th event, so a lost event shows up as a timeout here, and
  // a swapped one as `inOrder` false.
  ASSERT_TRUE(runUntil([this] { return count("burst") > 0; }, 120s));
  for (const Report& r : reports()) {
    if (r.name != "burst") continue;
    EXPECT_EQ(r.value["repliesOk"], true) << "every request got its own answer";
    EXPECT_EQ(r.value["inOrder"], true) << "events sent one after another arrive in that order";
  }
}

TEST_F(Pages, NavigationsLeaveOnlyForBlankAndForeignSendersAreIgnored) {
  auto w = open("load");
  ASSERT_TRUE(runUntil([this] { return count("loaded") == 1; }, 60s));
  w->WebView()->Run("location.href = 'http://127.0.0.1:1234/elsewhere'", nullptr);
  ASSERT_TRUE(runUntil([this] { return logged("blocked a move of test.html?s=load to http://127.0.0.1:1234/elsewhere"); }, 10s))
      << ::testing::PrintToString(logs());
  // Calls through the page's own script to show that the blocked move left the page loaded and its
  // bridge working.
  w->WebView()->Run("fenwix.invoke('test:report', 'still here')", nullptr);
  ASSERT_TRUE(runUntil([this] { return count("still here") == 1; }, 10s));

  w->WebView()->Run("location.href = 'about:blank'", nullptr);
  std::string where;
  ASSERT_TRUE(runUntil(
      [&] {
        // The script's result may come after this check has returned, in which case a later check
        // sees it. Results are JSON text, hence the quotes around the address.
        w->WebView()->Run("location.href", [&](const std::string& r) { where = r; });
        return where == "\"about:blank\"";
      },
      10s));
  int64_t before = w->WebView()->Messages();
  w->WebView()->Run(R"(chrome.webview.postMessage('{"i":1,"c":"test:report","a":["foreign"]}'))", nullptr);
  ASSERT_TRUE(runUntil([this] { return logged("webview: ignored a message from about:blank"); }, 10s));
  // Gives a wrongly accepted message time to be handled before its absence is checked. `Messages`
  // must not count the ignored one either.
  runUntil([] { return false; }, 300ms);
  EXPECT_EQ(count("foreign"), 0);
  EXPECT_EQ(w->WebView()->Messages(), before);
}

TEST_F(Pages, ViewsAreCreatedOneAfterAnotherAndAClosedWindowIsSkipped) {
  std::vector<std::string> readyOrder;
  auto first = open("one"), second = open("two"), third = open("three");
  // Destroyed before the loop has run, so its turn comes when the window is already gone; the
  // third view must still be created.
  second->Destroy();
  std::vector<std::shared_ptr<win::Window>> watched = {first, second, third};
  ASSERT_TRUE(runUntil(
      [&] {
        for (size_t i = 0; i < watched.size(); ++i) {
          win::Web* web = watched[i]->WebView();
          std::string name = std::to_string(i + 1);
          // Each name is added the first time its view is seen ready. The view pointer is tested
          // first because a window may have none.
          if (web && web->Ready() && std::find(readyOrder.begin(), readyOrder.end(), name) == readyOrder.end()) {
            readyOrder.push_back(name);
          }
        }
        return count("loaded") == 2;
      },
      60s));
  EXPECT_EQ(readyOrder, (std::vector<std::string>{"1", "3"}));
  EXPECT_TRUE(second->Destroyed());
}

TEST_F(Pages, APageWhoseProcessDiesIsRebuiltAtMostThreeTimesInTenMinutes) {
  auto w = open("load");
  ASSERT_TRUE(runUntil([this] { return count("loaded") == 1; }, 60s));
  for (int rebuilt = 1; rebuilt <= 3; ++rebuilt) {
    w->WebView()->EndProcess();
    // The first load counts too: after rebuild 1 there are 2 "loaded" reports, after rebuild 3
    // there are 4.
    ASSERT_TRUE(runUntil([&] { return count("loaded") == rebuilt + 1; }, 60s)) << "rebuild " << rebuilt;
    EXPECT_EQ(w->WebView()->Rebuilds(), static_cast<size_t>(rebuilt));
  }
  // The fourth death exceeds the limit. The extra second of loop afterwards would let an unwanted
  // rebuild report itself, and the count must stay at 4.
  w->WebView()->EndProcess();
  ASSERT_TRUE(runUntil([this] { return logged("rebuilt too often, leaving it"); }, 10s));
  runUntil([] { return false; }, 1s);
  EXPECT_EQ(count("loaded"), 4);
  EXPECT_THAT(logs(), Contains(HasSubstr("page process exited")));
}

TEST_F(Pages, OnlyVisibleWindowsAreAskedForHeartbeats) {
  // Timings not set here keep their defaults; the short ones let several rounds fit into the waits
  // below.
  win::PageCheckTiming t;
  t.Interval = 100ms;
  t.Settle = 200ms;
  win::SetPageCheckTiming(t);
  win::StartPageCheck();
  auto shown = open("shown"), hidden = open("hidden", false);
  ASSERT_TRUE(runUntil([this] { return count("loaded") == 2; }, 60s));
  int64_t hiddenBefore = hidden->WebView()->Messages();
  // Answers to heartbeats are the only messages the loaded pages still send.
  int64_t shownBefore = shown->WebView()->Messages();
  // Three more messages show that the heartbeats repeat; over the same time the hidden window's
  // count must not move at all.
  ASSERT_TRUE(runUntil([&] { return shown->WebView()->Messages() >= shownBefore + 3; }, 10s));
  EXPECT_EQ(hidden->WebView()->Messages(), hiddenBefore);

  // The windows swap roles, and heartbeats must now reach the one that was hidden, with no reload.
  shown->Minimize();
  hidden->Show();
  ASSERT_TRUE(runUntil([&] { return hidden->WebView()->Messages() >= hiddenBefore + 2; }, 10s));
}

TEST_F(Pages, AHungPageIsReplacedAndAnswersAgain) {
  win::PageCheckTiming t;
  t.Interval = 200ms;
  t.Settle = 300ms;
  t.Silence = 1000ms;
  t.ScriptWait = 1500ms;
  t.MessageWait = 500ms;
  win::SetPageCheckTiming(t);
  win::StartPageCheck();
  // Only the first load hangs: it reports "loaded" and then blocks its script in an endless loop.
  // The replacement is told not to hang, so a second "loaded" proves that the page was replaced
  // and works.
  hangsLeft_ = 1;
  open("hang");
  ASSERT_TRUE(runUntil([this] { return count("loaded") == 2; }, 90s));
  // Either of two log lines is accepted, since the hang may be noticed in more than one way.
  EXPECT_TRUE(logged("page check:") || logged("page process does not respond")) << ::testing::PrintToString(logs());
}

}  // namespace
}  // namespace app
