// The debug server in a real program on a virtual display, each test with a loopback interface of
// its own (scripts/with_private_network.sh), so the fixed port never meets another copy.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <httplib.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/record.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls every 50 ms. The check after the deadline catches a condition that came true during the
// last sleep, and makes sure `done` is asked at least once even with a limit of zero.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// The output of a command.
std::string run(const std::string& command) {
  std::string out;
  // pclose as the deleter also reaps the shell. When popen fails the pointer is null, the deleter
  // is not called and the result is an empty string.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::array<char, 4096> buf;
  while (pipe && fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  return out;
}

// How many of the program's windows of this size the X server shows.
int windowsOfSize(const std::string& size) {
  std::istringstream lines(run("xwininfo -root -tree"));
  int n = 0;
  for (std::string line; std::getline(lines, line);) {
    // The space before the size and the plus after it pin the whole geometry field: " 600x470+"
    // does not match a window of 1600x470 or 600x4700.
    if (line.find("(\"fenwix\" \"Fenwix\")") != std::string::npos && line.find(" " + size + "+") != std::string::npos) ++n;
  }
  return n;
}

// The program in a home of its own, started with the environment given.
class Program {
 public:
  Program() {
    char tmpl[] = "/tmp/fenwix-debug-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ + "/run");
    // Mode 0700, which the XDG base directory specification requires of XDG_RUNTIME_DIR.
    fs::permissions(root_ + "/run", fs::perms::owner_all);
    fs::create_directories(Data());
  }
  ~Program() {
    // pid_ is positive just while there is a child not yet reaped, since WaitExit sets it back to
    // -1; a process number that the system has given to someone else is thus not killed. The wait
    // comes before the removal, so the program no longer writes into the folder while it is
    // deleted.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  std::string Data() const { return root_ + "/data"; }
  std::string Log() const { return readFile(root_ + "/stderr.log"); }
  std::string ErrorLog() const { return readFile(Data() + "/error.log"); }

  void Start(const std::string& debugValue) {
    // The environment is built from nothing instead of inherited, so a FENWIX_DEBUG set in the
    // caller's shell does not reach the program. An empty debugValue leaves the variable unset
    // rather than set to nothing.
    std::vector<std::string> env = {"FENWIX_HOME=" + root_,        "FENWIX_DATA=" + Data(),
                                    "XDG_RUNTIME_DIR=" + root_ + "/run", "XDG_CONFIG_HOME=" + root_ + "/config",
                                    "XDG_DATA_HOME=" + root_ + "/share", "HOME=" + root_, "FENWIX_TRACE=1"};
    if (!debugValue.empty()) env.push_back("FENWIX_DEBUG=" + debugValue);
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      for (const char* keep : {"DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=",
                               "LSAN_OPTIONS=", "PATH=", "NO_AT_BRIDGE="}) {
        // rfind from position 0 is a test for a prefix. The "=" in each entry makes it match the
        // whole name, so "PATH=" does not let PATHEXT through.
        if (kv.rfind(keep, 0) == 0) env.push_back(kv);
      }
    }
    std::vector<char*> argv = {const_cast<char*>(FENWIX_PATH), nullptr};
    std::vector<char*> cenv;
    // These pointers lead into the strings of `env`, which must not grow or change from here until
    // the spawn.
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = root_ + "/stderr.log";
    // Sends the child's stderr to the file that Log() reads; WaitUp finds its sign of life there.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&pid_, FENWIX_PATH, &actions, nullptr, argv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // Waits until the main window's page asked for the program's state: the program is up.
  bool WaitUp() {
    return waitFor([&] { return Log().find("\"c\":\"app:state\"") != std::string::npos; }, 60s);
  }

  // The exit code, or -1 when the program did not end in time (it is then killed).
  int WaitExit(std::chrono::milliseconds limit) {
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs, so polling goes on until it is reaped.
    // On a timeout pid_ stays set, which leaves the killing to the destructor.
    if (!waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return -1;
    pid_ = -1;
    // A death by signal is reported the way a shell does it: signal 9 gives 137, so it cannot be
    // taken for a clean exit with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string root_;
  pid_t pid_ = -1;
};

httplib::Client client() {
  // The port is fixed, so two programs in debug mode cannot run side by side in one network
  // namespace. Timeouts are in seconds.
  httplib::Client c("127.0.0.1", 58399);
  c.set_connection_timeout(2);
  c.set_read_timeout(10);
  return c;
}

// A download that is already finished gives the program something to list without any transfer;
// its host is under .example, a name reserved for such use.
engine::Record completedRecord(const std::string& dir) {
  engine::Record rec;
  rec.ID = "11111111-2222-4333-8444-555555555555";
  rec.URL = "https://files.example/done.zip";
  rec.Filename = "done.zip";
  rec.Dir = dir;
  rec.Type = "http";
  rec.Status = "completed";
  rec.Size = 10;
  rec.CompletedAt = 1;
  return rec;
}

TEST(DebugServer, DrivesTheProgram) {
  Program p;
  // Written before Start, so the list is there when the program comes up. The temporary stream
  // closes at the end of the statement, which puts the whole text on disk.
  std::ofstream(p.Data() + "/downloads.json")
      << engine::MarshalRecords(std::vector<engine::Record>{completedRecord(p.Data())});
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  httplib::Client c = client();

  auto state = c.Get("/state");
  ASSERT_TRUE(state) << p.Log();
  EXPECT_EQ(state->status, 200);
  EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
  json views = json::parse(state->body);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0]["filename"], "done.zip");
  EXPECT_EQ(state->body.back(), '\n');

  auto settings = c.Post("/settings", R"({"maxConcurrent": 4, "language": "en"})", "application/json");
  ASSERT_TRUE(settings);
  EXPECT_EQ(json::parse(settings->body)["maxConcurrent"], 4);
  // The reply comes with the new value, but the file is polled for, since saving may follow a
  // little later.
  EXPECT_TRUE(waitFor([&] { return readFile(p.Data() + "/settings.json").find("\"maxConcurrent\": 4") != std::string::npos; },
                      5s));
  auto unchanged = c.Put("/settings", "not json", "text/plain");
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(json::parse(unchanged->body)["maxConcurrent"], 4) << "a body that is not JSON changes nothing";

  auto add = c.Post("/add", R"({"url": "https://files.example/a.zip"})", "application/json");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->body, "\"ok\"\n");
  // The dialogs are told apart by their size alone: 600x470 for adding one link, 820x600 for a
  // batch.
  EXPECT_TRUE(waitFor([] { return windowsOfSize("600x470") == 1; }, 30s)) << "the add dialog is on the screen";
  auto batch = c.Post("/batch", R"({"items": [{"url": "https://files.example/a.zip"}]})", "application/json");
  ASSERT_TRUE(batch);
  EXPECT_TRUE(waitFor([] { return windowsOfSize("820x600") == 1; }, 30s)) << "the batch dialog is on the screen";

  auto stacks = c.Get("/stacks");
  ASSERT_TRUE(stacks);
  EXPECT_EQ(stacks->get_header_value("Content-Type"), "text/plain");
  EXPECT_NE(stacks->body.find("thread"), std::string::npos);
  EXPECT_LE(stacks->body.size(), 1u << 20);

  auto stall = c.Get("/stall");
  ASSERT_TRUE(stall);
  EXPECT_EQ(stall->body, "\"stalling\"\n");
  // The request is answered with "stalling", and the effect is then looked for in the error log:
  // first the report that the UI thread is busy, then the one that it is free again.
  EXPECT_TRUE(waitFor([&] { return p.ErrorLog().find("UI thread busy for ") != std::string::npos; }, 20s))
      << p.ErrorLog();
  EXPECT_TRUE(waitFor([&] { return p.ErrorLog().find("UI thread free again after") != std::string::npos; }, 20s))
      << p.ErrorLog();

  EXPECT_EQ(c.Get("/nowhere")->status, 404);

  // Removed so that finding it after the exit proves that quitting wrote the list, and not that
  // the seeded file was still lying there.
  fs::remove(p.Data() + "/downloads.json");
  auto quit = c.Get("/quit");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->body, "\"ok\"\n");
  // The exit is awaited before the files are read, so what they hold is final.
  EXPECT_EQ(p.WaitExit(30s), 0) << p.Log();
  EXPECT_NE(readFile(p.Data() + "/downloads.json").find("done.zip"), std::string::npos) << "the list was saved";
  EXPECT_NE(readFile(p.Data() + "/settings.json").find("\"language\": \"en\""), std::string::npos);
}

TEST(DebugServer, RefusesForeignHostsAndAnyOrigin) {
  Program p;
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  httplib::Client c = client();
  EXPECT_EQ(c.Get("/state")->status, 200);
  EXPECT_EQ(c.Get("/state", {{"Host", "localhost:58399"}})->status, 200);
  EXPECT_EQ(c.Get("/state", {{"Host", "rebound.example:58399"}})->status, 403);
  EXPECT_EQ(c.Get("/state", {{"Host", "127.0.0.1"}})->status, 403);
  EXPECT_EQ(c.Post("/quit", {{"Origin", "https://site.example"}}, "", "text/plain")->status, 403);
  EXPECT_EQ(c.Get("/quit", {{"Origin", "null"}})->status, 403);
  // Here -1 is the wanted result: the program is still running after two seconds.
  EXPECT_EQ(p.WaitExit(2s), -1) << "refused requests did nothing";
}

TEST(DebugServer, PopupWithoutACompletedDownloadShowsNothing) {
  Program p;
  p.Start("1");
  ASSERT_TRUE(p.WaitUp()) << p.Log();
  auto popup = client().Get("/popup?kind=failed");
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->body, "\"ok\"\n");
  // That something does not appear cannot be polled for, so the test gives the pop-up a fixed time
  // to show up before it counts windows.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(windowsOfSize("380x166"), 0);
}

TEST(DebugServer, NothingListensOutsideDebugMode) {
  // The debug value must be exactly "1": "true" and "1 " with a trailing space do not count, and
  // the empty string stands for the variable not being set.
  for (const char* value : {"", "0", "true", "1 "}) {
    Program p;
    p.Start(value);
    ASSERT_TRUE(p.WaitUp()) << p.Log();
    // The result is false when no HTTP response came at all, which is stricter than a refusal with
    // 403. Waiting for the program first matters, as nothing would answer during start-up either.
    EXPECT_FALSE(client().Get("/state")) << "FENWIX_DEBUG=\"" << value << "\"";
  }
}

}  // namespace
