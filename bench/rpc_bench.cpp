// aria2's list methods over a large manager: tellActive with 1,000 running downloads (every key,
// and the few keys a front end polls with), tellWaiting and getGlobalStat beside them, answered by
// the JSON-RPC dispatcher exactly as the server hands it a request body. Downloaders are stand-ins
// that stay running with ranges in progress, so only the RPC's own work and the manager's reads
// are measured.
//
//   rpc_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/rpc/aria2_service.h"
#include "app/rpc/jsonrpc.h"
#include "app/settings_store.h"
#include "engine/manager.h"

namespace {

using namespace engine;

// Runs as soon as it starts, with eight ranges half done, and never ends.
class RunningDownloader : public Downloader {
 public:
  RunningDownloader(Record* rec, Env env) : rec_(rec), env_(std::move(env)) {}
  int ActiveConnections() const override { return 8; }
  void Pause() override {}
  std::pair<int64_t, bool> Received() const override { return {rec_size_ / 2, true}; }
  bool Running() const override { return running_; }
  // Splits the size into eight equal ranges, each half received. With the fixture's 700,000,000
  // bytes a part is 87,500,000, so the first range is 0 to 87,499,999 with 43,750,000 done, and
  // the eight halves add up to the 350,000,000 that Received reports. The division drops a
  // remainder, so a size that is no multiple of eight would leave its last bytes outside every
  // range.
  SegmentsView SegmentView() const override {
    std::vector<SegView> segs;
    const int64_t part = rec_size_ / 8;
    for (int i = 0; i < 8; ++i) segs.push_back({i * part, (i + 1) * part - 1, part / 2, true});
    return segs;
  }
  void Start() override {
    running_ = true;
    {
      // The record is shared with the manager, so its fields are touched only under RecMu. The
      // size is copied here so that Received and SegmentView can answer later without the record
      // or its lock.
      std::lock_guard lock(*env_.RecMu);
      rec_->Status = StatusDownloading;
      rec_size_ = rec_->Size;
    }
    // Called after the block above has released RecMu, so a handler that locks it does not wait on
    // its own thread.
    Env::call(env_.OnStatus);
  }
  void Tick() override {}

 private:
  Record* rec_;
  Env env_;
  // Zero until Start copies the record's size, so Received gives 0 before that.
  int64_t rec_size_ = 0;
  bool running_ = false;
};

// Builds the service before the manager, because NewManager takes the event hooks that Observe
// returns; the manager is handed back through SetManager once the list is filled.
struct Fixture {
  explicit Fixture(int running, int waiting) : settings(dataDir(), {}, dataDir() + "/key") {
    ManagerHooks hooks;
    hooks.Timers = false;
    hooks.Downloaders = DownloaderFactories{
        {engine::DownloadType::HTTP, [](Record* r, Env env) { return std::make_unique<RunningDownloader>(r, std::move(env)); }}};
    Settings s;
    // The limit equals the wanted number of running downloads: with 1,000 and 9,000, ten thousand
    // are added to start but the limit is 1,000.
    s.MaxConcurrent = running;
    s.Connections = 8;
    service = std::make_unique<app::rpc::Aria2Service>(settings, app::rpc::ServiceHooks{});
    manager = NewManager(RecordList(std::vector<Record>{}), [s] { return s; }, [] { return Scheduler{}; },
                         service->Observe({}), hooks);
    for (int i = 0; i < running + waiting; ++i) {
      AddRequest req;
      req.URL = "https://downloads.example.com/files/" + std::to_string(i) + "/archive.zip";
      req.Filename = "archive-" + std::to_string(i) + ".zip";
      req.Dir = "/nonexistent/fenwix-bench";
      req.Size = 700'000'000;
      req.Start = true;
      manager->Add(req);
    }
    manager->Pump();
    service->SetManager(manager.get());
    // Accepts the "t" of the "token:t" that opens the params of each benchmark's request.
    rpc = std::make_unique<app::rpc::JsonRpc>([](std::string_view t) { return t == "t"; });
    service->Register(*rpc);
  }
  // Members go in reverse order of declaration, which would end rpc before the manager. Resetting
  // here ends the manager first, while the service that receives its events is still there.
  ~Fixture() { manager.reset(); }
  static std::string dataDir() {
    // Made once per process and shared by later fixtures; the constructor calls this twice and
    // needs the same path both times. mkdtemp writes the final name into its argument, hence the
    // local array.
    static std::string dir = [] {
      char tmpl[] = "/tmp/fenwix-rpc-bench-XXXXXX";
      return std::string(mkdtemp(tmpl));
    }();
    return dir;
  }

  app::SettingsStore settings;
  std::unique_ptr<app::rpc::Aria2Service> service;
  std::unique_ptr<Manager> manager;
  std::unique_ptr<app::rpc::JsonRpc> rpc;
};

void run(benchmark::State& state, int running, int waiting, const std::string& body) {
  // Built outside the timed loop, so filling the list is not part of the measured time.
  Fixture f(running, waiting);
  size_t bytes = 0;
  for (auto _ : state) {
    app::rpc::RpcReply r = f.rpc->HandleText(body);
    // Keeps the size of the last answer only, reported beside the time as a plain counter.
    bytes = r.Body.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void TellActiveAllKeys(benchmark::State& state) {
  run(state, 1000, 0, R"({"jsonrpc":"2.0","id":1,"method":"aria2.tellActive","params":["token:t"]})");
}
void TellActivePolledKeys(benchmark::State& state) {
  // The keys AriaNg asks for on every refresh.
  run(state, 1000, 0,
      R"({"jsonrpc":"2.0","id":1,"method":"aria2.tellActive","params":["token:t",["gid","totalLength","completedLength",)"
      R"("uploadSpeed","downloadSpeed","connections","numSeeders","seeder","status","errorCode","verifiedLength",)"
      R"("verifyIntegrityPending","files","bittorrent","infoHash"]]})");
}
void TellActiveAmongTenThousand(benchmark::State& state) {
  run(state, 1000, 9000, R"({"jsonrpc":"2.0","id":1,"method":"aria2.tellActive","params":["token:t",["gid","status","completedLength"]]})");
}
void TellWaitingPage(benchmark::State& state) {
  // Offset 0 and count 1,000: one page out of 10,000 downloads.
  run(state, 0, 10000, R"({"jsonrpc":"2.0","id":1,"method":"aria2.tellWaiting","params":["token:t",0,1000,["gid","status"]]})");
}
void GetGlobalStat(benchmark::State& state) {
  run(state, 1000, 9000, R"({"jsonrpc":"2.0","id":1,"method":"aria2.getGlobalStat","params":["token:t"]})");
}

BENCHMARK(TellActiveAllKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(TellActivePolledKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(TellActiveAmongTenThousand)->Unit(benchmark::kMillisecond);
BENCHMARK(TellWaitingPage)->Unit(benchmark::kMillisecond);
BENCHMARK(GetGlobalStat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
