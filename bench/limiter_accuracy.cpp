// How closely the speed limits hold with the real downloader against a loopback server: a
// download's own limit alone, and a download with a limit of its own beside one without, both under
// a global limit. For 1 to 32 connections, each figure is the bytes received over 10 s after 2 s
// of warming up, against the limit it should meet (the unlimited download should take what the
// global limit leaves: global minus the limited one's limit).
//
//   limiter_accuracy [seconds=10] [own-KiB/s=2048] [global-KiB/s=8192] [connections=1,4,8,16,32]
//                    [warm-up seconds=2]
//
// A longer warm-up shows a download once it has all its connections: they join a few a second,
// and each one's check of the bytes before its range is paid from the limit too.
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/manager.h"
#include "tests/support/download_harness.h"
#include "tests/support/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double limited = 0;    // bytes per second
  double unlimited = 0;  // bytes per second; 0 when the case has no unlimited download
};

std::unique_ptr<engine::Manager> makeManager(int connections) {
  engine::Settings s;
  s.Connections = connections;
  s.MaxConcurrent = 4;
  s.Retries = 3;
  s.TimeoutSec = 30;
  return engine::NewManager(std::nullopt, [s] { return s; }, [] { return engine::Scheduler{}; }, {});
}

std::string add(engine::Manager& m, const testsrv::TestServer& srv, const std::string& path, const std::string& dir,
                int64_t own) {
  engine::AddRequest req;
  req.URL = srv.URL(path);
  req.Dir = dir;
  req.Filename = path.substr(1);
  req.SpeedLimit = own;
  req.Start = true;
  return m.Add(req).first;
}

int64_t received(engine::Manager& m, const std::string& id) { return m.View(id).value_or(engine::View{}).Received; }

// The rates of `ids` over `seconds` after `warmup`.
std::vector<double> measure(engine::Manager& m, const std::vector<std::string>& ids, double warmup, double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
  std::vector<int64_t> before;
  for (const auto& id : ids) before.push_back(received(m, id));
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
  std::vector<double> rates;
  for (size_t i = 0; i < ids.size(); ++i) rates.push_back(static_cast<double>(received(m, ids[i]) - before[i]) / dt);
  return rates;
}

double warmup = 2;  // seconds before each measurement

Figures ownAlone(const testsrv::TestServer& srv, const std::string& dir, int connections, int64_t own, double seconds) {
  auto m = makeManager(connections);
  const std::string a = add(*m, srv, "/a.bin", dir, own);
  Figures f;
  f.limited = measure(*m, {a}, warmup, seconds)[0];
  m->Shutdown();
  return f;
}

Figures nested(const testsrv::TestServer& srv, const std::string& dir, int connections, int64_t own, int64_t global,
               double seconds) {
  auto m = makeManager(connections);
  m->SetSpeedLimit(global);
  const std::string a = add(*m, srv, "/a.bin", dir, own);
  const std::string b = add(*m, srv, "/b.bin", dir, 0);
  auto rates = measure(*m, {a, b}, warmup, seconds);
  m->Shutdown();
  return Figures{rates[0], rates[1]};
}

double errorPct(double got, double want) { return (got - want) / want * 100; }

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  const int64_t own = (argc > 2 ? std::atoll(argv[2]) : 2048) * 1024;
  const int64_t global = (argc > 3 ? std::atoll(argv[3]) : 8192) * 1024;
  std::vector<int> counts = {1, 4, 8, 16, 32};
  if (argc > 4) {
    counts.clear();
    std::stringstream list(argv[4]);
    for (std::string n; std::getline(list, n, ',');) counts.push_back(std::atoi(n.c_str()));
  }
  if (argc > 5) warmup = std::atof(argv[5]);
  testsrv::TestServer srv;
  // Twice what a download may fetch while it is measured, so none completes first; no larger, as
  // the file takes its whole size on the disk from the start.
  const int64_t size = std::max<int64_t>(int64_t{64} << 20, static_cast<int64_t>(2 * (warmup + seconds) * static_cast<double>(global)));
  srv.SetGenerated("/a.bin", size);
  srv.SetGenerated("/b.bin", size);
  const std::string dir = testsrv::TempDir("limiter-accuracy");

  std::printf("own limit %.0f KiB/s, global limit %.0f KiB/s, %.0f s per figure after %.0f s\n", own / 1024.0,
              global / 1024.0, seconds, warmup);
  std::printf("%-5s | %-22s | %-22s | %-22s | %-14s\n", "conns", "own alone (KiB/s, err)", "own under global",
              "unlimited under global", "total / global");
  double worst = 0;
  for (int c : counts) {
    const Figures alone = ownAlone(srv, dir, c, own, seconds);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const Figures both = nested(srv, dir, c, own, global, seconds);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const double rest = static_cast<double>(global - own);
    const double e1 = errorPct(alone.limited, own), e2 = errorPct(both.limited, own), e3 = errorPct(both.unlimited, rest);
    const double e4 = errorPct(both.limited + both.unlimited, global);
    for (double e : {e1, e2, e3, e4}) worst = std::max(worst, std::fabs(e));
    std::printf("%-5d | %9.0f  %+6.2f %%     | %9.0f  %+6.2f %%     | %9.0f  %+6.2f %%     | %+6.2f %%\n", c,
                alone.limited / 1024, e1, both.limited / 1024, e2, both.unlimited / 1024, e3, e4);
    std::fflush(stdout);
  }
  std::printf("largest difference from the limit: %.2f %%\n", worst);
  std::filesystem::remove_all(dir);
  return worst <= 5 ? 0 : 1;
}
