// The desktop program as a user meets it: real processes on a virtual display, a real download
// server, the data folder on disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/paths.h"
#include "tests/support/poll.h"
#include "tests/support/session.h"
#include "engine/record.h"
#include "tests/support/raw_http.h"
#include "tests/support/test_server.h"

#include <nlohmann/json.hpp>

// POSIX leaves it to the program to declare this variable; Start reads it to pass on chosen
// entries.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsrv::readFile;
using testsrv::waitFor;

// A home of its own for the program: data, configuration and the folder of running copies.
class Home {
 public:
  Home() {
    char tmpl[] = "/tmp/fenwix-program-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ + "/run");
    chmod((root_ + "/run").c_str(), 0700);
  }
  ~Home() {
    // The web engine's helpers outlive the program by a moment and may still write here.
    std::error_code ec;
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (fs::remove_all(root_, ec); !ec) break;
      std::this_thread::sleep_for(100ms);
    }
  }

  std::string Data() const { return root_ + "/Fenwix Data"; }
  std::string Downloads() const { return root_ + "/dl"; }
  // The name is derived from the data folder, so the test can work out the path by itself, and
  // copies started with the same data folder meet at the same socket.
  std::string Socket() const { return root_ + "/run/fenwix/" + app::InstanceKey(Data()) + ".sock"; }

  // Starts the program, in the session `session` names when it names one ("DISPLAY=:5", or
  // "WAYLAND_DISPLAY=…" and "GDK_BACKEND=wayland"; else in the test's own); its standard error
  // goes to a file of its own.
  pid_t Start(const std::vector<std::string>& args, const std::string& logName,
              const std::vector<std::string>& session = {}) {
    std::vector<std::string> env = {"FENWIX_HOME=" + root_, "XDG_RUNTIME_DIR=" + root_ + "/run",
                                    "XDG_CONFIG_HOME=" + root_ + "/config", "XDG_DATA_HOME=" + root_ + "/share",
                                    "HOME=" + root_, "FENWIX_TRACE=1"};
    env.insert(env.end(), session.begin(), session.end());
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      bool sessionVariable = kv.rfind("DISPLAY=", 0) == 0 || kv.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
                             kv.rfind("GDK_BACKEND=", 0) == 0;
      if (!session.empty() && sessionVariable) continue;
      for (const char* keep : {"DISPLAY=", "WAYLAND_DISPLAY=", "GDK_BACKEND=", "DBUS_SESSION_BUS_ADDRESS=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=",
                               "LSAN_OPTIONS=", "PATH=", "NO_AT_BRIDGE=", "FENWIX_TEST_RUN="}) {
        if (kv.rfind(keep, 0) == 0) env.push_back(kv);
      }
    }
    std::vector<std::string> argv = {FENWIX_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = root_ + "/" + logName;
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, FENWIX_PATH, &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    return pid;
  }

  // Starts the copy that stays, and waits until other copies can reach it.
  pid_t StartFirst() {
    pid_t pid = Start({}, "first.log");
    // The socket file appearing is the sign that the copy is listening; a second copy started
    // earlier could take itself for the first.
    EXPECT_TRUE(waitFor([&] { return fs::exists(Socket()); }, 30s)) << Log("first.log");
    return pid;
  }

  std::string Log(const std::string& name) const { return readFile(root_ + "/" + name); }

 private:
  std::string root_;
};

// The exit code, or -1 when the process did not end in time (it is then killed).
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended, and in that
  // same call it fills status.
  bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  // A death by signal is reported as shells do it: SIGTERM is 15 and gives 143. An expected 0
  // after SIGTERM therefore shows that the program caught the signal and left by itself.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Once the child has ended, this call collects its status, and a later waitExit would find nothing
