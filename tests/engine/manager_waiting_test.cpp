// The order of the waiting downloads and moves within it, on a manager that starts nothing (no
// concurrent slot), so the order alone is seen; and the limit of one download kept in its record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/manager.h"

namespace engine {
namespace {

Record waitingRecord(const std::string& id, DownloadStatus status, int64_t addedAt, int64_t queuedAt = 0) {
  Record r;
  r.ID = id;
  r.URL = "https://example.com/" + id;
  r.Type = engine::DownloadType::HTTP;
  r.Filename = id;
  r.Dir = "/tmp";
  r.Status = status;
  r.AddedAt = addedAt;
  r.QueuedAt = queuedAt;
  return r;
}

std::unique_ptr<Manager> idleManager(std::vector<Record> records) {
  ManagerHooks hooks;
  hooks.Timers = false;
  hooks.Downloaders = DownloaderFactories{};
  Settings s;
  s.MaxConcurrent = 0;  // nothing starts: the queue stays as it is
  s.ResumeOnStartup = true;
  return NewManager(std::move(records), [s] { return s; }, [] { return Scheduler{}; }, {}, hooks);
}

// a, b, c queued one second apart; p paused between a and b; done completed (never waiting).
std::vector<Record> fiveRecords() {
  return {waitingRecord("c", StatusQueued, 3000), waitingRecord("a", StatusQueued, 1000),
          waitingRecord("p", StatusPaused, 1500), waitingRecord("done", StatusCompleted, 500),
          waitingRecord("b", StatusQueued, 2000)};
}

TEST(ManagerWaitingTest, OrderIsQueueTimeThenAddingOrderWithPausedOnesInPlace) {
  auto m = idleManager({waitingRecord("late", StatusQueued, 1000, 9000), waitingRecord("x", StatusQueued, 5000),
                        waitingRecord("y", StatusPaused, 5000), waitingRecord("done", StatusCompleted, 1)});
  EXPECT_EQ(m->WaitingOrder(), (std::vector<std::string>{"x", "y", "late"}));
}

TEST(ManagerWaitingTest, MovesCountFromStartCurrentOrEndAndClamp) {
  struct Case {
    std::string name;
    std::string id;
    int pos;
    QueueFrom from;
    std::optional<int> want;
    std::vector<std::string> order;
  } cases[] = {
      {"to the front", "c", 0, QueueFrom::Start, 0, {"c", "a", "p", "b"}},
      {"to the middle", "a", 2, QueueFrom::Start, 2, {"p", "b", "a", "c"}},
      {"one up", "b", -1, QueueFrom::Current, 1, {"a", "b", "p", "c"}},
      {"one down", "a", 1, QueueFrom::Current, 1, {"p", "a", "b", "c"}},
      {"to the end", "a", 0, QueueFrom::End, 3, {"p", "b", "c", "a"}},
      {"one before the end", "a", -1, QueueFrom::End, 2, {"p", "b", "a", "c"}},
      {"beyond the front clamps", "b", -10, QueueFrom::Current, 0, {"b", "a", "p", "c"}},
      {"beyond the end clamps", "a", 99, QueueFrom::Start, 3, {"p", "b", "c", "a"}},
      {"a paused one moves too", "p", 0, QueueFrom::Start, 0, {"p", "a", "b", "c"}},
      {"where it already is", "p", 1, QueueFrom::Start, 1, {"a", "p", "b", "c"}},
      {"a completed one is not waiting", "done", 0, QueueFrom::Start, std::nullopt, {"a", "p", "b", "c"}},
      {"an unknown id", "nobody", 0, QueueFrom::Start, std::nullopt, {"a", "p", "b", "c"}},
  };
  for (const Case& c : cases) {
    auto m = idleManager(fiveRecords());
    EXPECT_EQ(m->MoveInQueue(c.id, c.pos, c.from), c.want) << c.name;
    EXPECT_EQ(m->WaitingOrder(), c.order) << c.name;
  }
}

TEST(ManagerWaitingTest, MovesBetweenNeighboursWithoutRoomRenumberAndSurviveAReload) {
  // Three downloads queued in the same millisecond: no time lies between two of them.
  auto m = idleManager({waitingRecord("a", StatusQueued, 7000), waitingRecord("b", StatusQueued, 7000),
                        waitingRecord("c", StatusQueued, 7000)});
  EXPECT_EQ(m->MoveInQueue("c", 1, QueueFrom::Start), 1);
  EXPECT_EQ(m->MoveInQueue("a", 0, QueueFrom::End), 2);
  EXPECT_EQ(m->WaitingOrder(), (std::vector<std::string>{"c", "b", "a"}));

  auto reloaded = idleManager(UnmarshalRecords(m->MarshalRecords()).Value);
  EXPECT_EQ(reloaded->WaitingOrder(), (std::vector<std::string>{"c", "b", "a"}));
}

TEST(ManagerWaitingTest, ResumedDownloadJoinsTheEndAndAMoveBringsItBack) {
  auto m = idleManager(fiveRecords());
  m->Pause({"a"});
  m->Resume({"a"});
  EXPECT_EQ(m->WaitingOrder().back(), "a");
  EXPECT_EQ(m->MoveInQueue("a", 0, QueueFrom::Start), 0);
  EXPECT_EQ(m->WaitingOrder().front(), "a");
}

TEST(ManagerWaitingTest, OwnSpeedLimitIsKeptInTheRecord) {
  auto m = idleManager(fiveRecords());
  m->SetDownloadSpeedLimit("a", 20480);
  m->SetDownloadSpeedLimit("b", -5);
  EXPECT_EQ(m->Get("a")->SpeedLimit, 20480);
  EXPECT_EQ(m->Get("b")->SpeedLimit, 0);
  auto reloaded = idleManager(UnmarshalRecords(m->MarshalRecords()).Value);
  EXPECT_EQ(reloaded->Get("a")->SpeedLimit, 20480);
  EXPECT_EQ(m->MarshalRecords().find("\"speedLimit\": 0"), std::string::npos) << "left out while unset";
}

}  // namespace
}  // namespace engine
