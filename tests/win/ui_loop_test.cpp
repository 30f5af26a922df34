// The UI thread's loop on a real display: the test's own thread becomes the UI thread, each test
// queues its scenario and runs the loop until the scenario quits it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "win/duration.h"
#include "win/ui.h"
#include "win/ui_state.h"
#include "win/watchdog.h"

namespace win {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class UILoop : public ::testing::Test {
 protected:
  // Runs before each test, so Init has to bear repeated calls when several tests share a process.
  void SetUp() override {
    base::Error err = Init("");
    ASSERT_FALSE(err) << err.Text();
  }

  // Runs the loop with `scenario` posted first; the scenario ends the loop with Quit.
  void runLoop(Func scenario) {
    // Posting before the loop starts makes the scenario its first work. Run returns only after a
    // Quit, so a scenario that never leads to one hangs the test.
    Post(std::move(scenario));
    win::Run();
  }

  void note(const std::string& step) {
    std::lock_guard lock(mu_);
    steps_.push_back(step);
  }
  std::vector<std::string> steps() {
    std::lock_guard lock(mu_);
    return steps_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> steps_;
};

TEST_F(UILoop, PostsFromPostedFunctionsRunBeforeHeldBackTopWork) {
  runLoop([this] {
    note("first");
    {
      // While the guard lives, OnTop holds its function back instead of running it inline. The
      // guard is gone before the posts below are made.
      auto guard = nested();  // as if called back from inside the toolkit
      OnTop([this] {
        note("top");
        Quit();
      });
    }
    Post([this] {
      note("posted");
      Post([this] { note("posted by posted"); });
    });
  });
  // "top" was handed over first but runs last, even after a post made by a post. As it also quits
  // the loop, it cannot overtake them unnoticed.
  EXPECT_THAT(steps(), ElementsAre("first", "posted", "posted by posted", "top"));
}

TEST_F(UILoop, OnTopAndCallRunInlineAtTheTop) {
  runLoop([this] {
    EXPECT_TRUE(InTop());
    OnTop([this] { note("on top"); });
    Call([this] { note("call"); });
    note("after");
    Quit();
  });
  // Had either function been queued instead of run inline, "after" would stand before it.
  EXPECT_THAT(steps(), ElementsAre("on top", "call", "after"));
}

TEST_F(UILoop, NestedLoopRunsPostsButHoldsTopWorkBack) {
  runLoop([this] {
    {
      auto guard = nested();
      OnTop([this] {
        note("top");
        Quit();
      });
    }
    // The join makes sure the post is queued before the pump starts.
    std::thread([this] { Post([this] { note("posted during pump, in top: " + std::to_string(InTop())); }); }).join();
    // The guard has already ended here, so it is the pump itself that counts as nested, as the "in
    // top: 0" in the expected steps shows.
    PumpFor(150ms);  // longer than the top timer: it fires here and must wait
    note("pump over");
  });
  EXPECT_THAT(steps(), ElementsAre("posted during pump, in top: 0", "pump over", "top"));
}

TEST_F(UILoop, CallFromAnotherThreadWaitsAndPassesOnTheException) {
  std::atomic<bool> ran{false};
  bool threw = false;
  std::thread other;
  runLoop([&] {
    // The thread is joined only after the loop has ended: joining it inside the scenario would
    // block the UI thread that its Call waits for.
    other = std::thread([&] {
      Call([&] { ran = true; });
      EXPECT_TRUE(ran.load());
      try {
        Call([] { throw std::runtime_error("broken"); });
      } catch (const std::runtime_error& e) {
        // A plain bool is enough, as it is read after the join.
        threw = std::string(e.what()) == "broken";
      }
      Quit();
    });
  });
  other.join();
  EXPECT_TRUE(threw);
}

// What a watchdog with a 300 ms threshold, waking every 50 ms, reported.
struct Reports {
  std::mutex mu;
  std::vector<std::string> busy;
  std::vector<std::chrono::nanoseconds> free;

