// Waiting for the browser to hand over a fresh link: which failures may wait (the case table the
// pages run too), how a capture is matched by name and size, and how waits end.
#include "app/browser_refresh.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/names.h"

namespace app {
namespace {

using nlohmann::json;

engine::View failed(const std::string& id, const std::string& name, int64_t size, const std::string& error = "HTTP 403") {
  engine::View v;
  v.ID = id;
  v.Type = "http";
  v.Filename = name;
  v.Size = size;
  v.Status = engine::StatusError;
  v.Error = error;
  return v;
}

TEST(BrowserRefresh, TheFailuresAFreshLinkMends) {
  std::ifstream in(FENWIX_SOURCE_DIR "/tests/pages/refresh_cases.json");
  const json cases = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_GE(cases.size(), 10u);
  for (const json& c : cases) {
    engine::View v = failed("a", "a.bin", c["view"]["size"], c["view"]["error"]);
    v.Type = c["view"]["type"];
    v.Status = *engine::StatusFromText(c["view"]["status"].get<std::string>());
    EXPECT_EQ(linkExpired(v, c["sameSize"]), c["expired"].get<bool>()) << c["name"];
  }
}

TEST(BrowserRefresh, NamesMatchAsTheProgramCleansThem) {
  struct Case {
    const char* ours;
    const char* captured;
    bool same;
  } cases[] = {
      {"ubuntu.iso", "ubuntu.iso", true},
      {"ubuntu (1).iso", "ubuntu.iso", true},        // the program numbered its copy
      {"ubuntu.iso", "ubuntu (2).iso", true},        // the browser numbered its own
      {"ubuntu.iso", "Ubuntu.iso", false},
      {"ubuntu.iso", "ubuntu.iso.part", false},
      {"ubuntu.iso", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sameFileName(c.ours, c.captured), c.same) << c.ours << " / " << c.captured;
  // The browser's name as sent; ours as the program cleaned it when it added the download.
  const std::string sent = "report: final?.pdf";
  ASSERT_NE(engine::Sanitize(sent), sent);
  EXPECT_TRUE(sameFileName(engine::Sanitize(sent), sent));
}

TEST(BrowserRefresh, ACaptureOfTheSameNameAndSizeEndsTheWait) {
  BrowserRefresh r;
  const int64_t now = 1'000'000;
  EXPECT_TRUE(r.Wait(failed("a", "big.iso", 5000), now));
  EXPECT_TRUE(r.Wait(failed("b", "big.iso", 7000, "NOTFILE"), now));
  EXPECT_FALSE(r.Wait(failed("c", "c.iso", 10, "HTTP 500"), now));
  EXPECT_TRUE(r.WantsName("big.iso", now));
  EXPECT_FALSE(r.WantsName("other.iso", now));
  EXPECT_EQ(r.Match("big.iso", -1, now), std::nullopt) << "an unknown size matches nothing";
  EXPECT_EQ(r.Match("big.iso", 6000, now), std::nullopt);
  EXPECT_EQ(r.Match("small.iso", 5000, now), std::nullopt);
  const std::optional<RefreshWait> b = r.Match("big (1).iso", 7000, now + 10);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->ID, "b");
  EXPECT_EQ(b->Until, now + BrowserRefreshWaitMs);
  EXPECT_EQ(r.Match("big.iso", 7000, now + 20), std::nullopt) << "matched once";
  ASSERT_EQ(r.Waits(now).size(), 1u);
  EXPECT_EQ(r.Waits(now)[0].ID, "a");
}

TEST(BrowserRefresh, WaitsEndAfterAnHourOnCancelAndWhenForgotten) {
  BrowserRefresh r;
  const int64_t now = 5'000'000;
  r.Wait(failed("a", "a.bin", 10), now);
  r.Wait(failed("b", "b.bin", 10), now + 1000);
  r.Wait(failed("c", "c.bin", 10), now);
  EXPECT_TRUE(r.Cancel("c"));
  EXPECT_FALSE(r.Cancel("c"));
  EXPECT_EQ(r.Expire(now + BrowserRefreshWaitMs - 1), std::vector<std::string>{});
  EXPECT_EQ(r.Expire(now + BrowserRefreshWaitMs), std::vector<std::string>{"a"});
  EXPECT_EQ(r.Match("a.bin", 10, now + BrowserRefreshWaitMs), std::nullopt);
  EXPECT_TRUE(r.Waiting(now + BrowserRefreshWaitMs));
  // An hour after the start of b's wait nothing is left, even before Expire runs.
  EXPECT_FALSE(r.Waiting(now + 1000 + BrowserRefreshWaitMs));
  EXPECT_EQ(r.Match("b.bin", 10, now + 1000 + BrowserRefreshWaitMs), std::nullopt);

  // A CHANGED failure waits only once its link was found to serve the same size.
  const engine::View changed = failed("d", "d.bin", 10, "CHANGED");
  EXPECT_FALSE(r.Wait(changed, now));
  r.NoteSameSize("d");
  EXPECT_TRUE(r.SameSize("d"));
  EXPECT_EQ(r.SameSizeIDs(), std::vector<std::string>{"d"});
  EXPECT_TRUE(r.Wait(changed, now));
  EXPECT_TRUE(r.Forget("d"));
  EXPECT_FALSE(r.SameSize("d"));
  EXPECT_FALSE(r.Forget("d"));
  for (const RefreshWait& w : r.Waits(now)) EXPECT_NE(w.ID, "d");
}

}  // namespace
}  // namespace app
