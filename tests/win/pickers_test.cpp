// The folder and file pickers as a user meets them on a desktop without a portal: GTK's own
// chooser on the virtual display under a window manager, answered with keys (xdotool) as a person
// would type them.
#include "win/pickers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "win/ui.h"

extern char** environ;

// GTK's file chooser leaves a few bytes from g_malloc behind now and then (work it started for
// the views of a dialog that is already gone). The report stops at g_malloc, as GLib and GTK
// are built without frame pointers, so the test cannot name GTK's frames; in this program the
// leak checker ignores allocations whose stack ends in g_malloc.
extern "C" const char* __lsan_default_suppressions() { return "leak:g_malloc\n"; }

namespace win {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The newest window titled `title` on the screen, or "" when there is none yet. A search can fail
// while another window is going away, so a failed search counts as none.
std::string newestWindow(const std::string& title) {
  std::string find = "xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | sort -n | tail -n1";
  FILE* out = popen(find.c_str(), "r");
  char line[64] = {0};
  bool found = out && fgets(line, sizeof line, out) != nullptr;
  if (out) pclose(out);
  return found ? std::string(line, std::string(line).find('\n')) : "";
}

// Waits for the dialog titled `title`, brings it to the front and types each of `keys` (xdotool
// arguments) in turn; false when the dialog never appeared. With `answered`, the keys are meant to
// answer the dialog: on a busy machine the first keys can reach the chooser before it takes keys
// (GTK drops events for a widget not realised yet), so the keys are typed again, up to three
// times, until `answered` holds — false when it never does (then the dialog is cancelled, so the
// test fails rather than waits for ever).
bool answer(const std::string& title, const std::vector<std::string>& keys,
            const std::function<bool()>& answered = nullptr) {
  std::string window;
  for (auto deadline = std::chrono::steady_clock::now() + 30s; window.empty(); std::this_thread::sleep_for(200ms)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    window = newestWindow(title);
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::this_thread::sleep_for(500ms);  // the chooser fills its views
    std::system(("xdotool windowactivate " + window + " 2>/dev/null").c_str());
    std::this_thread::sleep_for(300ms);
    for (const std::string& k : keys) {
      if (std::system(("xdotool " + k).c_str()) != 0) return false;
      std::this_thread::sleep_for(300ms);
    }
    if (!answered) return true;
    for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
      if (answered()) return true;
    }
  }
  std::system(("xdotool windowactivate " + window + " key Escape 2>/dev/null").c_str());  // fail, not hang
  return false;
}

class Pickers : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fenwix-pickers-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ + "/start/chosen");
    std::ofstream(root_ + "/start/links.txt") << "https://files.example/a.zip\n";
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/share").c_str(), 1);
    char* argv[] = {const_cast<char*>("openbox"), nullptr};
    ASSERT_EQ(posix_spawnp(&windowManager_, "openbox", nullptr, nullptr, argv, environ), 0);
    base::Error err = Init("");
    ASSERT_FALSE(err) << err.Text();
  }
  void TearDown() override {
    kill(windowManager_, SIGTERM);
    waitpid(windowManager_, nullptr, 0);
    fs::remove_all(root_);
  }

  // Runs `pick` on the UI thread while `person` answers the dialog from another thread.
  std::string run(const std::function<std::string()>& pick, const std::function<void()>& person) {
    std::string chosen;
    picked_ = false;
    std::thread user(person);
    Post([&] {
      chosen = pick();
      picked_ = true;
      Quit();
    });
    win::Run();
    user.join();
    return chosen;
  }

  // Whether the running pick has returned (the dialog was answered).
  bool picked() const { return picked_; }

  std::string root_;
  pid_t windowManager_ = -1;
  std::atomic<bool> picked_ = false;
};

TEST_F(Pickers, FolderPickerAnswersTheFolderChosenOrNothingWhenCancelled) {
  std::string start = root_ + "/start";
  auto pick = [&] { return PickFolder(nullptr, "Fenwix test folder", start); };
  std::string chosen = run(pick, [&] {
    EXPECT_TRUE(answer("Fenwix test folder", {"key ctrl+l", "key ctrl+a", "type --delay 20 '" + start + "/chosen/'", "key Return",
                                              "key Return"},
                       [&] { return picked(); }));
  });
  EXPECT_EQ(chosen, start + "/chosen");

  std::string cancelled = run(pick, [&] { EXPECT_TRUE(answer("Fenwix test folder", {"key Escape"}, [&] { return picked(); })); });
  EXPECT_EQ(cancelled, "");
}

TEST_F(Pickers, FilePickerAnswersTheFileChosen) {
  std::string file = root_ + "/start/links.txt";
  std::string chosen = run(
      [&] {
        return PickFile(nullptr, "Fenwix test file", {{"Text files", "*.txt;*.lst;*.list;*.csv"}, {"All files", "*.*"}});
      },
      [&] { EXPECT_TRUE(answer("Fenwix test file", {"key ctrl+l", "key ctrl+a", "type --delay 20 '" + file + "'", "key Return"},
                               [&] { return picked(); })); });
  EXPECT_EQ(chosen, file);
}

// A picker made while the program is Persian and dark: its accept button says what it does, its
// own texts are the toolkit's Persian ones, it is laid out right to left, and an English, light
// program gets its English and left-to-right counterpart.
TEST_F(Pickers, FolderPickerFollowsTheProgramsLanguageAndTheme) {
  struct Case {
    std::string language;
    bool dark;
    std::string accept;
    bool rightToLeft;
  } cases[] = {{"fa", true, "انتخاب پوشه", true}, {"en", false, "Select folder", false}};
  for (const Case& c : cases) {
    SetDialogLook(c.language, c.dark);
    std::vector<ShownDialog> seen;
    std::string title = "Fenwix look " + c.language;
    run([&] { return PickFolder(nullptr, title, root_ + "/start", c.accept); },
        [&] {
          ASSERT_TRUE(answer(title, {}));
          Call([&] { seen = ShownDialogs(); });
          EXPECT_TRUE(answer(title, {"key Escape"}, [&] { return picked(); }));
        });
    ASSERT_EQ(seen.size(), 1u) << c.language;
    EXPECT_EQ(seen[0].Title, title);
    EXPECT_EQ(seen[0].RightToLeft, c.rightToLeft) << c.language;
    const auto& buttons = seen[0].Buttons;
    EXPECT_NE(std::find(buttons.begin(), buttons.end(), c.accept), buttons.end()) << c.language;
    if (c.language == "fa") {
      EXPECT_EQ(std::find(buttons.begin(), buttons.end(), "_Cancel"), buttons.end()) << "the toolkit's own Cancel is Persian too";
    }
    EXPECT_EQ(DialogDark(), c.dark);
  }
}

}  // namespace
}  // namespace win
