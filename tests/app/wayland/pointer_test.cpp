// The compositor's own loops in a Wayland session (sway), driven by a virtual pointer as a person's
// mouse: a press on the main window's title bar moves the window with the pointer, a press on its
// corner resizes it, and the saved bounds take the new size (and keep the position they had, which
// no Wayland client learns); a link dragged from another program onto the list opens the add
// dialog for it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tests/app/driven/main_window.h"
#include "tests/app/driven/program.h"
#include "tests/app/driven/screen.h"
#include "tests/support/session.h"

namespace desktoptest {
namespace {

// The virtual pointer helper, driven line by line; each command returns once the compositor has it.
class Pointer {
 public:
  Pointer() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(VIRTUAL_POINTER_PATH), nullptr};
    if (posix_spawn(&pid_, VIRTUAL_POINTER_PATH, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    ready_ = pid_ > 0 && answer() == "ready";
  }
  ~Pointer() {
    if (to_) fclose(to_);
    if (from_) fclose(from_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Ready() const { return ready_; }

  bool Move(int x, int y) { return send("move " + std::to_string(x) + " " + std::to_string(y)); }
  bool Press() { return send("press"); }
  bool Release() { return send("release"); }
  // Moves in small steps, as a hand does, so the compositor's loop follows.
  bool Glide(int fromX, int fromY, int toX, int toY) {
    for (int step = 1; step <= 12; ++step) {
      if (!Move(fromX + (toX - fromX) * step / 12, fromY + (toY - fromY) * step / 12)) return false;
      std::this_thread::sleep_for(30ms);
    }
    return true;
  }

 private:
  std::string answer() {
    char line[64] = {};
    if (!from_ || !fgets(line, sizeof line, from_)) return "";
    return std::string(line, strcspn(line, "\n"));
  }
  bool send(const std::string& command) {
    if (!to_) return false;
    fprintf(to_, "%s\n", command.c_str());
    fflush(to_);
    return answer() == "ok";
  }

  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  bool ready_ = false;
};

std::optional<ShownWindow> mainWindow() {
  for (const ShownWindow& w : programWindows()) {
    if (w.width >= 860) return w;  // the main window's smallest width; the dialogs are narrower
  }
  return std::nullopt;
}

// A point of the title bar that is free (no button, no search field): where a press drags.
std::optional<std::pair<int, int>> freeTitleBarPoint() {
  json p = page(R"((() => {
    const bar = document.querySelector('.titlebar').getBoundingClientRect();
    const y = Math.round(bar.top + bar.height / 2);
    for (let x = Math.round(bar.right) - 1; x > bar.left; x -= 4) {
      const e = document.elementFromPoint(x, y);
      if (e && e.closest('.titlebar') && !e.closest('button, input, select, textarea, a, label, .search, .speed-chip, .caption-btns, [data-no-drag]'))
        return [x, y];
    }
    return null;
  })())");
  if (!p.is_array()) return std::nullopt;
  return std::pair{p[0].get<int>(), p[1].get<int>()};
}

// Moves the pointer to (x, y) and presses there once the page has felt the pointer arrive, until
// the program's log shows `sent` (the page's request to the compositor). On a busy machine a press
// right after the move can reach the surface before the pointer's entry does, and the page then
// sees no press on its title bar; the press is tried again, three times at most.
bool pressUntilLogged(Program& p, Pointer& pointer, int x, int y, const std::string& sent) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    page("window.__pointerFelt = false; addEventListener('pointermove', () => { window.__pointerFelt = true; }, {once: true}); true");
    if (!pointer.Move(x + attempt, y)) return false;
    pageSays("window.__pointerFelt === true", 3s);  // pressed anyway: a pointer already there moves nowhere
    if (!pointer.Press()) return false;
    if (waitFor([&] { return p.Log().find(sent) != std::string::npos; }, 5s)) return true;
    if (!pointer.Release()) return false;
  }
  return false;
}

void start(Program& p) {
  std::ofstream(p.Data() + "/settings.json") << R"({"language": "en", "extensionCardSeen": true,
      "windowBounds": {"x": 123, "y": 77, "width": 1000, "height": 640, "maximized": false}})";
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  ASSERT_TRUE(pageSays("window.FenwixMain && FenwixMain.state.settings")) << p.Log();
}

