// Copies of the program in different folders meeting at start: real processes on a virtual
// display, each copy with its version stamped into its own executable.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/paths.h"
#include "tests/support/poll.h"
#include "tests/support/program_copy.h"

// Runs stamped copies of the program as child processes and judges their hand-over from outside,
// by exit codes, socket files, moved settings and logs. A test installs copies below one temporary
// root, starts them with an environment that points into that root, and takes the appearance of a
// copy's socket file as the sign that others can reach it. The second copy is therefore started
// after the first one's socket exists. Running copies are ended with SIGTERM and reaped through
// waitExit, which must be the one place that collects their status.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsrv::readFile;
using testsrv::waitFor;

// The exit code, or -1 when the process did not end in time (it is then killed).
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended, so the poll
  // also fills in status. The child is reaped by that call and cannot be waited for again.
  if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  // Death by a signal gives 128 plus its number, so a copy that SIGTERM (15) kills outright yields
  // 143 and fails a check for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Folders of copies under apps/, hand-over confined to them, and a user's folders of their own.
class Copies {
 public:
  Copies() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/fenwix-copies-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "run");
    chmod((root_ / "run").c_str(), 0700);
  }
  ~Copies() {
    for (pid_t pid : started_) {
      if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
    fs::remove_all(root_);
  }

  // Puts a copy of the program stamped with `version` into apps/<folder>.
  void Install(const std::string& folder, const std::string& version) {
    // A failed ASSERT leaves Install alone; the calling test goes on.
    ASSERT_TRUE(testsrv::copyWithVersion(FENWIX_PATH, Exe(folder), "2.0.40", version));
  }
  std::string Exe(const std::string& folder) const { return (root_ / "apps" / folder / "fenwix").string(); }
  fs::path Data(const std::string& folder) const { return root_ / "apps" / folder / "Fenwix Data"; }
  std::string Socket(const std::string& folder) const {
    // The program's own InstanceKey is used on the data folder's path, so the test looks for the
    // same file that the copy creates.
    return (root_ / "run/fenwix" / (app::InstanceKey(Data(folder).string()) + ".sock")).string();
  }
  std::string Log(const std::string& folder) const { return readFile(root_ / (folder + ".log")); }

  // Returns without waiting for the copy to be ready. The environment is built from nothing, so
  // variables of the desktop session reach the copy just where the list below names them.
  pid_t Start(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + (root_ / "run").string(),
                                    "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                    "XDG_DATA_HOME=" + (root_ / "share").string(), "HOME=" + root_.string(),
                                    "FENWIX_HANDOVER_ROOT=" + (root_ / "apps").string(), "FENWIX_TRACE=1"};
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      for (const char* keep : {"DISPLAY=", "WAYLAND_DISPLAY=", "GDK_BACKEND=", "DBUS_SESSION_BUS_ADDRESS=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=",
                               "LSAN_OPTIONS=", "PATH=", "NO_AT_BRIDGE=", "FENWIX_TEST_RUN="}) {
        // rfind from position 0 is a prefix test, and the "=" in each name keeps "PATH=" from
        // matching a longer name such as PATHEXT.
        if (kv.rfind(keep, 0) == 0) env.push_back(kv);
      }
    }
    std::vector<std::string> argv = {Exe(folder)};
    argv.insert(argv.end(), args.begin(), args.end());
    // These arrays point into the strings of argv and env, which must not change until the spawn
    // is done.
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = (root_ / (folder + ".log")).string();
    // Standard error goes to the folder's log in append mode, so a second start from the same
    // folder adds to it.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    started_.push_back(pid);
    return pid;
  }

  // Starts a copy and waits until other copies can reach it.
  pid_t StartRunning(const std::string& folder) {
    pid_t pid = Start(folder, {});
    EXPECT_TRUE(waitFor([&] { return fs::exists(Socket(folder)); }, 30s)) << Log(folder);
    return pid;
  }

 private:
  fs::path root_;
  std::vector<pid_t> started_;
};

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // copy is started.
  std::ofstream(p, std::ios::binary) << text;
}

