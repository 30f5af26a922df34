// The after-done countdown with a shortened second, and the actions it ends in. Power actions
// reach only a recording hook here; the logind path is tested in the shell's own tests against a
// stand-in on a private bus.
#include "app/desktop/after_done.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "win/power.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Records what the countdown sends and runs.
class Recorder {
 public:
  // All three hooks write into one list, so a test can check their order relative to each other. A
  // count is kept as its number and the null that ends a countdown as "null". The hooks capture
  // this recorder, which must outlive the countdown.
  AfterDoneCountdown::Hooks Hooks() {
    return {[this](const ordered_json& v) { add(v.is_null() ? "null" : std::to_string(v["seconds"].get<int>())); },
            [this] { add("show"); },
            [this](engine::AfterDoneAction action) { add("run " + std::string(engine::AfterDoneText(action))); }};
  }
  void add(std::string s) {
    std::lock_guard lock(mu_);
    seen_.push_back(std::move(s));
    cv_.notify_all();
  }
  bool waitFor(const std::string& s, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    // Searches everything recorded so far, so an entry that came before the call counts as well.
    return cv_.wait_for(lock, limit, [&] { return std::find(seen_.begin(), seen_.end(), s) != seen_.end(); });
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

TEST(AfterDone, CountsDownFromSixtyThenRunsTheAction) {
  Recorder r;
  {
    // With 2 ms for a second, the sixty steps take about 120 ms. The inner scope destroys the
    // countdown before the list is compared, so nothing can be added meanwhile.
    AfterDoneCountdown countdown(r.Hooks(), 2ms);
    countdown.Start(engine::AfterDoneAction::Shutdown);
    ASSERT_TRUE(r.waitFor("run shutdown"));
  }
  std::vector<std::string> expected{"show"};
  // The last number is 1: no "0" is sent, null follows directly. With "show" in front and the
  // action at the end that makes 63 entries.
  for (int n = 60; n >= 1; --n) expected.push_back(std::to_string(n));
  expected.push_back("null");
  expected.push_back("run shutdown");
  EXPECT_EQ(r.seen(), expected);
}

TEST(AfterDone, CancelStopsTheCountAndNothingRuns) {
  Recorder r;
  AfterDoneCountdown countdown(r.Hooks(), 50ms);
  countdown.Start(engine::AfterDoneAction::Sleep);
  ASSERT_TRUE(r.waitFor("59"));
  countdown.Cancel();
  // Four shortened seconds: a count still running would have added more numbers behind the "null".
  std::this_thread::sleep_for(200ms);
  std::vector<std::string> seen = r.seen();
  EXPECT_EQ(seen.back(), "null");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "run sleep"), 0);
  countdown.Cancel();  // nothing under way: null all the same
  EXPECT_EQ(r.seen().back(), "null");
}

TEST(AfterDone, ANewAllDoneStartsAFreshCountAndNothingForNone) {
  Recorder r;
  AfterDoneCountdown countdown(r.Hooks(), 20ms);
  countdown.Start(engine::AfterDoneAction::None);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(r.seen().empty());
  countdown.Start(engine::AfterDoneAction::Sleep);
  // Two steps into the sleep count, so the next Start meets a countdown that is really under way.
  ASSERT_TRUE(r.waitFor("58"));
  countdown.Start(engine::AfterDoneAction::Exit);
  ASSERT_TRUE(r.waitFor("run exit", 10s));
  std::vector<std::string> seen = r.seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "run sleep"), 0);
  // One "60" from each Start that had an action: the second count begins anew instead of going on
  // from 58.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "60"), 2);
}

TEST(AfterDone, ActionsSaveAndQuitAroundThePowerHook) {
  std::vector<std::string> steps;
  win::SetPowerHook([&steps](win::PowerAction a) {
    steps.push_back(a == win::PowerAction::Suspend ? "suspend" : "power off");
    return std::string();
  });
  AfterDoneActions app{[&steps] { steps.push_back("save"); }, [&steps] { steps.push_back("quit"); }};
  runAfterDone(engine::AfterDoneAction::Sleep, app);
  runAfterDone(engine::AfterDoneAction::Shutdown, app);
  runAfterDone(engine::AfterDoneAction::Exit, app);
  runAfterDone(engine::AfterDoneAction::None, app);
  // The hook is shared by the whole process and refers to the local `steps`, so it must be gone
  // before this test returns.
  win::SetPowerHook(nullptr);
  // Sleep gives "suspend" alone. Shutdown gives "save", "power off", "quit", with the save first
  // because the machine may be gone afterwards. Exit gives the last "quit", and None adds nothing.
  EXPECT_EQ(steps, (std::vector<std::string>{"suspend", "save", "power off", "quit", "quit"}));
}

}  // namespace
}  // namespace app
