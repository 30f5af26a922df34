// The user's control over single downloads and the queue, with the real downloaders against
// loopback servers: a download's own speed limit under the global one, the limit of downloads at
// once per server (two servers on two loopback addresses), and moving a finished file.
//
// The speed figures are checked with loose bounds (half as much again: the received count moves in
// whole blocks) that catch a limiter that does not limit, or limits the wrong download; their
// accuracy is measured by bench/limiter_accuracy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_move.h"
#include "engine/manager.h"
#include "tests/support/download_harness.h"
#include "tests/support/poll.h"
#include "tests/support/test_server.h"

namespace engine {
namespace {

using namespace std::chrono_literals;
using testsrv::FileOptions;
using testsrv::ReadFile;
using testsrv::TestServer;

constexpr auto kLong = std::chrono::seconds(60);  // a bound for waits, never a pace

class ManagerControl : public ::testing::Test {
 protected:
  ManagerControl() : dir(testsrv::TempDir("manager-control")) {
    settings.Connections = 4;
    settings.MaxConcurrent = 4;
    settings.Retries = 3;
    settings.TimeoutSec = 10;
  }
  ~ManagerControl() override {
    m.reset();
    std::filesystem::remove_all(dir);
  }

  void make() {
    Events ev;
    ev.Changed = [this](const View& v) {
      std::lock_guard lock(mu);
      if (IsActive(v.Status)) {
        started.insert(v.ID);
        active[v.ID] = v.URL;
      } else {
        active.erase(v.ID);
      }
      int fromFirst = 0;
      for (const auto& [id, url] : active) fromFirst += !firstHost.empty() && url.starts_with(firstHost) ? 1 : 0;
      peakFirstHost = std::max(peakFirstHost, fromFirst);
    };
    m = NewManager(std::nullopt, [this] {
      std::lock_guard lock(mu);
      return settings;
    }, [] { return Scheduler{}; }, std::move(ev));
  }

  std::string add(const TestServer& srv, const std::string& path, const std::string& name, int64_t ownLimit = 0) {
    AddRequest req;
    req.URL = srv.URL(path);
    req.Dir = dir;
    req.Filename = name;
    req.SpeedLimit = ownLimit;
    req.Start = true;
    return m->Add(req).first;
  }

  DownloadStatus status(const std::string& id) { return m->View(id).value_or(View{}).Status; }
  int64_t received(const std::string& id) { return m->View(id).value_or(View{}).Received; }
  bool everStarted(const std::string& id) {
    std::lock_guard lock(mu);
    return started.contains(id);
  }
  bool waitStatus(const std::string& id, DownloadStatus wanted) {
    return testsrv::waitFor([&] { return status(id) == wanted; }, kLong);
  }
  // Bytes per second each download received over `window`, measured between two views.
  std::vector<double> ratesOver(const std::vector<std::string>& ids, std::chrono::milliseconds window) {
    std::vector<int64_t> before;
    for (const auto& id : ids) before.push_back(received(id));
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::vector<double> rates;
    for (size_t i = 0; i < ids.size(); ++i) rates.push_back(static_cast<double>(received(ids[i]) - before[i]) / secs);
    return rates;
  }

