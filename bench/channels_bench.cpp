// What the pages' traffic costs on the native side:
//  - "dl:tick" with 1,000 running downloads: turning the tick into the main page's event text,
//    the rows of what changed (on the engine's thread), and handing that text to a real main
//    page's web view (on the UI thread);
//  - the whole tick of the program with 1,000 and 10,000 running downloads (stand-ins that only
//    count bytes): the manager's tick, the event for the main page and its delivery to the page,
//    as CPU time of the ticking thread plus the UI thread's, less the UI thread's own over the
//    same wait without a tick;
//  - "app:state" with 10,000 downloads: the reply's time and size.
// Run on a display: scripts/with_display.sh build/bench/bench/channels_bench
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/bridge/envelope.h"
#include "app/desktop/app.h"
#include "app/tick_feed.h"
#include "engine/record.h"
#include "win/ui.h"
#include "win/webview.h"

namespace {


std::string home;
std::unique_ptr<app::App> application;
clockid_t uiClock;

// Stands in for a running download: running from its start on, a mebibyte further on every tick.
class RunningDownloader : public engine::Downloader {
 public:
  RunningDownloader(engine::Record* rec, engine::Env env) : rec_(rec), env_(std::move(env)) {}
  int ActiveConnections() const override { return running_ ? 8 : 0; }
  void Pause() override {
    if (!running_.exchange(false)) return;
    env_.withRecord([&] { rec_->Status = engine::StatusPaused; });
    engine::Env::call(env_.OnStatus);
  }
  std::pair<int64_t, bool> Received() const override { return {received_.load(), true}; }
  bool Running() const override { return running_; }
  engine::SegmentsView SegmentView() const override { return std::vector<engine::SegView>{}; }
  void Start() override {
    if (running_.exchange(true)) return;
    env_.withRecord([&] { rec_->Status = engine::StatusDownloading; });
    engine::Env::call(env_.OnStatus);
  }
  void Tick() override {
    received_ += 1 << 20;
    engine::Env::call(env_.OnBytes, int64_t{1} << 20);
  }