TEST(Copies, ANewCopyClosesAnOlderOneAndTakesItsData) {
  Copies c;
  c.Install("2.0.35", "2.0.35");
  c.Install("2.0.40", "2.0.40");
  writeFile(c.Data("2.0.35") / "settings.json", R"({"language": "en", "maxConcurrent": 2})");
  pid_t old = c.StartRunning("2.0.35");

  pid_t current = c.StartRunning("2.0.40");
  // Exit code 0 means the older copy ended in an orderly way and was not killed.
  EXPECT_EQ(waitExit(old, 30s), 0) << c.Log("2.0.35");
  std::string settings = readFile(c.Data("2.0.40") / "settings.json");
  EXPECT_NE(settings.find("\"language\": \"en\""), std::string::npos) << settings;
  EXPECT_FALSE(fs::exists(c.Data("2.0.35") / "settings.json"));
  EXPECT_TRUE(waitFor([&] { return fs::exists(c.Data("2.0.40") / "error.log"); }, 5s));
  EXPECT_NE(readFile(c.Data("2.0.40") / "error.log")
                .find("update: moved the settings and downloads of version 2.0.35 here from " +
                      c.Data("2.0.35").string()),
            std::string::npos);

  kill(current, SIGTERM);
  EXPECT_EQ(waitExit(current, 30s), 0) << c.Log("2.0.40");
}

TEST(Copies, ARunningNewerCopyGetsTheLinkAndTheStartingOneExits) {
  Copies c;
  c.Install("2.0.45", "2.0.45");
  c.Install("2.0.40", "2.0.40");
  pid_t newer = c.StartRunning("2.0.45");

  // Plain Start, because this copy should exit without opening a socket and StartRunning would
  // wait for one.
  pid_t starting = c.Start("2.0.40", {"https://files.example/big.iso"});
  EXPECT_EQ(waitExit(starting, 30s), 0) << c.Log("2.0.40");
  EXPECT_FALSE(fs::exists(c.Socket("2.0.40")));
  EXPECT_TRUE(waitFor([&] { return c.Log("2.0.45").find("add dialog: https://files.example/big.iso") != std::string::npos; }, 10s))
      << c.Log("2.0.45");
  EXPECT_EQ(kill(newer, 0), 0) << "the newer copy keeps running";
  kill(newer, SIGTERM);
  EXPECT_EQ(waitExit(newer, 30s), 0) << c.Log("2.0.45");
}

// Copy "a" is the newer one here, so a plain start would close "b" as in the first test;
// --restarted must prevent that.
TEST(Copies, ARestartedCopyWaitsForTheOldProcessAndTakesNothingOver) {
  Copies c;
  c.Install("a", "2.0.40");
  c.Install("b", "2.0.35");
  pid_t other = c.StartRunning("b");
  pid_t old = fork();  // the process a restart waits for
  if (old == 0) {
    std::this_thread::sleep_for(2s);
    // _exit skips the exit handlers and stdio buffers that the fork copied from the test process.
    _exit(0);
  }
  auto started = std::chrono::steady_clock::now();
  pid_t restarted = c.Start("a", {"--restarted", "--after=" + std::to_string(old)});
  EXPECT_TRUE(waitFor([&] { return fs::exists(c.Socket("a")); }, 30s)) << c.Log("a");
  // The child may begin its 2 s sleep before the clock is read above, hence the 100 ms of slack.
  // It is reaped after this check, so the restarted copy begins to listen while the old process is
  // still a zombie.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1900ms) << "listening before the old process ended";
  waitpid(old, nullptr, 0);
  EXPECT_EQ(kill(other, 0), 0) << "a restarted copy closes no other copy";

  kill(restarted, SIGTERM);
  kill(other, SIGTERM);
  EXPECT_EQ(waitExit(restarted, 30s), 0);
  EXPECT_EQ(waitExit(other, 30s), 0);
}

}  // namespace