TEST(WaylandPointer, TheTitleBarMovesTheWindowAndTheCornerResizesItThroughTheCompositor) {
  if (testsrv::compositor() != "sway") GTEST_SKIP() << "runs in a wlroots compositor's session (sway)";
  Program p;
  start(p);
  std::optional<ShownWindow> before;
  ASSERT_TRUE(waitFor([&] { return (before = mainWindow()).has_value() && before->width == 1000; }, 30s)) << windowList();
  Pointer pointer;
  ASSERT_TRUE(pointer.Ready());
  std::optional<std::pair<int, int>> grip = freeTitleBarPoint();
  ASSERT_TRUE(grip.has_value()) << "no free spot on the title bar";

  // Move: press on the title bar, the page asks for the compositor's move, the pointer goes on.
  const int fromX = before->x + grip->first, fromY = before->y + grip->second;
  ASSERT_TRUE(pressUntilLogged(p, pointer, fromX, fromY, R"("c":"win:drag")")) << p.Log();
  ASSERT_TRUE(pointer.Glide(fromX, fromY, fromX - 100, fromY - 50));
  ASSERT_TRUE(pointer.Release());
  std::optional<ShownWindow> moved;
  EXPECT_TRUE(waitFor([&] {
    moved = mainWindow();
    return moved && moved->x == before->x - 100 && moved->y == before->y - 50;
  }, 10s)) << "moved from " << before->x << "," << before->y << "\n" << windowList();
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->width, 1000);
  EXPECT_EQ(moved->height, 640);

  // Resize: a press on the bottom right corner's grip, the compositor's resize follows the pointer.
  const int cornerX = moved->x + moved->width - 3, cornerY = moved->y + moved->height - 3;
  ASSERT_TRUE(pressUntilLogged(p, pointer, cornerX, cornerY, R"("c":"win:resize","a":["se"])")) << p.Log();
  ASSERT_TRUE(pointer.Glide(cornerX, cornerY, cornerX + 80, cornerY + 60));
  ASSERT_TRUE(pointer.Release());
  std::optional<ShownWindow> resized;
  EXPECT_TRUE(waitFor([&] {
    resized = mainWindow();
    return resized && resized->width == 1080 && resized->height == 700;
  }, 10s)) << windowList();
  EXPECT_TRUE(pageSays("innerWidth === 1078 && innerHeight === 698")) << "the page has the new size, inside the 1-pixel frame";

  // The saved bounds take the size; the position stays the one they had.
  ASSERT_TRUE(debugClient().Post("/quit", "", "text/plain"));
  ASSERT_EQ(p.WaitExit(30s), 0) << p.Log();
  json settings = json::parse(readFile(p.Data() + "/settings.json"), nullptr, false);
  ASSERT_TRUE(settings.is_object());
  EXPECT_EQ(settings["windowBounds"], json::parse(R"({"x": 123, "y": 77, "width": 1080, "height": 700, "maximized": false})"))
      << settings.dump();
}

TEST(WaylandPointer, ALinkDraggedFromAnotherProgramOntoTheListOpensTheAddDialog) {
  if (testsrv::compositor() != "sway") GTEST_SKIP() << "runs in a wlroots compositor's session (sway)";
  Program p;
  start(p);
  std::optional<ShownWindow> main;
  ASSERT_TRUE(waitFor([&] { return (main = mainWindow()).has_value(); }, 30s)) << windowList();

  const std::string link = "http://127.0.0.1:9/dropped/file.iso";
  pid_t source = -1;
  std::vector<std::string> args = {"/usr/bin/python3", DRAG_SOURCE_PATH, link};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ASSERT_EQ(posix_spawn(&source, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  struct Ender {
    pid_t pid;
    ~Ender() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } ender{source};
  ASSERT_TRUE(waitFor([] { return run("swaymsg -t get_tree").find("\"name\": \"drag source\"") != std::string::npos; }, 20s))
      << "the drag source is up\n" << windowList();
  std::this_thread::sleep_for(500ms);  // its label is laid out

  json list = page("(() => { const b = document.querySelector('#rows').getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; })()");
  ASSERT_TRUE(list.is_array());
  const int toX = main->x + list[0].get<int>(), toY = main->y + list[1].get<int>();
  Pointer pointer;
  ASSERT_TRUE(pointer.Ready());
  ASSERT_TRUE(pointer.Move(40, 30));
  ASSERT_TRUE(pointer.Press());
  ASSERT_TRUE(pointer.Glide(40, 30, toX, toY));
  EXPECT_TRUE(pageSays("!document.getElementById('drop-overlay').hidden", 10s)) << "the drop overlay shows while a link hovers";
  ASSERT_TRUE(pointer.Release());
  EXPECT_TRUE(waitFor([&] { return p.Log().find("add dialog: " + link) != std::string::npos; }, 20s)) << p.Log();
  EXPECT_TRUE(pageSays("document.getElementById('drop-overlay').hidden"));
}

}  // namespace
}  // namespace desktoptest
