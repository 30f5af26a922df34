// The desktop program as a test starts it: a home of its own (data, configuration, the folder
// where copies find each other), its standard error in a file per copy, and what the screen shows
// of its windows (the X server's, or in a Wayland session weston's).
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/driven/debug_client.h"
#include "tests/support/poll.h"
#include "tests/support/session.h"

extern char** environ;

namespace desktoptest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

using testsrv::readFile;
using testsrv::waitFor;

// The output of a command.
inline std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 4096> buf;
  while (pipe && fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  return out;
}

// One of the program's top-level windows as the screen shows it: an X window's id, or under
// Wayland the compositor's surface id ("wl:17").
struct ShownWindow {
  std::string id;
  int width = 0, height = 0, x = 0, y = 0;
};

// The program's windows the X server maps (xwininfo), or in a Wayland session the top-level
// windows weston's scene graph holds (`weston-debug scene-graph`, which weston --debug offers) or
// sway's tree: in each, a hidden window is not listed (nor, in sway, a layer surface).
// The program's windows in sway's tree (`swaymsg -t get_tree`), the visible ones only.
inline void swayWindows(const json& node, std::vector<ShownWindow>& found) {
  if (node.value("app_id", json()).is_string() && node["app_id"] == "fenwix" && node.value("visible", false)) {
    const json& r = node["rect"];
    found.push_back({"sway:" + std::to_string(node.value("id", 0)), r.value("width", 0), r.value("height", 0),
                     r.value("x", 0), r.value("y", 0)});
  }
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (node.contains(children)) {
      for (const json& child : node[children]) swayWindows(child, found);
    }
  }
}

inline std::vector<ShownWindow> programWindows() {
  std::vector<ShownWindow> found;
  if (testsrv::compositor() == "sway") {
    json tree = json::parse(run("swaymsg -r -t get_tree 2>/dev/null"), nullptr, false);
    if (!tree.is_discarded()) swayWindows(tree, found);
    return found;
  }
  if (testsrv::waylandSession()) {
    // View 0 (role xdg_toplevel, PID 1, surface ID 17, top-level window 'Fenwix' of fenwix, 0x…):
    //         position: (163, 86) -> (1263, 766)
    static const std::regex view(R"re(surface ID (\d+), top-level window '.*' of fenwix)re");
    static const std::regex place(R"re(position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\))re");
    std::istringstream lines(run("weston-debug scene-graph 2>/dev/null"));
    std::string surface;
    for (std::string text; std::getline(lines, text);) {
      std::smatch m;
      if (std::regex_search(text, m, view)) {
        surface = m[1];
      } else if (!surface.empty() && std::regex_search(text, m, place)) {
        int x = std::stoi(m[1]), y = std::stoi(m[2]);
        found.push_back({"wl:" + surface, std::stoi(m[3]) - x, std::stoi(m[4]) - y, x, y});
        surface.clear();
      }
    }
    return found;
  }
  static const std::regex line(R"re(^\s*(0x[0-9a-f]+) .*\("fenwix" "Fenwix"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))re");
  std::istringstream lines(run("xwininfo -root -children"));
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    found.push_back({m[1], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5])});
  }
  return found;
}

// How many of the program's windows of this size the screen shows.
inline int windowsOfSize(const std::string& size) {
  int n = 0;
  for (const ShownWindow& w : programWindows()) n += std::to_string(w.width) + "x" + std::to_string(w.height) == size;
  return n;
}

// How many of the program's windows of this width the screen shows, whatever their height (the
// add dialog takes the height of its page's content).
inline int windowsOfWidth(int width) {
  int n = 0;
  for (const ShownWindow& w : programWindows()) n += w.width == width;
  return n;
}

// What the screen shows, for a failure's message.
inline std::string windowList() {
  if (testsrv::compositor() == "sway") return run("swaymsg -t get_tree 2>&1");
  return testsrv::waylandSession() ? run("weston-debug scene-graph 2>&1") : run("xwininfo -root -tree 2>&1");
}

// The program in a home of its own, started with the environment given.
class Program {
 public:
  Program() {
    char tmpl[] = "/tmp/fenwix-debug-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ + "/run");
    fs::permissions(root_ + "/run", fs::perms::owner_all);
    fs::create_directories(Data());
  }
  ~Program() {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // The web engine's helper processes outlive the program by a moment and may still write
    // into its data folder; a removal that meets a new file tries again.
    std::error_code ec;
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (fs::remove_all(root_, ec); !ec) break;
      std::this_thread::sleep_for(100ms);
    }
  }

  std::string Data() const { return root_ + "/data"; }
  std::string Home() const { return root_; }
  // More of the environment for the copies started after this ("NAME=value").
  std::vector<std::string> ExtraEnv;
  std::string Log(int copy = 0) const { return readFile(root_ + "/stderr" + std::to_string(copy) + ".log"); }
  std::string ErrorLog() const { return readFile(Data() + "/error.log"); }

  // Starts a copy of the program (its standard error goes to Log(n) for the n-th copy started).
  pid_t Start(const std::string& debugValue, const std::vector<std::string>& args = {}) {
    if (debugValue == "1") {
      debugDataFolder() = Data();
    } else if (running_.empty()) {
      debugDataFolder().clear();
    }
    std::vector<std::string> env = {"FENWIX_HOME=" + root_,        "FENWIX_DATA=" + Data(),
                                    "XDG_RUNTIME_DIR=" + root_ + "/run", "XDG_CONFIG_HOME=" + root_ + "/config",
                                    "XDG_DATA_HOME=" + root_ + "/share", "HOME=" + root_, "FENWIX_TRACE=1"};
    if (!debugValue.empty()) env.push_back("FENWIX_DEBUG=" + debugValue);
    env.insert(env.end(), ExtraEnv.begin(), ExtraEnv.end());
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      for (const char* keep : {"DISPLAY=", "WAYLAND_DISPLAY=", "GDK_BACKEND=", "DBUS_SESSION_BUS_ADDRESS=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=",
                               "LSAN_OPTIONS=", "PATH=", "NO_AT_BRIDGE=", "FENWIX_TEST_RUN="}) {
        if (kv.rfind(keep, 0) == 0) env.push_back(kv);
      }
    }
    std::vector<std::string> all = {FENWIX_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = root_ + "/stderr" + std::to_string(running_.size()) + ".log";
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, FENWIX_PATH, &actions, nullptr, argv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    running_.push_back(pid);
    return pid;
  }

  // Waits until the main window's page asked for the program's state: the program is up.
  bool WaitUp() {
    return waitFor([&] { return Log().find("\"c\":\"app:state\"") != std::string::npos; }, 60s);
  }

  // The exit code of the first copy (or of `pid`), or -1 when it did not end in time.
  int WaitExit(std::chrono::milliseconds limit, pid_t pid = 0) {
    if (pid == 0) pid = running_.at(0);
    int status = 0;
    if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) return -1;
    std::erase(running_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string root_;
  std::vector<pid_t> running_;
};

}  // namespace desktoptest
