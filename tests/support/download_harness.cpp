#include "tests/support/download_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace testsrv {

DownloadHarness::DownloadHarness(engine::Record rec, engine::Settings settings)
    : rec_(std::move(rec)), settings_(std::move(settings)) {
  engine::Env env;
  env.RecMu = &recMu_;
  env.Settings = [this] { return settings_; };
  env.OnStatus = [this] { onStatus(); };
  env.OnRestart = [this] {
    ++restarts_;
    {
      std::lock_guard lock(recMu_);
      rec_.Status = engine::StatusQueued;
    }
    std::lock_guard lock(waitMu_);
    restarters_.emplace_back([this] { dl_->Start(); });
  };
  env.OnDone = [this] { onStatus(); };
  env.Now = [this] { return engine::Clock::now() + std::chrono::milliseconds(offsetMs_.load()); };
  dl_ = std::make_unique<engine::HTTPDownload>(&rec_, env);
  ticker_ = std::thread([this] {
    while (!stop_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      dl_->Tick();
      std::lock_guard lock(tickMu_);
      if (onTick_) onTick_(Snapshot());
    }
  });
}

DownloadHarness::~DownloadHarness() {
  // The ticker stops first, so no Tick meets a downloader being torn down.
  stop_.store(true);
  ticker_.join();
  std::vector<std::thread> restarters;
  {
    std::lock_guard lock(waitMu_);
    // Swapped out so the joins happen without `waitMu_`: a Start still running may call onStatus,
    // which needs that lock, and would deadlock. Joining before Pause means these Starts cannot
    // come after it.
    restarters.swap(restarters_);
  }
  for (auto& t : restarters) t.join();
  dl_->Pause();
  // Reset by hand because `dl_` is declared before `waitMu_` and `waitCv_` and would otherwise
  // outlive them, while its callbacks use both.
  dl_.reset();
}

void DownloadHarness::SetOnTick(std::function<void(const engine::Record&)> fn) {
  std::lock_guard lock(tickMu_);
  onTick_ = std::move(fn);
}

void DownloadHarness::Start() { dl_->Start(); }
void DownloadHarness::Pause() { dl_->Pause(); }

void DownloadHarness::SetConnections(int n) {
  std::lock_guard lock(recMu_);
  rec_.Connections = n;
}

void DownloadHarness::onStatus() {
  // Holding the lock keeps the notification from falling between a waiter's status check and its
  // sleep.
  std::lock_guard lock(waitMu_);
  waitCv_.notify_all();
}

engine::Record DownloadHarness::Snapshot() {
  std::lock_guard lock(recMu_);
  return rec_;
}

bool DownloadHarness::WaitFor(const std::vector<engine::DownloadStatus>& wanted, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(waitMu_);
  for (;;) {
    engine::DownloadStatus status = Snapshot().Status;
    if (std::find(wanted.begin(), wanted.end(), status) != wanted.end()) return true;
    // Sleeps at most 50 ms at a time, so changes made without a notification, such as the
    // restart's queued status, are noticed too. A status that comes and goes between two looks is
    // missed.
    if (waitCv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      status = Snapshot().Status;
      return std::find(wanted.begin(), wanted.end(), status) != wanted.end();
    }
  }
}

engine::DownloadStatus DownloadHarness::WaitEnd(std::chrono::milliseconds timeout) {
  // The result is dropped on purpose: after a time-out the caller gets the current status,
  // whatever it is.
  WaitFor({engine::StatusCompleted, engine::StatusError}, timeout);
  return Snapshot().Status;
}

engine::Record HTTPRecord(const std::string& url, const std::string& dir, const std::string& name, int connections) {
  engine::Record r;
  r.ID = engine::newID();
  r.URL = url;
  r.Type = engine::DownloadType::HTTP;
  r.Filename = name;
  r.Dir = dir;
  r.Category = "other";
  r.Status = engine::StatusQueued;
  r.Connections = connections;
  return r;
}

namespace {

// The folders TempDir made in this process, removed when it ends unless one of its tests failed
// (then they are kept for a look). Each test runs in a process of its own, so a test's folders go
// with it even when the test itself forgets them.
class TempDirs {
 public:
  ~TempDirs() {
    const ::testing::UnitTest* run = ::testing::UnitTest::GetInstance();
    if (run && run->Failed()) return;
    std::lock_guard lock(mu_);
    for (const std::string& dir : dirs_) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
  void Add(std::string dir) {
    std::lock_guard lock(mu_);
    dirs_.push_back(std::move(dir));
  }

 private:
  std::mutex mu_;  // a leaf
  std::vector<std::string> dirs_;
};

TempDirs& tempDirs() {
  static TempDirs dirs;
  return dirs;
}

}  // namespace

std::string TempDir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/fenwix-" + tag + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  tempDirs().Add(buf.data());
  return buf.data();
}

// Gives "" for a missing file as well as an empty one; FileExists tells them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace testsrv