  // The callbacks keep a pointer to this object, so it must outlive the task.
  std::unique_ptr<WatchdogTask> Watch() {
    return std::make_unique<WatchdogTask>(
        300ms,
        [this](std::chrono::nanoseconds, const std::string& name) {
          std::lock_guard lock(mu);
          busy.push_back(name);
        },
        [this](std::chrono::nanoseconds stall) {
          std::lock_guard lock(mu);
          free.push_back(stall);
        },
        WatchdogTiming{50ms, 150ms});
  }
};

TEST_F(UILoop, WatchdogReportsAStallOnceAndItsEndOnce) {
  Reports r;
  auto task = r.Watch();
  runLoop([] {
    std::this_thread::sleep_for(2s);  // the stall: ten times the threshold
    PumpFor(600ms);                   // answering again
    Quit();
  });
  // The lists are read below without the lock, which relies on the task being gone first.
  task.reset();
  ASSERT_EQ(r.busy.size(), 1u);
  EXPECT_THAT(r.busy[0], HasSubstr("ui_loop_test.cpp"));
  ASSERT_EQ(r.free.size(), 1u);
  // The stall lasts 2 s, with 100 ms allowed for a late start of the count. The upper bound is the
  // sleep plus the 600 ms pump, so the end must be noticed while the pump runs.
  EXPECT_GE(r.free[0], 1900ms);
  EXPECT_LT(r.free[0], 2600ms);
}

TEST_F(UILoop, WatchdogCountsTopWorkHeldBackByANestedLoop) {
  Reports r;
  auto task = r.Watch();
  runLoop([] {
    {
      auto guard = nested();
      OnTop([] { Quit(); });
    }
    // The pump lasts over three times the 300 ms threshold. The loop stays responsive, so the
    // single report can only come from the waiting top work.
    PumpFor(1s);  // keeps answering pongs while the top work waits
  });
  task.reset();
  EXPECT_EQ(r.busy.size(), 1u);
}

TEST_F(UILoop, WatchdogReportsAStuckWebViewCallOnce) {
  std::vector<std::string> logged, failures;
  std::mutex mu;
  base::SetLogSink([&](const std::string& line) {
    std::lock_guard lock(mu);
    logged.push_back(line);
  });
  SetWebViewWatch({nullptr, nullptr, [&](const std::string& reason) { failures.push_back(reason); }});
  // Makes the shared state look as if a web view call had just begun and never returned, so no web
  // view is needed. Both values are in place before the watchdog starts.
  detail::state().webCallName.Set("ExecuteScript");
  detail::state().webCallAt.store(detail::nowNanos());
  auto task = std::make_unique<WatchdogTask>(200ms, nullptr, nullptr, WatchdogTiming{50ms, 150ms});
  runLoop([] {
    // Four times the 200 ms threshold and many wake-ups, yet one log line and one failure are
    // expected.
    PumpFor(800ms);
    Quit();
  });
  task.reset();
  // This state outlives the test. The log sink and the failure callback refer to local variables,
  // so they must be taken out before the test returns.
  detail::state().webCallName.Set("");
  SetWebViewWatch({});
  base::SetLogSink(nullptr);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr("page check: WebView2 has not returned from \"ExecuteScript\" for"));
  EXPECT_THAT(failures, ElementsAre("WebView2 did not return from ExecuteScript"));
}

TEST(Durations, PrintLikeTheLogs) {
  // Zero units after the first are kept, as in "2m0s", and 3723 s splits into 3600 + 120 + 3.
  // Below a minute the largest fitting unit is used, with a fraction if needed.
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},           {45s, "45s"},          {3723s, "1h2m3s"},     {2min, "2m0s"},
      {1h, "1h0m0s"},        {1500ms, "1.5s"},      {510ms, "510ms"},      {2500us, "2.5ms"},
      {100us, "100µs"},      {999ns, "999ns"},      {-2s, "-2s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
  // Halves round away from zero on both sides: 1.5 s gives 2 s and -1.5 s gives -2 s. About 1.2 ms
  // is less than half of 10 ms and gives 0.
  EXPECT_EQ(RoundDuration(1500ms, 1s), 2s);
  EXPECT_EQ(RoundDuration(1499ms, 1s), 1s);
  EXPECT_EQ(RoundDuration(1234567ns, 10ms), 0ms);
  EXPECT_EQ(RoundDuration(-1500ms, 1s), -2s);
}

}  // namespace
}  // namespace win
