// A stand-in for the download manager around one HTTPDownload: it owns the record and its lock,
// answers the downloader's callbacks the way the manager does (a restart from zero starts the
// download again), ticks it every 100 ms, and lets a test wait for a status.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/http_download.h"
#include "engine/record.h"

namespace testsrv {

class DownloadHarness {
 public:
  DownloadHarness(engine::Record rec, engine::Settings settings);
  ~DownloadHarness();

  void Start();
  void Pause();
  // Changes the record's own connection limit, as the manager's SetConnections does.
  void SetConnections(int n);
  // Waits until the status is one of `wanted`; false on time-out.
  bool WaitFor(const std::vector<engine::DownloadStatus>& wanted, std::chrono::milliseconds timeout);
  // Waits for "completed" or "error" and returns the status.
  engine::DownloadStatus WaitEnd(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  engine::Record Snapshot();
  engine::HTTPDownload& Downloader() { return *dl_; }
  int Restarts() const { return restarts_.load(); }
  // Moves the downloader's clock forward (it runs at real speed plus the advances).
  void Advance(std::chrono::milliseconds d) { offsetMs_ += d.count(); }
  // `fn` is called on the tick thread after every tick, e.g. to save the record as the manager
  // would; nullptr stops the calls. Once this returns no call of the previous function runs any
  // more, so what it refers to may go.
  void SetOnTick(std::function<void(const engine::Record&)> fn);

 private:
  void onStatus();
  std::mutex recMu_;
  engine::Record rec_;
  engine::Settings settings_;
  std::unique_ptr<engine::HTTPDownload> dl_;
  std::mutex waitMu_;
  std::condition_variable waitCv_;
  std::atomic<int> restarts_{0};
  std::atomic<int64_t> offsetMs_{0};
  std::atomic<bool> stop_{false};
  std::mutex tickMu_;  // guards onTick_ and is held while it runs; a leaf lock
  std::function<void(const engine::Record&)> onTick_;
  std::thread ticker_;
  std::vector<std::thread> restarters_;
};

// A record for `url` saved into `dir` as `name`, of type "http".
engine::Record HTTPRecord(const std::string& url, const std::string& dir, const std::string& name, int connections);

// A fresh empty folder under the test temp folder, removed when the test's process ends (kept when
// one of its tests failed, for a look).
std::string TempDir(const std::string& tag);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace testsrv
