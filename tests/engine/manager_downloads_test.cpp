// The manager with its real downloaders against the loopback test server: commands that meet a
// run in flight (re-download, a new link, pause and remove while the file is being finished), the
// after-done trigger when the last download is paused, and the time and average speed of a
// download fetched over several runs.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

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

class ManagerDownloads : public ::testing::Test {
 protected:
  ManagerDownloads() : dir(testsrv::TempDir("manager-downloads")) {
    settings.Connections = 2;
    settings.MaxConcurrent = 3;
    settings.Retries = 3;
    settings.TimeoutSec = 10;
  }
  ~ManagerDownloads() override {
    m.reset();
    std::filesystem::remove_all(dir);
  }

  // `fakeClock`: the manager's steady clock moves only when the test advances it (active time).
  void make(bool fakeClock = false) {
    Events ev;
    ev.Changed = [this](const View& v) {
      std::lock_guard lock(mu);
      statuses.push_back(v.ID + " " + std::string(StatusText(v.Status)));
    };
    ev.Completed = [this](const View& v) {
      std::lock_guard lock(mu);
      completed.push_back(v.ID);
    };
    ev.AllDone = [this](AfterDoneAction action) {
      std::lock_guard lock(mu);
      allDone.push_back(action);
    };
    ManagerHooks hooks;
    if (fakeClock) hooks.SteadyNow = [this] { return Clock::time_point(Duration(steadyNs.load())); };
    m = NewManager(std::nullopt, [this] { return settings; }, [] { return Scheduler{}; }, std::move(ev), std::move(hooks));
  }

  std::string add(const std::string& path, const std::string& name, const std::string& checksum = "") {
    AddRequest req;
    req.URL = srv.URL(path);
    req.Dir = dir;
    req.Filename = name;
    req.Checksum = checksum;
    req.Start = true;
    return m->Add(req).first;
  }

