// The clipboard monitor in Wayland sessions. On a wlroots compositor (sway, with the data-control
// protocol) a link copied in another program while Fenwix is in the background opens the add
// dialog for it, as on X11. On weston, which has no such protocol, the settings say plainly that
// watching the clipboard needs X11 or a compositor with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

#include "tests/app/driven/main_window.h"
#include "tests/app/driven/program.h"
#include "tests/app/driven/screen.h"
#include "tests/support/session.h"

namespace desktoptest {
namespace {

// wl-copy in the foreground: another program that owns the clipboard until it is ended.
class Copier {
 public:
  explicit Copier(const std::string& text) {
    std::vector<std::string> args = {"wl-copy", "--foreground", text};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "wl-copy", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Copier() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

void start(Program& p) {
  std::ofstream(p.Data() + "/settings.json") << R"({"language": "en", "extensionCardSeen": true, "clipboardMonitor": true})";
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  ASSERT_TRUE(pageSays("window.FenwixMain && FenwixMain.state.settings")) << p.Log();
}

TEST(WaylandClipboard, ALinkCopiedInAnotherProgramOpensTheAddDialog) {
  if (testsrv::compositor() != "sway") GTEST_SKIP() << "runs in a wlroots compositor's session (sway)";
  Program p;
  start(p);
  EXPECT_EQ(page("FenwixMain.state.clipboardWatch"), true);

  // sway's headless backend has no keyboard: no window of the program ever has the focus.
  Copier copier("https://files.example/copied.zip");
  EXPECT_TRUE(waitFor([&] { return p.Log().find("add dialog: https://files.example/copied.zip") != std::string::npos; }, 20s))
      << p.Log();
  EXPECT_TRUE(waitFor([] { return windowsOfWidth(600) == 1; }, 20s)) << windowList();
}

TEST(WaylandClipboard, WithoutDataControlTheSettingsSayWatchingNeedsIt) {
  if (testsrv::compositor() != "weston") GTEST_SKIP() << "runs in weston's session";
  setenv("FENWIX_SCREENSHOTS", (std::string(FENWIX_SHOTS_DIR) + "/../wayland").c_str(), 1);
  Program p;
  start(p);
  EXPECT_EQ(page("FenwixMain.state.clipboardWatch"), false);
  ASSERT_TRUE(pageSays("FenwixMain.tools.settings")) << "the settings panel's script has run";
  ASSERT_EQ(page("document.querySelector('#btn-settings').click(), true"), true);
  EXPECT_TRUE(pageSays("document.body.innerText.includes('watching the clipboard needs an X11 session, or a Wayland "
                       "compositor with the data-control protocol')"))
      << page("document.body.innerText");
  std::optional<ShownWindow> main = windowOfWidth(WinW);
  ASSERT_TRUE(main.has_value()) << windowList();
  EXPECT_GT(settledScreenshotOfWindow(main->id, "weston-settings-clipboard"), 200);
}

}  // namespace
}  // namespace desktoptest
