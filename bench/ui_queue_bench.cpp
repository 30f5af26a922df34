// The UI thread's queue: how long another thread waits for `Call` (a posted function run and
// answered), and how many posted functions the loop runs per second. Run on a display
// (scripts/with_display.sh build/bench/bench/ui_queue_bench).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "win/ui.h"

namespace {

// The benchmarks run on a thread of their own while main runs the UI loop.
void CallRoundTrip(benchmark::State& state) {
  for (auto _ : state) win::Call([] {});
}
BENCHMARK(CallRoundTrip)->UseRealTime();

void PostThroughput(benchmark::State& state) {
  const int64_t batch = state.range(0);
  std::atomic<int64_t> ran{0};
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) win::Post([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    win::Call([] {});  // the queue runs in order, so everything before this has run
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(PostThroughput)->Arg(1000)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (base::Error err = win::Init("")) {
    std::fprintf(stderr, "ui_queue_bench: %s\n", err.Text().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  std::thread runner([] {
    benchmark::RunSpecifiedBenchmarks();
    win::Quit();
  });
  win::Run();
  runner.join();
  benchmark::Shutdown();
  return 0;
}
