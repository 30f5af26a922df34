/*
 * Checks the text of thread dumps against threads whose place in the code is known. A ParkedThread
 * publishes its id from inside a function with an exported name and stays there, so a dump taken
 * after its constructor returns must show that function. The tests cut a single thread's block out
 * of the dump by its id and compare the header, the frames or the missing answer. The fixture
 * installs the dump support before each test, ahead of any dump.
 */
#include "app/thread_dump.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace app {

// Outside the anonymous namespace so that their names are exported and can be found in a dump.
[[gnu::noinline]] void threadDumpParkedWorker(std::atomic<pid_t>& tid, const std::atomic<bool>& stop) {
  // Storing the id is also the ready signal: the constructor waits for a value other than 0, and
  // by then the thread is already inside this function.
  tid = gettid();
  while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

[[gnu::noinline]] std::string threadDumpCallsCurrentStack() {
  std::string stack = CurrentStack();
  // Work left after the call keeps it from becoming a tail call, which would drop this frame from
  // the stack the test inspects.
  asm volatile("" ::: "memory");
  return stack;
}

namespace {

// A thread under a name of its own, parked in threadDumpParkedWorker until destroyed.
class ParkedThread {
 public:
  ParkedThread(const char* name, bool blockSignals) {
    thread_ = std::thread([this, name, blockSignals] {
      pthread_setname_np(pthread_self(), name);
      if (blockSignals) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
      }
      // The mask is set before the id is published, so no dump can find the thread while it would
      // still answer.
      threadDumpParkedWorker(tid_, stop_);
    });
    while (tid_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ParkedThread() {
    stop_ = true;
    thread_.join();
  }
  pid_t Tid() const { return tid_; }

 private:
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The lines of one thread's block in a dump, header included; empty when the thread is missing.
std::string blockOf(const std::string& dump, pid_t tid) {
  // The " (" after the number keeps thread 12 from matching the header of thread 123.
  size_t start = dump.find("thread " + std::to_string(tid) + " (");
  if (start == std::string::npos) return "";
  // A blank line ends a block; the length takes in the first of the two newlines, so the block
  // keeps its own line ending.
  size_t end = dump.find("\n\n", start);
  return dump.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

class ThreadDump : public ::testing::Test {
 protected:
  void SetUp() override { InstallThreadDump(); }
};

TEST_F(ThreadDump, ShowsParkedWorkerByNameAndMarksCaller) {
  ParkedThread worker("dumpworker", false);
  std::string dump = DumpAllThreads();

  std::string block = blockOf(dump, worker.Tid());
  EXPECT_EQ(block.rfind("thread " + std::to_string(worker.Tid()) + " (dumpworker)\n", 0), 0u) << dump;
  EXPECT_NE(block.find("app::threadDumpParkedWorker("), std::string::npos) << dump;

  std::string own = blockOf(dump, gettid());
  EXPECT_NE(own.find("[calling thread]\n"), std::string::npos) << dump;
  EXPECT_NE(own.find("  #0 "), std::string::npos) << dump;
}

TEST_F(ThreadDump, ThreadBlockingTheSignalHasNoAnswer) {
  ParkedThread blocked("dumpblocked", true);
  ParkedThread worker("dumpworker", false);
  // The second dump finds the first request still queued and does not add another.
  for (int round = 0; round < 2; ++round) {
    std::string dump = DumpAllThreads();
    EXPECT_EQ(blockOf(dump, blocked.Tid()), "thread " + std::to_string(blocked.Tid()) + " (dumpblocked)\n  (no answer)\n")
        << dump;
    // One silent thread must not cost the others their stacks.
    EXPECT_NE(blockOf(dump, worker.Tid()).find("app::threadDumpParkedWorker("), std::string::npos) << dump;
  }
}

TEST_F(ThreadDump, CutAtMaxBytes) {
  ParkedThread worker("dumpworker", false);
  for (size_t max : {0, 10, 120, 1000}) {
    for (const std::string& text : {DumpAllThreads(max), CurrentStack(max)}) {
      EXPECT_LE(text.size(), max);
      // "thread " has 7 characters: a limit of 0 leaves no room for it, while 10 already requires
      // it.
      EXPECT_EQ(text.rfind("thread ", 0) == 0 || max < 7, true) << text;
      // From 120 bytes on, the cut has to fall at the end of a line, not inside one.
      if (max >= 120) {
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n') << text;
      }
    }
  }
}

TEST_F(ThreadDump, CurrentStackStartsAtTheCaller) {
  std::string stack = threadDumpCallsCurrentStack();
  std::string header = "thread " + std::to_string(gettid()) + " (";
  EXPECT_EQ(stack.rfind(header, 0), 0u) << stack;
  // Frame 0 is the function that asked, so the frames of CurrentStack itself are left out.
  EXPECT_NE(stack.find("[calling thread]\n  #0 app::threadDumpCallsCurrentStack"), std::string::npos) << stack;
}

TEST_F(ThreadDump, ConcurrentDumpsEachSeeTheirCaller) {
  ParkedThread worker("dumpworker", false);
  std::vector<std::thread> dumpers;
  std::atomic<int> good{0};
  for (int d = 0; d < 3; ++d) {
    dumpers.emplace_back([&good] {
      for (int i = 0; i < 5; ++i) {
        std::string dump = DumpAllThreads();
        if (blockOf(dump, gettid()).find("[calling thread]") != std::string::npos) ++good;
      }
    });
  }
  for (std::thread& t : dumpers) t.join();
  // Three threads take five dumps each, and every one must find its own caller marked even while
  // the others are dumping.
  EXPECT_EQ(good, 15);
}

}  // namespace
}  // namespace app
