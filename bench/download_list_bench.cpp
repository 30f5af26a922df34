// A long download list on the native side: reading downloads.json of 100,000 downloads at start
// (`LoadDownloadList`), the manager made from what was read (`NewManager`), both as the program
// runs them one after the other (`LoadAndStart`), and saving the list (the manager's
// `MarshalRecords` and the crash-safe write of the file, as `jsonFile::SaveNow` does). Each
// reports the growth of the process's peak resident memory over the step (`peak_mib`, measured
// from a reset of the peak before each run), the peak itself (`peak_rss_mib`) and the file's size.
//
//   download_list_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/download_list.h"
#include "app/json_file.h"
#include "engine/manager.h"

namespace {

using namespace engine;

std::string dataDir;

// A list like a long-used one: mostly finished downloads, some paused with ranges, some failed.
std::vector<Record> makeRecords(int n) {
  std::vector<Record> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Record r;
    r.ID = newID();
    r.URL = "https://downloads.example.com/files/" + std::to_string(i) + "/archive-" + std::to_string(i) + ".zip";
    r.FinalURL = "https://cdn.example.com/files/" + std::to_string(i) + "/archive-" + std::to_string(i) + ".zip";
    r.Type = engine::DownloadType::HTTP;
    r.Filename = "archive-" + std::to_string(i) + ".zip";
    r.Dir = "/home/someone/Downloads/Compressed";
    r.Category = "compressed";
    r.Size = 50'000'000 + i;
    r.Resumable = true;
    r.Mime = "application/zip";
    r.AddedAt = 1'700'000'000'000 + i;
    r.Headers.Referrer = "https://example.com/page/" + std::to_string(i);
    r.Description = "Project downloads page";
    switch (i % 10) {
      case 0:
        r.Status = StatusError;
        r.Error = "HTTP 503";
        break;
      case 1:
      case 2:
        r.Status = StatusPaused;
        r.Downloaded = 20'000'000;
        r.Segments = std::vector<SegState>{{0, 24'999'999, 10'000'000}, {25'000'000, r.Size - 1, 10'000'000}};
        break;
      default:
        r.Status = StatusCompleted;
        r.Downloaded = r.Size;
        r.CompletedAt = r.AddedAt + 60'000;
        r.Elapsed = 60'000;
        r.AvgSpeed = r.Size / 60;
    }
    out.push_back(std::move(r));
  }
  return out;
}

long statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return 0;
}

// Memory freed by the previous run goes back to the system, and the peak resident size is reset
// to the present one (Linux's clear_refs 5).
void resetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::unique_ptr<Manager> startManager(RecordList records) {
  ManagerHooks hooks;
  hooks.Timers = false;
  Settings s;
  s.MaxConcurrent = 3;
  s.ResumeOnStartup = false;
  return NewManager(std::move(records), [s] { return s; }, [] { return Scheduler{}; }, Events{}, std::move(hooks));
}

void reportPeak(benchmark::State& state, long before) {
  state.counters["peak_mib"] = static_cast<double>(statusKiB("VmHWM:") - before) / 1024.0;
  state.counters["peak_rss_mib"] = static_cast<double>(statusKiB("VmHWM:")) / 1024.0;
  state.counters["file_mib"] =
      static_cast<double>(std::filesystem::file_size(dataDir + "/downloads.json")) / (1024.0 * 1024.0);
}

void LoadList(benchmark::State& state) {
  long before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    before = statusKiB("VmRSS:");
    state.ResumeTiming();
    std::string notice;
    RecordList list = app::LoadDownloadList(dataDir, &notice);
    benchmark::DoNotOptimize(list);
  }
  reportPeak(state, before);
}
BENCHMARK(LoadList)->Unit(benchmark::kMillisecond)->Iterations(5);

void LoadAndStart(benchmark::State& state) {
  long before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    before = statusKiB("VmRSS:");
    state.ResumeTiming();
    std::string notice;
    auto m = startManager(app::LoadDownloadList(dataDir, &notice));
    benchmark::DoNotOptimize(m);
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
  reportPeak(state, before);
}
BENCHMARK(LoadAndStart)->Unit(benchmark::kMillisecond)->Iterations(5);

void SaveList(benchmark::State& state) {
  std::string notice;
  auto m = startManager(app::LoadDownloadList(dataDir, &notice));
  app::jsonFile file(dataDir + "/downloads.json", [&m] { return Result<std::string>(m->MarshalRecords()); });
  long before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    resetPeak();
    before = statusKiB("VmRSS:");
    state.ResumeTiming();
    Error err = file.SaveNow();
    if (err) state.SkipWithError(err.Text().c_str());
  }
  reportPeak(state, before);
}
BENCHMARK(SaveList)->Unit(benchmark::kMillisecond)->Iterations(5);

// The list in memory turned into the file's text only.
void MarshalList(benchmark::State& state) {
  std::string notice;
  auto m = startManager(app::LoadDownloadList(dataDir, &notice));
  for (auto _ : state) benchmark::DoNotOptimize(m->MarshalRecords());
}
BENCHMARK(MarshalList)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/fenwix-list-bench-XXXXXX";
  dataDir = mkdtemp(tmpl);
  std::ofstream(dataDir + "/downloads.json") << MarshalRecords(makeRecords(100'000));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(dataDir);
  return 0;
}
