// The manager's list-wide operations on large download lists: Views, MarshalRecords, Pump and
// Add with 10,000 and 100,000 records, and what the extension's pop-up asks once a second while
// it is open (the list's views made into "/status"). Downloaders are stand-ins that never transfer anything,
// so only the manager's own bookkeeping is measured.
//
//   manager_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "app/extension_status.h"
#include "engine/manager.h"

namespace {

using namespace engine;

// Accepts Start and stays idle, so its record stays queued and every Pump finds it again.
class IdleDownloader : public Downloader {
 public:
  int ActiveConnections() const override { return 0; }
  void Pause() override {}
  std::pair<int64_t, bool> Received() const override { return {0, false}; }
  bool Running() const override { return false; }
  SegmentsView SegmentView() const override { return std::vector<SegView>{}; }
  void Start() override {}
  void Tick() override {}
};

// A list like a long-used one: mostly finished downloads, some paused with ranges, some queued.
std::vector<Record> makeRecords(int n) {
  std::vector<Record> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Record r;
    r.ID = newID();
    r.URL = "https://downloads.example.com/files/" + std::to_string(i) + "/archive-" + std::to_string(i) + ".zip";
    r.Type = "http";
    r.Filename = "archive-" + std::to_string(i) + ".zip";
    r.Dir = "/nonexistent/fenwix-bench/Downloads/" + std::to_string(i % 7);
    r.Category = "compressed";
    r.Size = 50'000'000 + i;
    r.Resumable = true;
    r.Mime = "application/zip";
    r.AddedAt = 1'700'000'000'000 + i;
    r.Headers.Referrer = "https://example.com/page/" + std::to_string(i);
    switch (i % 10) {
      case 0:
        r.Status = engine::StatusQueued;
        break;
      case 1:
      case 2:
        r.Status = engine::StatusPaused;
        r.Downloaded = 20'000'000;
        r.Segments = std::vector<SegState>{{0, 24'999'999, 10'000'000}, {25'000'000, r.Size - 1, 10'000'000}};
        break;
      default:
        r.Status = engine::StatusCompleted;
        r.Downloaded = r.Size;
        r.CompletedAt = r.AddedAt + 60'000;
        r.Elapsed = 60'000;
        r.AvgSpeed = r.Size / 60;
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::unique_ptr<Manager> makeManager(int n, int maxConcurrent) {
  ManagerHooks hooks;
  hooks.Timers = false;
  hooks.Downloaders = DownloaderFactories{
      {"http", [](Record*, Env) -> std::unique_ptr<Downloader> { return std::make_unique<IdleDownloader>(); }}};
  Settings s;
  s.MaxConcurrent = maxConcurrent;
  s.Connections = 8;
  s.ResumeOnStartup = true;
  return NewManager(makeRecords(n), [s] { return s; }, [] { return Scheduler{}; }, Events{}, std::move(hooks));
}

void BM_Views(benchmark::State& state) {
  auto m = makeManager(static_cast<int>(state.range(0)), 0);
  for (auto _ : state) benchmark::DoNotOptimize(m->Views());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MarshalRecords(benchmark::State& state) {
  auto m = makeManager(static_cast<int>(state.range(0)), 0);
  for (auto _ : state) benchmark::DoNotOptimize(m->MarshalRecords());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The whole of a "/status" answer: the views of the running and last finished downloads, written
// as the pop-up reads them; and the same from a copy of the whole list, for comparison.
void BM_ExtensionStatus(benchmark::State& state) {
  auto m = makeManager(static_cast<int>(state.range(0)), 0);
  for (auto _ : state) benchmark::DoNotOptimize(app::extensionStatus(m->RecentViews(app::StatusRunning, app::StatusFinished)).dump());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ExtensionStatusFromAllViews(benchmark::State& state) {
  auto m = makeManager(static_cast<int>(state.range(0)), 0);
  for (auto _ : state) benchmark::DoNotOptimize(app::extensionStatus(m->Views()).dump());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Every Pump finds four free slots and a tenth of the list queued.
void BM_Pump(benchmark::State& state) {
  auto m = makeManager(static_cast<int>(state.range(0)), 4);
  for (auto _ : state) m->Pump();
}

// Adding to a long list: the name check consults the reserved paths of every unfinished download.
// Each add takes a new name, so the cost is the check, not a growing run of numbered names.
void BM_Add(benchmark::State& state) {
  auto m = makeManager(static_cast<int>(state.range(0)), 0);
  AddRequest req;
  req.URL = "https://example.com/new.zip";
  req.Dir = "/nonexistent/fenwix-bench/Downloads/1";
  int i = 0;
  for (auto _ : state) {
    req.Filename = "new-" + std::to_string(i++) + ".zip";
    benchmark::DoNotOptimize(m->Add(req));
  }
}

BENCHMARK(BM_Views)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtensionStatus)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtensionStatusFromAllViews)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarshalRecords)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pump)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Add)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
