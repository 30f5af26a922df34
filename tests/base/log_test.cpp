#include "base/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace {

TEST(Tracing, OnlyExactlyOneSwitchesItOn) {
  EXPECT_TRUE(tracingFromEnv("1"));
  for (const char* off : {"1 ", "yes", "true", "0", "", "11"}) EXPECT_FALSE(tracingFromEnv(off)) << off;
  EXPECT_FALSE(tracingFromEnv(nullptr));
}

// Lines from many threads reach the sink whole, each once, formatted in full however long.
TEST(Log, LinesFromManyThreadsReachTheSinkWhole) {
  std::vector<std::string> lines;
  SetLogSink([&](const std::string& line) { lines.push_back(line); });  // called under the log's lock
  const std::string longText(5000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) logf("thread %d line %d %s", t, i, longText.c_str());
    });
  }
  for (auto& th : threads) th.join();
  SetLogSink(nullptr);
  ASSERT_EQ(lines.size(), 200u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("thread ")) << line.substr(0, 40);
    EXPECT_TRUE(line.ends_with(" " + longText));
  }
}

// When SetLogSink returns, the sink it replaced is no longer running and is never called again: a
// test's sink that captures its fixture may go away right after it is replaced.
TEST(Log, AReplacedSinkHasFinishedWhenSetLogSinkReturns) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, replaced = false, sawReplacedWhileRunning = false;
  SetLogSink([&](const std::string&) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    // Stays inside for a while: long enough for a replacement that does not wait to be seen.
    sawReplacedWhileRunning = cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return replaced; });
  });
  std::thread logger([] { logf("one line"); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  SetLogSink([](const std::string&) {});
  {
    std::lock_guard lock(mu);
    replaced = true;
  }
  cv.notify_all();
  logger.join();
  SetLogSink(nullptr);
  EXPECT_FALSE(sawReplacedWhileRunning);
}

TEST(Log, WithoutASinkLinesGoToStandardError) {
  testing::internal::CaptureStderr();
  logf("no sink: %s %d", "error", 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "no sink: error 7\n");
}

}  // namespace
}  // namespace base
