#include "app/tick_feed.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace app {
namespace {

using nlohmann::ordered_json;

engine::View running(const std::string& id) {
  engine::View v;
  v.ID = id;
  v.URL = "https://example.com/" + id + ".bin";
  v.Type = engine::DownloadType::HTTP;
  v.Filename = id + ".bin";
  v.Dir = "/home/u/Downloads";
  v.Category = "other";
  v.Size = 1 << 30;
  v.Status = engine::StatusDownloading;
  v.AddedAt = 1700000000000;
  return v;
}

engine::TickEvent tickOf(const std::vector<engine::View>& views, int64_t speed = 0) {
  return engine::TickEvent{views, speed, static_cast<int>(views.size())};
}

// The event's rows by id.
std::map<std::string, ordered_json> rowsOf(const std::string& text) {
  ordered_json ev = ordered_json::parse(text);
  EXPECT_EQ(ev["ev"], "dl:tick");
  std::map<std::string, ordered_json> rows;
  for (const ordered_json& row : ev["v"]["updates"]) rows[row["id"].get<std::string>()] = row;
  return rows;
}

std::vector<std::string> keysOf(const ordered_json& row) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.items()) keys.push_back(k);
  return keys;
}

TEST(TickFeed, FirstTickSendsWholeViewsThenOnlyWhatChanged) {
  TickFeed feed;
  engine::View a = running("a");
  engine::View b = running("b");
  std::string first = feed.Next(tickOf({a, b}, 300));
  EXPECT_EQ(ordered_json::parse(first)["v"]["speed"], 300);
  auto rows = rowsOf(first);
  EXPECT_EQ(rows["a"], ordered_json(a));
  EXPECT_EQ(rows["b"], ordered_json(b));

  a.Received = 1000;
  a.Speed = 2000;
  a.Elapsed = 500;
  rows = rowsOf(feed.Next(tickOf({a, b})));
  EXPECT_EQ(keysOf(rows["a"]), (std::vector<std::string>{"id", "received", "speed", "elapsed"}));
  EXPECT_EQ(keysOf(rows["b"]), (std::vector<std::string>{"id"})) << "an unchanged download is named, so the page "
                                                                     "still counts it as running";
}

TEST(TickFeed, ADownloadBackAfterATickWithoutItIsSentWhole) {
  TickFeed feed;
  engine::View a = running("a");
  feed.Next(tickOf({a}));
  feed.Next(tickOf({}));
  EXPECT_EQ(rowsOf(feed.Next(tickOf({a})))["a"], ordered_json(a));
}

TEST(TickFeed, AViewSentByAnotherEventMakesTheNextRowWholeOnce) {
  TickFeed feed;
  engine::View a = running("a");
  feed.Next(tickOf({a}));
  feed.Touched("a");
  EXPECT_EQ(rowsOf(feed.Next(tickOf({a})))["a"], ordered_json(a));
  EXPECT_EQ(keysOf(rowsOf(feed.Next(tickOf({a})))["a"]), (std::vector<std::string>{"id"}));
}

TEST(TickFeed, AfterAResetEveryRowIsWhole) {
  TickFeed feed;
  engine::View a = running("a");
  feed.Next(tickOf({a}));
  feed.Reset();
  EXPECT_EQ(rowsOf(feed.Next(tickOf({a})))["a"], ordered_json(a));
}

// A page that merges every row into the views it holds, and takes the whole views of the other
// events as they come, holds exactly the manager's views after every tick, also when such a view
// was overtaken on its way by the ticks after it.
TEST(TickFeed, MergingTheRowsReproducesTheViews) {
  std::mt19937 random(7);
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  TickFeed feed;
  std::map<std::string, engine::View> engine;  // the manager's views
  std::map<std::string, ordered_json> page;    // what the page holds
  for (int i = 0; i < 20; ++i) {
    engine::View v = running("d" + std::to_string(i));
    engine[v.ID] = v;
    page[v.ID] = ordered_json(v);  // the list the page read at start
  }
  std::map<std::string, engine::View> twoTicksAgo = engine, oneTickAgo = engine;
  for (int tick = 0; tick < 200; ++tick) {
    std::vector<engine::View> updates;
    for (auto& [id, v] : engine) {
      if (chance(30)) v.Received += static_cast<int64_t>(random() % 5000);
      if (chance(30)) v.Speed = static_cast<int64_t>(random() % 3);
      if (chance(10)) v.Stalled = !v.Stalled;
      if (chance(5)) v.Status = chance(50) ? engine::StatusDownloading : engine::StatusConnecting;
      if (chance(3)) v.Error = chance(50) ? "" : "HTTP 503";
      if (chance(2)) v.Filename = "renamed-" + std::to_string(tick) + ".bin";
      if (chance(3)) {  // another event's whole view, now or as it was two ticks ago
        page[id] = ordered_json(chance(50) ? v : twoTicksAgo[id]);
        feed.Touched(id);
      }
      if (chance(85)) updates.push_back(v);  // the rest are not running this tick
    }
    for (auto& [id, row] : rowsOf(feed.Next(tickOf(updates)))) {
      for (const auto& [k, value] : row.items()) page[id][k] = value;
    }
    for (const engine::View& v : updates) ASSERT_EQ(page[v.ID], ordered_json(v)) << v.ID << " after tick " << tick;
    twoTicksAgo = std::exchange(oneTickAgo, engine);
  }
}

}  // namespace
}  // namespace app
