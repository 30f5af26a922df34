// What the pages' traffic costs on the native side:
//  - "dl:tick" with 1,000 running downloads: turning the tick into JSON text (on the engine's
//    thread), and handing that text to a real main page's web view (on the UI thread);
//  - "app:state" with 10,000 downloads: the reply's time and size.
// Run on a display: scripts/with_display.sh build/bench/bench/channels_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/bridge/envelope.h"
#include "app/desktop/app.h"
#include "engine/record.h"
#include "win/ui.h"
#include "win/webview.h"

namespace {

using nlohmann::ordered_json;

std::string home;
std::unique_ptr<app::App> application;

// A running download as the list shows it, with texts of typical length.
engine::View runningView(int i) {
  engine::View v;
  v.ID = "6f1c2a4e-8b3d-4c5e-9f7a-" + std::to_string(100000000000 + i);
  v.URL = "https://downloads.example.org/releases/2026/12/project-" + std::to_string(i) +
          "/installer-x86_64-setup.exe?token=a8f3c9d2e1b4";
  v.Type = "http";
  v.Filename = "installer-x86_64-setup-" + std::to_string(i) + ".exe";
  v.Dir = "/home/someone/Downloads/Programs";
  v.Category = "programs";
  v.Size = 734003200;
  v.Resumable = true;
  v.Mime = "application/octet-stream";
  v.Status = engine::StatusDownloading;
  v.AddedAt = 1765000000000 + i;
  v.Referrer = "https://www.example.org/downloads/page";
  v.Description = "Project downloads page";
  v.Received = 123456789 + i;
  v.Speed = 2345678;
  v.ETA = 260;
  v.Connections = 8;
  v.Elapsed = 52000;
  return v;
}

engine::TickEvent tickOf(int n) {
  engine::TickEvent t;
  for (int i = 0; i < n; ++i) t.Updates.push_back(runningView(i));
  t.Speed = 2345678LL * n;
  t.Active = n;
  return t;
}

// On the engine's thread: the tick as the event text a page receives.
void TickToText(benchmark::State& state) {
  engine::TickEvent t = tickOf(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::optional<std::string> text = app::eventText("dl:tick", ordered_json(t));
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["event_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(TickToText)->Arg(1000)->Unit(benchmark::kMillisecond);

// On the UI thread: handing the event text to the main page's web view.
void TickToPage(benchmark::State& state) {
  std::string text = *app::eventText("dl:tick", ordered_json(tickOf(static_cast<int>(state.range(0)))));
  std::chrono::nanoseconds ui{0};
  for (auto _ : state) {
    win::Call([&] {
      auto start = std::chrono::steady_clock::now();
      application->mainWindow()->WebView()->Send(text);
      ui += std::chrono::steady_clock::now() - start;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the page keeps up, as with 2 ticks a second
  }
  state.counters["ui_thread_ms"] =
      benchmark::Counter(std::chrono::duration<double, std::milli>(ui).count(), benchmark::Counter::kAvgIterations);
}
BENCHMARK(TickToPage)->Arg(1000)->Iterations(100)->Unit(benchmark::kMillisecond);

// The "app:state" reply, from the handler to the reply text.
void StateReply(benchmark::State& state) {
  const app::Handler& handler = application->Handlers().at("app:state");
  size_t bytes = 0;
  for (auto _ : state) {
    app::Reply r = handler(nullptr, app::Args());
    std::string text = app::replyText(1, r.Value, true, "");
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(StateReply)->Unit(benchmark::kMillisecond);

// A data folder whose download list holds `n` completed downloads.
void writeList(const std::string& dataDir, int n) {
  std::vector<engine::Record> list;
  for (int i = 0; i < n; ++i) {
    engine::View v = runningView(i);
    engine::Record r;
    r.ID = v.ID;
    r.URL = v.URL;
    r.Type = v.Type;
    r.Filename = v.Filename;
    r.Dir = v.Dir;
    r.Category = v.Category;
    r.Size = v.Size;
    r.Mime = v.Mime;
    r.Status = engine::StatusCompleted;
    r.AddedAt = v.AddedAt;
    r.CompletedAt = v.AddedAt + 60000;
    r.Downloaded = v.Size;
    r.Headers.Referrer = v.Referrer;
    r.Description = v.Description;
    list.push_back(r);
  }
  std::filesystem::create_directories(dataDir);
  std::ofstream(dataDir + "/downloads.json") << engine::MarshalRecords(list);
}

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/fenwix-channels-bench-XXXXXX";
  home = mkdtemp(tmpl);
  std::string error;
  if (!win::Init("", &error)) {
    std::fprintf(stderr, "channels_bench: %s\n", error.c_str());
    return 1;
  }
  writeList(home + "/data", 10000);
  app::AppOptions options;
  options.DataDir = home + "/data";
  options.SecretKeyPath = home + "/secret.key";
  application = app::newApp(options);
  app::registerHandlers(*application);
  benchmark::Initialize(&argc, argv);
  std::thread runner([] {
    win::Call([] { application->createMain(false); });
    while (true) {  // the main page is ready to receive
      bool ready = false;
      win::Call([&] { ready = application->mainWindow() && application->mainWindow()->WebView()->Ready(); });
      if (ready) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    benchmark::RunSpecifiedBenchmarks();
    application->quit();
  });
  win::Run();
  runner.join();
  application.reset();
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  return 0;
}