 private:
  engine::Record* rec_;
  engine::Env env_;
  std::atomic<bool> running_{false};
  std::atomic<int64_t> received_{0};
};

double cpuMillis(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Downloads started so far by the tick benchmarks.
std::vector<std::string> running;

void runDownloads(size_t n) {
  while (running.size() < n) {
    engine::AddRequest req;
    req.URL = "https://downloads.example.org/releases/2026/12/project-" + std::to_string(running.size()) +
              "/installer-x86_64-setup.exe?token=a8f3c9d2e1b4";
    req.Filename = "installer-x86_64-setup-" + std::to_string(running.size()) + ".exe";
    req.Dir = home + "/Downloads";
    req.Type = engine::DownloadType::HTTP;
    req.Size = 734003200;
    req.Resumable = true;
    std::string id = application->Manager().Add(req).first;
    application->Manager().StartImmediately(id);
    running.push_back(id);
  }
}

// The UI thread has delivered what was posted to it (events to pages go out from an idle pass).
void drainUI() {
  for (int i = 0; i < 3; ++i) win::Call([] {});
}

// A running download as the list shows it, with texts of typical length.
engine::View runningView(int i) {
  engine::View v;
  v.ID = "6f1c2a4e-8b3d-4c5e-9f7a-" + std::to_string(100000000000 + i);
  v.URL = "https://downloads.example.org/releases/2026/12/project-" + std::to_string(i) +
          "/installer-x86_64-setup.exe?token=a8f3c9d2e1b4";
  v.Type = engine::DownloadType::HTTP;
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

// One tick later: every download a little further.
void advance(engine::TickEvent& t) {
  for (engine::View& v : t.Updates) {
    v.Received += 1 << 20;
    v.Speed += 1;
    v.ETA -= 1;
    v.Elapsed += 500;
  }
}

// On the engine's thread: the tick as the event text the main page receives, in the steady state
// (each running download's row holds what changed since the previous tick).
void TickToText(benchmark::State& state) {
  engine::TickEvent t = tickOf(static_cast<int>(state.range(0)));
  app::TickFeed feed;
  feed.Next(t);
  size_t bytes = 0;
  for (auto _ : state) {
    advance(t);
    std::string text = feed.Next(t);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["event_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(TickToText)->Arg(1000)->Unit(benchmark::kMillisecond);

// On the UI thread: handing the event text to the main page's web view.
void TickToPage(benchmark::State& state) {
  engine::TickEvent t = tickOf(static_cast<int>(state.range(0)));
  app::TickFeed feed;
  feed.Next(t);
  advance(t);
  std::string text = feed.Next(t);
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
    std::string text = r.Text.empty() ? app::replyText(1, r.Value, true, "") : app::replyWithText(1, r.Text);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(StateReply)->Unit(benchmark::kMillisecond);

// The program's whole tick: the manager's tick on this thread (views, events, the main page's event
// text) and the UI thread's delivery to the page, including the drawing of what it changed. Each
// round with a tick is followed by one without, whose UI-thread time (the page's own animations
// and drawing) is taken off: `native_ms` = `tick_thread_ms` + `ui_thread_ms` - `ui_idle_ms`.
void measureTicks(benchmark::State& state) {
  application->Manager().TickNow();
  drainUI();
  double tickMs = 0, uiMs = 0, idleMs = 0;
  for (auto _ : state) {
    double t0 = cpuMillis(CLOCK_THREAD_CPUTIME_ID), u0 = cpuMillis(uiClock);
    application->Manager().TickNow();
    drainUI();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    tickMs += cpuMillis(CLOCK_THREAD_CPUTIME_ID) - t0;
    double u1 = cpuMillis(uiClock);
    uiMs += u1 - u0;
    drainUI();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    idleMs += cpuMillis(uiClock) - u1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["tick_thread_ms"] = tickMs / n;
  state.counters["ui_thread_ms"] = uiMs / n;
  state.counters["ui_idle_ms"] = idleMs / n;
  state.counters["native_ms"] = (tickMs + uiMs - idleMs) / n;
}

void TickNative(benchmark::State& state) {
  runDownloads(static_cast<size_t>(state.range(0)));
  measureTicks(state);
}

// The same tick with a speed limit of its own on every running download (each one's limiter nests
// under the global one). Runs first, on the same downloads TickNative/1000 then ticks without.
void TickNativeOwnLimits(benchmark::State& state) {
  runDownloads(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < running.size(); ++i) application->Manager().SetDownloadSpeedLimit(running[i], 262144 + static_cast<int64_t>(i));
  measureTicks(state);
  for (const std::string& id : running) application->Manager().SetDownloadSpeedLimit(id, 0);
}
BENCHMARK(TickNativeOwnLimits)->Arg(1000)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(TickNative)->Arg(1000)->Arg(10000)->Iterations(40)->Unit(benchmark::kMillisecond);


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
  if (base::Error err = win::Init("")) {
    std::fprintf(stderr, "channels_bench: %s\n", err.Text().c_str());
    return 1;
  }
  writeList(home + "/data", 10000);
  app::AppOptions options;
  options.DataDir = home + "/data";
  options.SecretKeyPath = home + "/secret.key";
  options.Manager.Timers = false;
  options.Manager.Downloaders = engine::DownloaderFactories{
      {engine::DownloadType::HTTP, [](engine::Record* rec, engine::Env env) -> std::unique_ptr<engine::Downloader> {
         return std::make_unique<RunningDownloader>(rec, std::move(env));
       }}};
  application = app::newApp(options);
  app::registerHandlers(*application);
  benchmark::Initialize(&argc, argv);
  std::thread runner([] {
    win::Call([] { pthread_getcpuclockid(pthread_self(), &uiClock); });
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
