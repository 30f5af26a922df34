// Load on the remote control's server: N kept-alive connections send JSON-RPC calls one after
// another for a few seconds over loopback HTTP; every answer's time is recorded. Prints requests
// per second and latency percentiles.
//
//   rpc_load [--method aria2.getGlobalStat|aria2.tellActive|aria2.getVersion] [--connections N]
//            [--seconds S] [--downloads N] [--port P --token T]
//
// Without --port it serves a service of its own in this process (a manager with N paused
// downloads, no transfers); with --port and --token it loads a running fenwixd.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/rpc/remote_control.h"
#include "app/settings_store.h"
#include "base/error.h"
#include "engine/manager.h"
#include "tests/support/raw_http.h"

namespace {

using Clock = std::chrono::steady_clock;

// A port of 0 selects the server inside this process; main then overwrites both port and token
// with that server's own.
struct Options {
  std::string method = "aria2.getGlobalStat";
  int connections = 8;
  double seconds = 5;
  int downloads = 100;
  int port = 0;
  std::string token;
};

Options parse(int argc, char** argv) {
  Options o;
  // Arguments are read in pairs. A last flag without a value is dropped: in "--seconds 3 --port"
  // the port stays 0. Unknown flags are skipped together with their value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--method") o.method = v;
    if (a == "--connections") o.connections = std::atoi(v.c_str());
    if (a == "--seconds") o.seconds = std::atof(v.c_str());
    if (a == "--downloads") o.downloads = std::atoi(v.c_str());
    if (a == "--port") o.port = std::atoi(v.c_str());
    if (a == "--token") o.token = v;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  // Declared in this order so that the manager is destroyed first, then the control that receives
  // its events, then the settings the control was built on.
  std::unique_ptr<app::SettingsStore> settings;
  std::unique_ptr<app::rpc::RemoteControl> control;
  std::unique_ptr<engine::Manager> manager;
  if (o.port == 0) {
    char tmpl[] = "/tmp/fenwix-rpc-load-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    settings = std::make_unique<app::SettingsStore>(dir, app::SettingsHooks{}, dir + "/key");
    app::rpc::RemoteOptions remote;
    remote.DataDir = dir;
    // Port 0 lets the system pick a free port; the number is read back through Port() after Start.
    remote.Port = 0;
    remote.Secret = "load";
    control = std::make_unique<app::rpc::RemoteControl>(*settings, remote, app::rpc::ServiceHooks{});
    engine::ManagerHooks hooks;
    hooks.Timers = false;
    hooks.Downloaders = engine::DownloaderFactories{};
    manager = engine::NewManager(engine::RecordList(std::vector<engine::Record>{}), [] { return engine::Settings{}; },
                                 [] { return engine::Scheduler{}; }, control->Observe({}), hooks);
    for (int i = 0; i < o.downloads; ++i) {
      engine::AddRequest req;
      req.URL = "https://example.com/" + std::to_string(i) + ".bin";
      req.Filename = std::to_string(i) + ".bin";
      req.Dir = dir;
      manager->Add(req);
    }
    // Started after the list is filled, so the number of downloads stays the same while the load
    // runs.
    if (base::Error err = control->Start(*manager)) {
      std::fprintf(stderr, "rpc_load: %s\n", err.Text().c_str());
      return 1;
    }
    o.port = control->Port();
    o.token = "load";
  }
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":")" + o.method + R"(","params":["token:)" + o.token + R"("]})";
  const std::string request = testhttp::requestText("POST", "/jsonrpc", {{"Host", "127.0.0.1:" + std::to_string(o.port)}}, body);

  std::atomic<bool> stop{false};
  std::atomic<int64_t> failures{0};
  // One list per client, all created before the threads start. Each thread appends only to its
  // own, so no lock is needed as long as the outer vector is not resized.
  std::vector<std::vector<double>> latencies(static_cast<size_t>(o.connections));
  std::vector<std::thread> clients;
  const auto start = Clock::now();
  for (int c = 0; c < o.connections; ++c) {
    // The index is captured by value because the loop changes it; the rest is by reference, which
    // holds because the threads are joined before those variables go away.
    clients.emplace_back([&, c] {
      testhttp::Connection conn(o.port);
      // The flag is looked at only between calls, so a client finishes the call it has begun,
      // waiting up to 10 seconds for the answer.
      while (!stop) {
        const auto t0 = Clock::now();
        // The first failed send, or answer other than 200, ends this client and leaves no latency.
        // The failure count therefore cannot exceed the number of connections, and the rest of the
        // run goes on with fewer.
        if (!conn.send(request) || conn.read(std::chrono::seconds(10)).status != 200) {
          ++failures;
          return;
        }
        latencies[static_cast<size_t>(c)].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  stop = true;
  for (std::thread& t : clients) t.join();
  // Taken after the joins, so calls that finish after the stop are counted along with the time
  // they took.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Picks a sample from the sorted list without interpolating: for 5 samples, 0.5 gives 2.5, cut
  // to index 2, the middle one. The min keeps the index inside the list, and an empty list gives
  // 0.
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]; };
  std::printf("%s, %d kept-alive connections, %.1f s: %zu requests, %.0f req/s, %lld failed\n", o.method.c_str(),
              o.connections, elapsed, all.size(), all.size() / elapsed, static_cast<long long>(failures.load()));
  std::printf("latency µs: p50 %.0f  p90 %.0f  p99 %.0f  max %.0f\n", pct(0.5), pct(0.9), pct(0.99), all.empty() ? 0.0 : all.back());
  // Null when a server outside this process was loaded. Otherwise it is stopped while the manager
  // it serves still exists.
  if (control) control->Stop();
  return failures == 0 ? 0 : 1;
}
