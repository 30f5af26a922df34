// What the tray and the launcher add to each engine tick (every 500 ms) with 1,000 downloads in
// the list: the engine-thread part (progress over the views, the tip text) and the UI-thread part
// (tip, launcher progress, keep-awake — each a no-op unless its value changed), beside the cost
// the tick already has: turning it into the page's "dl:tick" JSON. Run on a display (the tray
// needs GTK): scripts/with_display.sh build/bench/bench/tray_tick_bench
#include <benchmark/benchmark.h>

#include <string>

#include "app/desktop/tray_menu.h"
#include "app/embedded.h"
#include "app/i18n.h"
#include "engine/view.h"
#include "win/launcher.h"
#include "win/power.h"
#include "win/tray.h"
#include "win/ui.h"

namespace {

engine::TickEvent thousandDownloads() {
  engine::TickEvent t;
  for (int i = 0; i < 1000; ++i) {
    engine::View v;
    v.ID = "id-" + std::to_string(i);
    v.Filename = "file-" + std::to_string(i) + ".bin";
    v.Status = i % 10 == 0 ? engine::StatusDownloading : engine::StatusQueued;
    v.Size = i % 7 == 0 ? -1 : 100'000'000 + i;
    v.Received = 12'345'678 + i;
    v.Speed = i % 10 == 0 ? 250'000 : 0;
    t.Updates.push_back(std::move(v));
  }
  t.Speed = 25'000'000;
  t.Active = 100;
  return t;
}

void EngineThreadPart(benchmark::State& state) {
  engine::TickEvent t = thousandDownloads();
  for (auto _ : state) {
    double p = app::tickProgress(t);
    std::string tip = app::trayTip("fa", t.Active, t.Speed);
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(tip);
  }
}
BENCHMARK(EngineThreadPart);

void UIThreadPart(benchmark::State& state) {
  std::string tip = app::trayTip("fa", 100, 25'000'000);
  win::TrayShow(tip);
  win::SetLauncherProgress(0.123);
  for (auto _ : state) {
    win::TraySetTip(tip);
    win::SetLauncherProgress(0.123);
    win::KeepAwake(false);
  }
  win::TrayRemove();
}
BENCHMARK(UIThreadPart);

void PageEventForComparison(benchmark::State& state) {
  engine::TickEvent t = thousandDownloads();
  for (auto _ : state) {
    std::string json = nlohmann::ordered_json(t).dump();
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(PageEventForComparison);

}  // namespace

int main(int argc, char** argv) {
  if (win::Init("")) return 1;
  auto dictionary = app::EmbeddedFile("shared/i18n.js");
  if (dictionary) app::loadI18n(*dictionary);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