  std::string dir;
  std::mutex mu;  // leaf: guards settings and started
  Settings settings;
  std::set<std::string> started;
  std::map<std::string, std::string> active;  // active now, by their Changed events: id → link
  std::string firstHost;  // the start of the links of the server whose downloads are counted
  int peakFirstHost = 0;            // the most of them active at once
  std::unique_ptr<Manager> m;
};

// Under a global limit, a download with a limit of its own stays under it while one without takes
// the rest; changing the limit of a running download takes effect in that run.
TEST_F(ManagerControl, OwnLimitNestsUnderTheGlobalLimit) {
  TestServer srv;
  const int64_t size = 64 << 20;  // far more than the test fetches
  srv.SetGenerated("/limited.bin", size);
  srv.SetGenerated("/free.bin", size);
  make();
  const double global = 2 << 20, own = 512 << 10;
  m->SetSpeedLimit(static_cast<int64_t>(global));
  const std::string limited = add(srv, "/limited.bin", "limited.bin", static_cast<int64_t>(own));
  const std::string free = add(srv, "/free.bin", "free.bin");
  ASSERT_TRUE(testsrv::waitFor([&] { return received(limited) > 0 && received(free) > 0; }, kLong));
  std::this_thread::sleep_for(1s);  // past the first second's bucket

  std::vector<double> rates = ratesOver({limited, free}, 3s);
  EXPECT_LT(rates[0], own * 1.5) << "the own limit holds";
  EXPECT_GT(rates[0], own * 0.4) << "the limited download still runs";
  EXPECT_GT(rates[1], rates[0]) << "the other one takes what the global limit leaves";
  EXPECT_LT(rates[0] + rates[1], global * 1.5) << "together under the global limit";

  m->SetDownloadSpeedLimit(free, 256 << 10);
  std::this_thread::sleep_for(1s);
  rates = ratesOver({limited, free}, 3s);
  EXPECT_LT(rates[1], (256 << 10) * 1.5) << "a limit set while running applies to the run";
  EXPECT_EQ(m->View(free)->SpeedLimit, 256 << 10);
  m->Pause({limited, free});
}

// With at most one download per server, the queue passes over the downloads of a busy server and
// starts the next one from another server; a slot of the busy server goes to its next download.
TEST_F(ManagerControl, PerHostLimitSkipsDownloadsOfAFullHost) {
  testsrv::ServerOptions second;
  second.address = "127.0.0.2";
  TestServer one, two(second);
  FileOptions slow;
  slow.bytesPerSecond = 2 << 20;
  for (TestServer* srv : {&one, &two}) {
    srv->SetGenerated("/a.bin", 1 << 20, slow);
    srv->SetGenerated("/b.bin", 1 << 20, slow);
  }
  settings.MaxPerHost = 1;
  firstHost = one.URL("/");
  make();
  const std::string a1 = add(one, "/a.bin", "a1.bin");
  const std::string a2 = add(one, "/b.bin", "a2.bin");
  const std::string b1 = add(two, "/a.bin", "b1.bin");
  ASSERT_TRUE(testsrv::waitFor([&] { return everStarted(a1) && everStarted(b1); }, kLong));
  EXPECT_FALSE(everStarted(a2)) << "its server already had one running";
  EXPECT_EQ(status(a2), StatusQueued);

  ASSERT_TRUE(waitStatus(a1, StatusCompleted));
  ASSERT_TRUE(waitStatus(a2, StatusCompleted)) << "the slot of its server went to it";
  EXPECT_EQ(ReadFile(dir + "/a2.bin"), TestServer::PatternBytes(0, 1 << 20));
  ASSERT_TRUE(waitStatus(b1, StatusCompleted));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(peakFirstHost, 1);
    // Off (the default): two of one server run together.
    settings.MaxPerHost = 0;
    peakFirstHost = 0;
  }
  const std::string c1 = add(one, "/a.bin", "c1.bin");
  const std::string c2 = add(one, "/b.bin", "c2.bin");
  ASSERT_TRUE(waitStatus(c1, StatusCompleted));
  ASSERT_TRUE(waitStatus(c2, StatusCompleted));
  std::lock_guard lock(mu);
  EXPECT_EQ(peakFirstHost, 2);
}

// Moving a finished file: the record follows it; a folder that is no folder, or missing, is
// refused with the file left in place; a name taken in the new folder gets a number.
TEST_F(ManagerControl, MoveFileTakesTheRecordAlongAndRefusesBadFolders) {
  TestServer srv;
  srv.SetGenerated("/done.bin", 300000);
  make();
  const std::string id = add(srv, "/done.bin", "done.bin");
  ASSERT_TRUE(waitStatus(id, StatusCompleted));
  const std::string there = dir + "/there";
  std::filesystem::create_directories(there);
  std::ofstream(there + "/done.bin") << "someone else's";
  std::ofstream(dir + "/plain-file") << "x";

  for (const std::string& bad : {dir + "/missing", dir + "/plain-file"}) {
    EXPECT_TRUE(m->MoveFile(id, bad).Is(ErrFolderNotWritable)) << bad;
    EXPECT_EQ(m->View(id)->Dir, dir);
    EXPECT_TRUE(std::filesystem::exists(dir + "/done.bin"));
  }
  if (geteuid() != 0) {  // the superuser writes into read-only folders anyway
    const std::string locked = dir + "/locked";
    std::filesystem::create_directories(locked);
    chmod(locked.c_str(), 0500);
    EXPECT_TRUE(m->MoveFile(id, locked).Is(ErrFolderNotWritable));
    chmod(locked.c_str(), 0700);
  }

  ASSERT_FALSE(m->MoveFile(id, there + "/")) << "a trailing slash names the same folder";
  const View v = *m->View(id);
  EXPECT_EQ(v.Dir, there);
  EXPECT_EQ(v.Filename, "done (1).bin");
  EXPECT_EQ(ReadFile(there + "/done (1).bin"), TestServer::PatternBytes(0, 300000));
  EXPECT_EQ(ReadFile(there + "/done.bin"), "someone else's");
  EXPECT_FALSE(std::filesystem::exists(dir + "/done.bin"));
  EXPECT_EQ(m->Get(id)->Dir, there);

  std::filesystem::remove(there + "/done (1).bin");
  EXPECT_TRUE(m->MoveFile(id, dir).Is(ErrFileMissing)) << "the file went away meanwhile";
  EXPECT_EQ(m->View(id)->Dir, there);
}

// A file system other than the one the test folder is on, or "" when this machine has none to
// hand (then the copy across file systems cannot be tried here).
std::string otherFileSystem(const std::string& from) {
  struct stat a{};
  if (stat(from.c_str(), &a) != 0) return "";
  for (const char* candidate : {"/dev/shm", "/run/user", "/run"}) {
    struct stat b{};
    if (stat(candidate, &b) == 0 && b.st_dev != a.st_dev && access(candidate, W_OK) == 0) return candidate;
  }
  return "";
}

TEST(FileMove, AcrossFileSystemsTheCopyKeepsBytesModeAndMarksOrNothingChanges) {
  const std::string dir = testsrv::TempDir("file-move");
  const std::string other = otherFileSystem(dir);
  if (other.empty()) GTEST_SKIP() << "no second file system here";
  std::string pattern = other + "/fenwix-file-move-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string target = pattern;
  const std::string from = dir + "/video.mp4";
  const std::string bytes = TestServer::PatternBytes(0, 3 << 20);
  std::ofstream(from, std::ios::binary) << bytes;
  chmod(from.c_str(), 0640);
  const std::string origin = "https://example.com/";
  const bool marked = setxattr(from.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0) == 0;

  std::ofstream(target + "/taken.mp4") << "keep";
  EXPECT_TRUE(MoveFileTo(from, target + "/taken.mp4").Is(ErrTargetExists));
  EXPECT_EQ(ReadFile(from), bytes);
  EXPECT_EQ(ReadFile(target + "/taken.mp4"), "keep");

  ASSERT_FALSE(MoveFileTo(from, target + "/video.mp4"));
  EXPECT_FALSE(std::filesystem::exists(from));
  EXPECT_EQ(ReadFile(target + "/video.mp4"), bytes);
  struct stat st{};
  ASSERT_EQ(stat((target + "/video.mp4").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  if (marked) {
    char value[64] = {0};
    EXPECT_EQ(getxattr((target + "/video.mp4").c_str(), "user.xdg.origin.url", value, sizeof value), ssize_t(origin.size()));
    EXPECT_EQ(std::string(value), origin);
  }
  for (const auto& entry : std::filesystem::directory_iterator(target)) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << "no partial copy is left: " << entry.path();
  }
  std::filesystem::remove_all(target);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine
