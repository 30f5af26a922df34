// The tray's menu, tooltip and launcher progress from the engine's ticks.
#include "app/desktop/tray_menu.h"

#include <gtest/gtest.h>

#include "app/embedded.h"
#include "app/i18n.h"

namespace app {
namespace {

class TrayText : public ::testing::Test {
 protected:
  // Labels and tips are looked up in the loaded dictionary, so it has to be in place before any
  // test here builds a menu. Loading it once for the suite is enough.
  static void SetUpTestSuite() {
    auto dictionary = EmbeddedFile("shared/i18n.js");
    ASSERT_TRUE(dictionary);
    loadI18n(*dictionary);
  }
};

TEST_F(TrayText, MenuHasEightEntriesInOrderWithTheLimiterChecked) {
  std::vector<std::string> clicked;
  // Each callback keeps its own name by value and the list by reference, so a click appends that
  // name to the shared list.
  auto note = [&clicked](const char* what) { return [&clicked, what] { clicked.push_back(what); }; };
  TrayActions a{note("show"), note("add"), note("start"), note("stop"), note("limiter"), note("exit")};
  std::vector<win::TrayItem> menu = trayMenu("en", true, a);
  ASSERT_EQ(menu.size(), 8u);
  std::vector<std::string> labels;
  for (const win::TrayItem& i : menu) labels.push_back(i.Separator ? "—" : i.Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Show Fenwix", "Add URL…", "—", "Start queue", "Stop all",
                                              "Speed limiter", "—", "Exit"}));
  EXPECT_TRUE(menu[5].Checked);
  EXPECT_FALSE(menu[0].Checked);
  // Two of the eight entries are separators without a handler and are skipped, which leaves six
  // names. Their order proves that each label is tied to its own action.
  for (const win::TrayItem& i : menu) {
    if (i.OnClick) i.OnClick();
  }
  EXPECT_EQ(clicked, (std::vector<std::string>{"show", "add", "start", "stop", "limiter", "exit"}));
  EXPECT_FALSE(trayMenu("fa", false, a)[5].Checked);
  EXPECT_EQ(trayMenu("fa", false, a)[0].Label, "نمایش فنویکس");
}

TEST_F(TrayText, TipNamesTheActiveDownloadsAndTheirSpeed) {
  EXPECT_EQ(trayTip("en", 0, 5000), "Fenwix — no active downloads");
  // The speed is divided by 1024: 1536 bytes per second gives 1.50 KB/s. With no active downloads
  // the speed is left out, even when it is 5000.
  EXPECT_EQ(trayTip("en", 2, 1536), "Fenwix — 2 downloading — 1.50 KB/s");
  EXPECT_EQ(trayTip("fa", 3, 0), "فنویکس — ۳ دانلود — ۰");
}

TEST(TickProgress, OverDownloadsOfKnownSize) {
  auto view = [](int64_t size, int64_t received) {
    engine::View v;
    v.Size = size;
    v.Received = received;
    return v;
  };
  engine::TickEvent idle;
  EXPECT_EQ(tickProgress(idle), -1);
  // Sizes of -1 and 0 both count as unknown. When no size is known the result is above 1, distinct
  // from the -1 for no downloads and from a real fraction.
  engine::TickEvent unknown{{view(-1, 500), view(0, 10)}, 100, 2};
  EXPECT_GT(tickProgress(unknown), 1);
  // The download of unknown size is left out of both sums, or its 99999 bytes would swamp the
  // rest: (250 + 750) / (1000 + 3000) = 0.25.
  engine::TickEvent mixed{{view(1000, 250), view(-1, 99999), view(3000, 750)}, 100, 3};
  EXPECT_DOUBLE_EQ(tickProgress(mixed), 0.25);
}

}  // namespace
}  // namespace app
