// The order of the waiting downloads and moves within it, on a manager that starts nothing (no
// concurrent slot), so the order alone is seen; and the limit of one download kept in its record.
#include <gtest/gtest.h>

#include <algorithm>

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

// Downloads added in one go (a batch, an import) get distinct times in adding order, however fast
// they come: the queue and the list sorted by time show them in the order they were given, and
// Start queue keeps that order.
TEST(ManagerWaitingTest, DownloadsAddedTogetherKeepTheirOrder) {
  ManagerHooks hooks;
  hooks.Timers = false;
  hooks.Downloaders = DownloaderFactories{};
  hooks.NowMillis = [] { return int64_t{1'700'000'000'000}; };  // every add in the same millisecond
  Settings s;
  s.MaxConcurrent = 0;
  auto m = NewManager(std::nullopt, [s] { return s; }, [] { return Scheduler{}; }, {}, hooks);
  std::vector<std::string> added;
  for (int i = 1; i <= 20; ++i) {
    AddRequest req;
    req.URL = "https://example.com/" + std::to_string(i);
    req.Filename = std::to_string(i) + ".bin";
    req.Dir = "/tmp";
    req.Start = true;
    added.push_back(m->Add(req).first);
  }
  EXPECT_EQ(m->WaitingOrder(), added);
  std::vector<int64_t> times;
  for (const View& v : m->Views()) times.push_back(v.QueueTime);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()) && std::adjacent_find(times.begin(), times.end()) == times.end())
      << "distinct, rising times";

  m->StopQueue();
  m->MoveInQueue(added[19], 0, QueueFrom::Start);
  std::vector<std::string> moved = m->WaitingOrder();
  std::vector<std::string> backwards(moved.rbegin(), moved.rend());
  m->Resume(backwards);  // the order of the ids does not matter, the queue's does
  EXPECT_EQ(m->WaitingOrder(), moved);
}

TEST(ManagerWaitingTest, GroupsMoveTogetherKeepingTheirOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    QueueStep step;
    bool moved;
    std::vector<std::string> order;
  } cases[] = {
      {"to the top", {"b", "c"}, QueueStep::Top, true, {"b", "c", "a", "p"}},
      {"to the top, given backwards", {"c", "b"}, QueueStep::Top, true, {"b", "c", "a", "p"}},
      {"to the bottom", {"a", "p"}, QueueStep::Bottom, true, {"b", "c", "a", "p"}},
      {"one up", {"p", "c"}, QueueStep::Up, true, {"p", "a", "c", "b"}},
      {"one up at the top stays", {"a", "p"}, QueueStep::Up, false, {"a", "p", "b", "c"}},
      {"one down", {"a", "b"}, QueueStep::Down, true, {"p", "a", "c", "b"}},
      {"one down at the bottom stays", {"b", "c"}, QueueStep::Down, false, {"a", "p", "b", "c"}},
      {"one held, the next closes up", {"a", "b"}, QueueStep::Up, true, {"a", "b", "p", "c"}},
      {"completed and unknown ids are left out", {"done", "nobody", "c"}, QueueStep::Top, true, {"c", "a", "p", "b"}},
  };
  for (const Case& c : cases) {
    auto m = idleManager(fiveRecords());
    EXPECT_EQ(m->MoveInQueue(c.ids, c.step), c.moved) << c.name;
    EXPECT_EQ(m->WaitingOrder(), c.order) << c.name;
  }
}

TEST(ManagerWaitingTest, DroppedRowsGoBeforeTheRowTheyWereDroppedOn) {
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    std::string before;
    std::vector<std::string> order;
  } cases[] = {
      {"one row up", {"c"}, "p", {"a", "c", "p", "b"}},
      {"two rows down", {"a", "p"}, "c", {"b", "a", "p", "c"}},
      {"to the end", {"a"}, "", {"p", "b", "c", "a"}},
      {"onto a completed one: the end", {"a"}, "done", {"p", "b", "c", "a"}},
      {"onto itself: nothing moves", {"p"}, "p", {"a", "p", "b", "c"}},
  };
  for (const Case& c : cases) {
    auto m = idleManager(fiveRecords());
    m->MoveInQueueBefore(c.ids, c.before);
    EXPECT_EQ(m->WaitingOrder(), c.order) << c.name;
  }
}

// A move tells the pages: each download whose place changed is reported with its new queue time.
TEST(ManagerWaitingTest, MovesRaiseChangedWithTheNewQueueTime) {
  std::vector<View> changed;
  Events ev;
  ev.Changed = [&](const View& v) { changed.push_back(v); };
  ManagerHooks hooks;
  hooks.Timers = false;
  hooks.Downloaders = DownloaderFactories{};
  Settings s;
  s.MaxConcurrent = 0;
  s.ResumeOnStartup = true;
  auto m = NewManager(fiveRecords(), [s] { return s; }, [] { return Scheduler{}; }, ev, hooks);
  ASSERT_TRUE(m->MoveInQueue({"c"}, QueueStep::Top));
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].ID, "c");
  EXPECT_LT(changed[0].QueueTime, m->View("a")->QueueTime);
  changed.clear();
  EXPECT_FALSE(m->MoveInQueue({"c"}, QueueStep::Top));
  EXPECT_TRUE(changed.empty());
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