// and return -1.
bool running(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

TEST(Program, SecondStartHandsItsLinkOrAShowRequestToTheFirst) {
  Home home;
  pid_t first = home.StartFirst();

  pid_t second = home.Start({"https://files.example/setup.exe"}, "second.log");
  EXPECT_EQ(waitExit(second, 30s), 0) << home.Log("second.log");
  // Polled, because the first copy may write the line after the second has already exited. Exit
  // code 0 alone would not show that the link arrived.
  EXPECT_TRUE(waitFor([&] { return home.Log("first.log").find("add dialog: https://files.example/setup.exe") !=
                                   std::string::npos; },
                      10s))
      << home.Log("first.log");

  // An ftp link is not a web link, so this start counts as one without a link and only asks for
  // the window.
  pid_t third = home.Start({"ftp://files.example/only-web-links-count"}, "third.log");
  EXPECT_EQ(waitExit(third, 30s), 0) << home.Log("third.log");
  EXPECT_TRUE(waitFor([&] { return home.Log("first.log").find("show the main window") != std::string::npos; }, 10s))
      << home.Log("first.log");

  EXPECT_TRUE(running(first)) << "the first copy keeps running";
  kill(first, SIGTERM);
  EXPECT_EQ(waitExit(first, 30s), 0) << home.Log("first.log");
  std::string errors = readFile(home.Data() + "/error.log");
  EXPECT_NE(errors.find("] exit\n"), std::string::npos) << errors;
  EXPECT_FALSE(fs::exists(home.Socket())) << "a clean exit leaves no socket behind";
}

// A port no one listens on now (the kernel's choice for a socket bound to port 0).
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(Program, RemoteControlIsServedOnlyWhenSwitchedOn) {
  Home home;
  testsrv::TestServer server;
  server.SetGenerated("/remote.bin", 300000);
  fs::create_directories(home.Data());
  std::ofstream(home.Data() + "/settings.json") << nlohmann::json{{"downloadDir", home.Downloads()}, {"categoryFolders", false}}.dump();

  pid_t off = home.StartFirst();
  kill(off, SIGTERM);
  ASSERT_EQ(waitExit(off, 30s), 0) << home.Log("first.log");
  EXPECT_FALSE(fs::exists(home.Data() + "/rpc-secret")) << "off by default: no token was ever made";

  const int port = freePort();
  std::ofstream(home.Data() + "/remote-control.json") << nlohmann::json{{"enabled", true}, {"port", port}}.dump();
  pid_t on = home.StartFirst();
  ASSERT_TRUE(waitFor([&] { return fs::exists(home.Data() + "/rpc-secret"); }, 30s)) << home.Log("first.log");
  const std::string token = readFile(home.Data() + "/rpc-secret").substr(0, 32);
  auto call = [&](const nlohmann::json& params, const std::string& method) {
    nlohmann::json p = params;
    p.insert(p.begin(), "token:" + token);
    const nlohmann::json req{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", p}};
    testhttp::Reply r = testhttp::exchange(port, testhttp::requestText("POST", "/jsonrpc", {{"Host", "127.0.0.1:" + std::to_string(port)}}, req.dump()));
    return nlohmann::json::parse(r.body.empty() ? "null" : r.body, nullptr, false);
  };
  ASSERT_TRUE(waitFor([&] { return call(nlohmann::json::array(), "aria2.getVersion").contains("result"); }, 30s)) << home.Log("first.log");
  const std::string gid = call({{server.URL("/remote.bin")}}, "aria2.addUri")["result"];
  EXPECT_TRUE(waitFor([&] { return call({gid, {"status"}}, "aria2.tellStatus")["result"]["status"] == "complete"; }, 30s));
  EXPECT_EQ(readFile(home.Downloads() + "/remote.bin").size(), 300000u);
  kill(on, SIGTERM);
  EXPECT_EQ(waitExit(on, 30s), 0) << home.Log("first.log");
}

TEST(Program, StopSignalSavesTheRunningDownloadAndTheNextStartFinishesIt) {
  Home home;
  testsrv::TestServer server;
  const int64_t size = 24 << 20;
  testsrv::FileOptions slow;
  // At 512 KiB a second a single stream would need 48 seconds for 24 MiB, so the signal after 2
  // MiB lands in the middle of the download.
  slow.bytesPerSecond = 512 << 10;
  server.SetGenerated("/big.bin", size, slow);

  fs::create_directories(home.Data());
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the program starts.
  std::ofstream(home.Data() + "/settings.json") << "{\"resumeOnStartup\": true}";
  engine::Record rec;
  rec.ID = "11111111-2222-4333-8444-555555555555";
  rec.URL = server.URL("/big.bin");
  rec.Filename = "big.bin";
  rec.Dir = home.Downloads();
  rec.Type = "http";
  rec.Status = engine::StatusQueued;
  rec.QueuedAt = 1;
  std::ofstream(home.Data() + "/downloads.json") << engine::MarshalRecords(std::vector<engine::Record>{rec});

  pid_t first = home.Start({}, "first.log");
  ASSERT_TRUE(waitFor([&] { return server.BodyBytesSent("/big.bin") > (2 << 20); }, 60s)) << home.Log("first.log");
  kill(first, SIGTERM);
  ASSERT_EQ(waitExit(first, 30s), 0) << home.Log("first.log");

  auto saved = engine::UnmarshalRecords(readFile(home.Data() + "/downloads.json"));
  ASSERT_TRUE(saved.Ok());
  ASSERT_EQ(saved.Value.size(), 1u);
  // Queued is the state in which the record was seeded, so the next start finds it just as the
  // first one did.
  EXPECT_EQ(saved.Value[0].Status, engine::StatusQueued);
  int64_t done = 0;
  // Without saved segments the sum stays 0 and the check below fails.
  for (const auto& seg : saved.Value[0].Segments.value_or(std::vector<engine::SegState>{})) done += seg.Written;
  EXPECT_GT(done, 0) << "the ranges received before the signal are saved";
  // Read between the two runs, so that the difference taken at the end counts what the second
  // start fetched.
  int64_t servedBefore = server.BodyBytesSent("/big.bin");

  // Still paced, so what the server counts as sent is what was asked for, not what an unpaced
  // server pushes into socket buffers before a connection is closed.
  testsrv::FileOptions brisk;
  brisk.bytesPerSecond = 4 << 20;
  server.SetOptions("/big.bin", brisk);
  pid_t second = home.Start({}, "second.log");
  std::string target = home.Downloads() + "/big.bin";
  // Existence is tested first because file_size throws for a missing file.
  ASSERT_TRUE(waitFor([&] { return fs::exists(target) && fs::file_size(target) == static_cast<uint64_t>(size); }, 60s))
      << home.Log("second.log");
  kill(second, SIGTERM);
  ASSERT_EQ(waitExit(second, 30s), 0) << home.Log("second.log");

  // Compared inside EXPECT_TRUE, so a mismatch prints the message and not two strings of 24 MiB.
  EXPECT_TRUE(readFile(target) == testsrv::TestServer::PatternBytes(0, size)) << "the file is byte for byte the original";
  // A download begun again from zero would add at least the full size.
  EXPECT_LT(server.BodyBytesSent("/big.bin") - servedBefore, size) << "the second start fetched only what was missing";
  auto finished = engine::UnmarshalRecords(readFile(home.Data() + "/downloads.json"));
  ASSERT_TRUE(finished.Ok());
  EXPECT_EQ(finished.Value.at(0).Status, engine::StatusCompleted);
}

// An X server of the test's own, which the test can take away as the end of a desktop session does.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24", nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    char number[16] = {};
    ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    if (n > 0) display_ = ":" + std::string(number, strcspn(number, "\n"));
  }
  ~XServer() { Kill(); }

  const std::string& Display() const { return display_; }
  // Ends the server at once, as the session's end does; every client's connection breaks.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

int64_t receivedBytes(const engine::Record& r) {
  int64_t done = 0;
  for (const auto& seg : r.Segments.value_or(std::vector<engine::SegState>{})) done += seg.Written;
  return done;
}

// The end of a desktop session as it happens: the program gets SIGTERM and the X server goes away
// a moment later (or goes away alone). Whatever the order, the program ends within seconds and
// both files hold what it had: the window's last place in the settings, every download with the
// bytes it had received.
TEST(Program, EndOfTheDesktopSessionSavesBothFilesWhicheverGoesFirst) {
  SKIP_IN_WAYLAND("an X server of its own, taken away; its Wayland twin is EndOfTheWaylandSession…");
  testsrv::TestServer server;
  testsrv::FileOptions slow;
  slow.bytesPerSecond = 256 << 10;
  const std::vector<std::string> files = {"/a.bin", "/b.bin", "/c.bin"};
  for (const std::string& f : files) server.SetGenerated(f, 64 << 20, slow);

  // Milliseconds from the stop signal to the display's end; -1: the display ends with no signal.
  for (int delay : {0, 5, 10, 20, 50, -1}) {
    SCOPED_TRACE(delay < 0 ? std::string("the X server killed alone") : "SIGTERM, then the X server " +
                                                                           std::to_string(delay) + " ms later");
    Home home;
    XServer x;
    ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
    fs::create_directories(home.Data());
    std::ofstream(home.Data() + "/settings.json") << R"({"resumeOnStartup": true, "language": "en"})";
    std::vector<engine::Record> records;
    for (size_t i = 0; i < files.size(); ++i) {
      engine::Record rec;
      rec.ID = "11111111-2222-4333-8444-55555555555" + std::to_string(i);
      rec.URL = server.URL(files[i]);
      rec.Filename = files[i].substr(1);
      rec.Dir = home.Downloads();
      rec.Type = "http";
      rec.Status = engine::StatusQueued;
      rec.QueuedAt = static_cast<int64_t>(i + 1);
      records.push_back(rec);
    }
    std::ofstream(home.Data() + "/downloads.json") << engine::MarshalRecords(records);
    server.ResetCounters();

    pid_t pid = home.Start({}, "program.log", {"DISPLAY=" + x.Display()});
    // Whatever fails below, the program does not outlive its case.
    bool reaped = false;
    std::shared_ptr<void> ending(nullptr, [pid, &reaped](void*) {
      if (!reaped && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    });
    ASSERT_TRUE(waitFor([&] {
                  for (const std::string& f : files) {
                    if (server.BodyBytesSent(f) < (512 << 10)) return false;
                  }
                  return true;
                },
                60s))
        << home.Log("program.log");

    // The last change before the end: the user moves the window; the program notes it a moment
    // later and would write it to the settings a second after that.
    std::string move = "DISPLAY=" + x.Display() + " xdotool search --onlyvisible --name '^Fenwix$' windowmove 123 77 >/dev/null 2>&1";
    ASSERT_TRUE(waitFor([&] { return std::system(move.c_str()) == 0; }, 30s)) << "no main window on the display";
    ASSERT_TRUE(waitFor([&] { return home.Log("program.log").find("main window bounds kept: 123,77") != std::string::npos; }, 20s))
        << home.Log("program.log");

    if (delay >= 0) {
      kill(pid, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    x.Kill();
    int code = waitExit(pid, 10s);
    reaped = true;
    ASSERT_NE(code, -1) << "the program did not end within 10 s\n" << home.Log("program.log");

    auto settings = nlohmann::json::parse(readFile(home.Data() + "/settings.json"), nullptr, false);
    ASSERT_TRUE(settings.is_object()) << readFile(home.Data() + "/settings.json");
    EXPECT_EQ(settings.value("/windowBounds/x"_json_pointer, -1), 123) << settings.dump();
    EXPECT_EQ(settings.value("/windowBounds/y"_json_pointer, -1), 77) << settings.dump();
    EXPECT_EQ(settings.value("language", ""), "en");

    auto saved = engine::UnmarshalRecords(readFile(home.Data() + "/downloads.json"));
    ASSERT_TRUE(saved.Ok());
    ASSERT_EQ(saved.Value.size(), files.size());
    for (const engine::Record& r : saved.Value) {
      EXPECT_NE(r.Status, engine::StatusCompleted) << r.Filename;
      EXPECT_GT(receivedBytes(r), 0) << r.Filename << ": the bytes received before the end are kept";
    }
  }
}

// A Wayland compositor of the test's own (weston's headless backend, on a socket in a folder of its
// own), which the test can take away as the end of a desktop session does.
class WaylandCompositor {
 public:
  WaylandCompositor() {
    char tmpl[] = "/tmp/fenwix-weston-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::string runtime = "XDG_RUNTIME_DIR=" + dir_;
    std::vector<std::string> env = {runtime};
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env.push_back(*e);
    }
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"weston", "--backend=headless-backend.so", "--socket=wayland-test", "--idle-time=0",
                          "--no-config", nullptr};
    if (posix_spawnp(&pid_, "weston", &actions, nullptr, const_cast<char**>(argv), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0 && waitFor([&] { return fs::exists(Socket()); }, 10s)) ready_ = true;
  }
  ~WaylandCompositor() {
    Kill();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  bool Ready() const { return ready_; }
  std::string Socket() const { return dir_ + "/wayland-test"; }
  // Ends the compositor at once, as the session's end does; every client's connection breaks.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The twin of the X11 case above in a Wayland session: the compositor goes away while downloads
// run, after SIGTERM or alone. The program ends within seconds and both files hold what it had:
// the window's saved bounds as they were (a Wayland client learns no position, and the size was
// not changed), every download with the bytes it had received.
TEST(Program, EndOfTheWaylandSessionSavesBothFilesWhicheverGoesFirst) {
  if (!testsrv::waylandSession()) GTEST_SKIP() << "runs with the Wayland label";
  testsrv::TestServer server;
  testsrv::FileOptions slow;
  slow.bytesPerSecond = 256 << 10;
  const std::vector<std::string> files = {"/a.bin", "/b.bin", "/c.bin"};
  for (const std::string& f : files) server.SetGenerated(f, 64 << 20, slow);

  // Milliseconds from the stop signal to the compositor's end; -1: it ends with no signal.
  for (int delay : {0, 5, 20, 50, -1}) {
    SCOPED_TRACE(delay < 0 ? std::string("the compositor killed alone")
                           : "SIGTERM, then the compositor " + std::to_string(delay) + " ms later");
    Home home;
    WaylandCompositor weston;
    ASSERT_TRUE(weston.Ready()) << "weston did not start";
    fs::create_directories(home.Data());
    std::ofstream(home.Data() + "/settings.json")
        << R"({"resumeOnStartup": true, "language": "en", "windowBounds": {"x": 123, "y": 77, "width": 1000, "height": 640, "maximized": false}})";
    std::vector<engine::Record> records;
    for (size_t i = 0; i < files.size(); ++i) {
      engine::Record rec;
      rec.ID = "11111111-2222-4333-8444-55555555555" + std::to_string(i);
      rec.URL = server.URL(files[i]);
      rec.Filename = files[i].substr(1);
      rec.Dir = home.Downloads();
      rec.Type = "http";
      rec.Status = engine::StatusQueued;
      rec.QueuedAt = static_cast<int64_t>(i + 1);
      records.push_back(rec);
    }
    std::ofstream(home.Data() + "/downloads.json") << engine::MarshalRecords(records);
    server.ResetCounters();

    pid_t pid = home.Start({}, "program.log", {"WAYLAND_DISPLAY=" + weston.Socket(), "GDK_BACKEND=wayland"});
    bool reaped = false;
    std::shared_ptr<void> ending(nullptr, [pid, &reaped](void*) {
      if (!reaped && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    });
    ASSERT_TRUE(waitFor([&] {
                  for (const std::string& f : files) {
                    if (server.BodyBytesSent(f) < (512 << 10)) return false;
                  }
                  return home.Log("program.log").find("\"c\":\"app:state\"") != std::string::npos;
                },
                60s))
        << home.Log("program.log");

    if (delay >= 0) {
      kill(pid, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    weston.Kill();
    int code = waitExit(pid, 10s);
    reaped = true;
    ASSERT_NE(code, -1) << "the program did not end within 10 s\n" << home.Log("program.log");
    EXPECT_EQ(code, 0) << home.Log("program.log");

    auto settings = nlohmann::json::parse(readFile(home.Data() + "/settings.json"), nullptr, false);
    ASSERT_TRUE(settings.is_object()) << readFile(home.Data() + "/settings.json");
    EXPECT_EQ(settings.value("/windowBounds/width"_json_pointer, -1), 1000) << settings.dump();
    EXPECT_EQ(settings.value("/windowBounds/height"_json_pointer, -1), 640) << settings.dump();
    EXPECT_EQ(settings.value("/windowBounds/x"_json_pointer, -1), 123) << settings.dump();
    EXPECT_EQ(settings.value("/windowBounds/y"_json_pointer, -1), 77) << settings.dump();
    EXPECT_EQ(settings.value("language", ""), "en");

    auto saved = engine::UnmarshalRecords(readFile(home.Data() + "/downloads.json"));
    ASSERT_TRUE(saved.Ok());
    ASSERT_EQ(saved.Value.size(), files.size());
    for (const engine::Record& r : saved.Value) {
      EXPECT_NE(r.Status, engine::StatusCompleted) << r.Filename;
      EXPECT_GT(receivedBytes(r), 0) << r.Filename << ": the bytes received before the end are kept";
    }
    if (delay < 0) {
      const std::string errors = readFile(home.Data() + "/error.log");
      EXPECT_NE(errors.find("the Wayland compositor went away; saving and quitting"), std::string::npos) << errors;
    }
  }
}

// fenwix-get with `args`, its standard output and error going to `log`.
pid_t startGet(const std::vector<std::string>& args, const std::string& log) {
  std::vector<std::string> argv = {FENWIX_GET_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, FENWIX_GET_PATH, &actions, nullptr, cargv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The output of a command.
std::string output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
  }
  return out;
}

// fenwix-get pointed at the desktop program's data folder ran beside it, and the program's next
// save wiped the download fenwix-get had added. Both take the folder's lock; the one that comes
// second says which program holds it and starts nothing.
TEST(Program, DesktopAndFenwixGetNeverShareADataFolder) {
  SKIP_IN_WAYLAND("the message box is closed with a key through xdotool");
  Home home;
  testsrv::TestServer server;
  server.SetGenerated("/big.bin", 16 << 20, {.bytesPerSecond = 1 << 20});
  const std::vector<std::string> get = {"-q", "-x", "1", "-d", home.Downloads(), "--data", home.Data(), server.URL("/big.bin")};

  pid_t desktop = home.StartFirst();
  const std::string refusedLog = home.Downloads() + "-refused.log";
  fs::create_directories(home.Downloads());
  pid_t refused = startGet(get, refusedLog);
  EXPECT_EQ(waitExit(refused, 30s), 1);
  EXPECT_NE(readFile(refusedLog).find("the download list in " + home.Data() + " is in use by Fenwix (pid " +
                                      std::to_string(desktop) + ")"),
            std::string::npos)
      << readFile(refusedLog);
  EXPECT_EQ(server.Requests("/big.bin"), 0);
  kill(desktop, SIGTERM);
  ASSERT_EQ(waitExit(desktop, 30s), 0) << home.Log("first.log");

  const std::string getLog = home.Downloads() + "-get.log";
  pid_t cli = startGet(get, getLog);
  ASSERT_TRUE(waitFor([&] { return server.BodyBytesSent("/big.bin") > 0; }, 30s)) << readFile(getLog);
  pid_t second = home.Start({}, "second.log");
  const std::string says = "the download list in " + home.Data() + " is in use by fenwix-get (pid " + std::to_string(cli) + ")";
  EXPECT_TRUE(waitFor([&] { return home.Log("second.log").find("fenwix: " + says) != std::string::npos; }, 30s))
      << home.Log("second.log");
  EXPECT_NE(readFile(home.Data() + "/error.log").find("start: " + says), std::string::npos);
  // It tells the user in a message box, and ends once the box is closed.
  std::string box;
  ASSERT_TRUE(waitFor([&] { return !(box = output("xdotool search --onlyvisible --pid " + std::to_string(second) + " 2>/dev/null")).empty(); }, 30s));
  EXPECT_TRUE(running(second));
  box = box.substr(0, box.find('\n'));
  output("xdotool windowfocus --sync " + box + " key Return 2>&1");
  EXPECT_EQ(waitExit(second, 30s), 1) << home.Log("second.log");
  EXPECT_FALSE(fs::exists(home.Socket())) << "it never listened for other copies";

  kill(cli, SIGINT);
  EXPECT_EQ(waitExit(cli, 30s), 130) << readFile(getLog);
  auto list = engine::UnmarshalRecords(readFile(home.Data() + "/downloads.json"));
  ASSERT_TRUE(list.Ok());
  ASSERT_EQ(list.Value.size(), 1u) << "fenwix-get's download is still in the list";
  EXPECT_EQ(list.Value[0].URL, server.URL("/big.bin"));
}

}  // namespace