  // The status, or none when the download is gone.
  std::optional<DownloadStatus> status(const std::string& id) {
    auto v = m->View(id);
    return v ? std::optional(v->Status) : std::nullopt;
  }
  int64_t received(const std::string& id) { return m->View(id).value_or(View{}).Received; }
  bool waitStatus(const std::string& id, DownloadStatus wanted) {
    return testsrv::waitFor([&] { return status(id) == wanted; }, kLong);
  }
  bool sawStatus(const std::string& id, DownloadStatus wanted) {
    std::lock_guard lock(mu);
    return std::find(statuses.begin(), statuses.end(), id + " " + std::string(StatusText(wanted))) != statuses.end();
  }
  std::vector<AfterDoneAction> allDoneSoFar() {
    std::lock_guard lock(mu);
    return allDone;
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

  TestServer srv;
  std::string dir;
  Settings settings;
  std::atomic<int64_t> steadyNs{std::chrono::nanoseconds(1000s).count()};
  std::mutex mu;  // leaf: guards the event records below
  std::vector<std::string> statuses;  // "id status" of every Changed event
  std::vector<std::string> completed;
  std::vector<AfterDoneAction> allDone;
  std::unique_ptr<Manager> m;
};

// A running download started over: its temporary file and ranges go, so nothing of the first run
// can end up in the file even when the server now has other bytes of the same size.
TEST_F(ManagerDownloads, RedownloadOfARunningDownloadStartsFromAnEmptyFile) {
  const int64_t size = 8 << 20;
  FileOptions slow;
  slow.bytesPerSecond = 1 << 20;
  srv.SetGenerated("/f.bin", size, slow);
  make();
  const std::string id = add("/f.bin", "f.bin");
  ASSERT_TRUE(testsrv::waitFor([&] { return received(id) >= (1 << 20); }, kLong)) << testing::PrintToString(status(id));

  std::string other(static_cast<size_t>(size), 'z');
  srv.SetFile("/f.bin", other);
  m->Redownload(id);
  ASSERT_TRUE(waitStatus(id, StatusCompleted)) << m->View(id)->Error;
  EXPECT_EQ(m->View(id)->Filename, "f.bin");
  EXPECT_TRUE(ReadFile(path("f.bin")) == other) << "bytes of the first run were kept";
  EXPECT_FALSE(exists("f.bin.fenwix"));
  Record r = *m->Get(id);
  EXPECT_EQ(r.Downloaded, size);
  EXPECT_FALSE(r.Segments.has_value());
}

// A new link while running: the saved ranges are kept and only the rest comes from the new link.
TEST_F(ManagerDownloads, RefreshedLinkWhileRunningResumesFromTheSavedRanges) {
  const int64_t size = 16 << 20;
  FileOptions slow;
  slow.bytesPerSecond = 2 << 20;
  srv.SetGenerated("/old.bin", size, slow);
  srv.SetGenerated("/new.bin", size);
  make();
  const std::string id = add("/old.bin", "moved.bin");
  ASSERT_TRUE(testsrv::waitFor([&] { return received(id) >= (10 << 20); }, kLong)) << testing::PrintToString(status(id));

  m->RefreshURL(id, srv.URL("/new.bin"));
  ASSERT_TRUE(waitStatus(id, StatusCompleted)) << m->View(id)->Error;
  EXPECT_EQ(m->Get(id)->URL, srv.URL("/new.bin"));
  EXPECT_TRUE(ReadFile(path("moved.bin")) == TestServer::PatternBytes(0, size));
  EXPECT_GT(srv.Requests("/new.bin"), 0);
  // About 10 MiB were saved. A range split while its request is in flight leaves the rest of that
  // answer unread, and the server counts what went into socket buffers (megabytes on loopback,
  // for each split) as sent, hence the allowance of 5 MiB above the 6 missing; starting over
  // would take all 16 MiB from the new link.
  EXPECT_LE(srv.BodyBytesSent("/new.bin"), size - (5 << 20)) << "the saved ranges were fetched again";
}

// Pause and Remove arriving while the finished file is checked and moved into place (a checksum
// over 64 MiB makes that step long enough to meet): a pause leaves the download to complete; a
// removal leaves no record and no temporary file, and either no file or the whole one.
TEST_F(ManagerDownloads, PauseAndRemoveWhileFinishing) {
  const int64_t size = 64 << 20;
  srv.SetGenerated("/big.bin", size);
  // The sha-256 of the pattern is not known here; a wrong checksum still makes the whole check
  // run, and ends in an error that keeps the file under its name.
  const std::string sum = "sha-256=" + std::string(64, '0');
  make();
  int pausesMet = 0, removalsMet = 0;
  for (int round = 0; round < 3; ++round) {
    for (const bool remove : {false, true}) {
      const std::string name = "big" + std::to_string(round) + (remove ? "-removed" : "-paused") + ".bin";
      const std::string id = add("/big.bin", name, sum);
      ASSERT_TRUE(testsrv::waitFor([&] { return status(id) == StatusFinishing || status(id) == StatusError; }, kLong))
          << testing::PrintToString(status(id));
      const bool met = status(id) == StatusFinishing;
      if (remove) {
        m->Remove({id}, false);
        removalsMet += met;
        EXPECT_FALSE(m->View(id).has_value());
        EXPECT_EQ(m->MarshalRecords().find(id), std::string::npos);
        // The run may have moved the file into place just before the removal.
        ASSERT_TRUE(testsrv::waitFor([&] { return !exists(name + ".fenwix"); }, kLong)) << "a temporary file was left";
        if (exists(name)) {
          EXPECT_EQ(std::filesystem::file_size(path(name)), static_cast<uintmax_t>(size));
        }
      } else {
        m->Pause({id});
        pausesMet += met;
        ASSERT_TRUE(waitStatus(id, StatusError));
        EXPECT_NE(m->View(id)->Error.find("checksum mismatch"), std::string::npos) << m->View(id)->Error;
        EXPECT_FALSE(sawStatus(id, StatusPaused)) << "a run that was finishing showed as paused";
        EXPECT_EQ(std::filesystem::file_size(path(name)), static_cast<uintmax_t>(size));
        EXPECT_FALSE(exists(name + ".fenwix"));
        std::filesystem::remove(path(name));
      }
    }
  }
  std::printf("commands that met the finishing step: %d pauses, %d removals of 3 each\n", pausesMet, removalsMet);
  // Nothing of a removed download comes back later.
  EXPECT_EQ(m->Views().size(), 3u);
}

// The armed action waits while any download runs or is queued, fires once when the last running
// one is paused, and not again.
TEST_F(ManagerDownloads, AfterDoneFiresWhenTheLastRunningDownloadIsPaused) {
  FileOptions slow;
  slow.bytesPerSecond = 256 << 10;
  for (const char* p : {"/a.bin", "/b.bin", "/c.bin"}) srv.SetGenerated(p, 64 << 20, slow);
  settings.MaxConcurrent = 2;
  make();
  const std::string a = add("/a.bin", "a.bin"), b = add("/b.bin", "b.bin"), c = add("/c.bin", "c.bin");
  m->SetAfterDone(AfterDoneAction::Shutdown);
  ASSERT_TRUE(waitStatus(a, StatusDownloading));
  ASSERT_TRUE(waitStatus(b, StatusDownloading));
  EXPECT_EQ(status(c), StatusQueued);

  m->Pause({a});  // c takes its place
  ASSERT_TRUE(waitStatus(c, StatusDownloading));
  m->Pause({b});
  EXPECT_EQ(status(b), StatusPaused);
  m->Pump();  // every Pump ends by checking whether the action is due
  EXPECT_TRUE(allDoneSoFar().empty()) << "c still runs";

  m->Pause({c});
  ASSERT_TRUE(testsrv::waitFor([&] { return !allDoneSoFar().empty(); }, kLong));
  EXPECT_EQ(allDoneSoFar(), std::vector<AfterDoneAction>{AfterDoneAction::Shutdown});
  EXPECT_EQ(m->AfterDone(), AfterDoneAction::None);

  m->Resume({a});
  ASSERT_TRUE(waitStatus(a, StatusDownloading));
  m->Pause({a});
  m->Pump();
  EXPECT_EQ(allDoneSoFar(), std::vector<AfterDoneAction>{AfterDoneAction::Shutdown}) << "fired a second time";
}

// Only the time a download runs counts: two runs with a long pause between them give the sum of
// the two runs as its elapsed time, and its average speed is the size over that time.
TEST_F(ManagerDownloads, AverageSpeedCountsTheTimeOfEveryRunAndNotThePauses) {
  const int64_t size = 6 << 20;
  FileOptions slow;
  slow.bytesPerSecond = 1 << 20;
  srv.SetGenerated("/runs.bin", size, slow);
  make(/*fakeClock=*/true);
  auto advance = [&](Duration d) { steadyNs += d.count(); };

  const std::string id = add("/runs.bin", "runs.bin");
  advance(2s);
  ASSERT_TRUE(waitStatus(id, StatusDownloading));
  m->Pause({id});
  ASSERT_EQ(status(id), StatusPaused);
  EXPECT_EQ(m->Get(id)->Elapsed, 2000);
  EXPECT_GT(m->Get(id)->Downloaded, 0);

  advance(100s);  // paused: not counted
  m->Resume({id});
  advance(3s);  // the rest takes at least 2 s at the server's pace, so this lands inside the run
  ASSERT_TRUE(waitStatus(id, StatusCompleted)) << m->View(id)->Error;
  ASSERT_TRUE(testsrv::waitFor([&] { return m->Get(id)->AvgSpeed != 0; }, kLong));
  Record r = *m->Get(id);
  EXPECT_EQ(r.Elapsed, 5000);
  EXPECT_EQ(r.AvgSpeed, size / 5);
  EXPECT_EQ(m->View(id)->Elapsed, 5000);
  EXPECT_TRUE(ReadFile(path("runs.bin")) == TestServer::PatternBytes(0, size));
}

}  // namespace
}  // namespace engine
