// Pages and the bridge, measured in real WebKitGTK views (run it on a display, e.g.
// scripts/with_display.sh build/bench/bench/page_bridge_bench):
//   - how long the first window takes until its page's first message (the engine starts), and a
//     second window in the shared engine context;
//   - request → reply round trips through the real bridge, one at a time (median, 99th
//     percentile), and replies per second with many requests in flight;
//   - the memory of the program and its engine processes with one and with four windows open.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "app/bridge/bridge.h"
#include "app/bridge/serve.h"
#include "win/posix/process_tree.h"
#include "win/ui.h"
#include "win/webview.h"
#include "win/window.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr const char* Page = R"HTML(<!doctype html>
<html><head><script src="/__bridge/main.js"></script></head><body><script>
(async () => {
  const mode = new URLSearchParams(location.search).get('m');
  await fenwix.invoke('bench:hello');
  if (mode !== 'measure') return;
  // The page's clock ticks in whole milliseconds, so round trips are timed ten at a time.
  const times = [];
  for (let i = 0; i < 300; i++) {
    const t = performance.now();
    for (let j = 0; j < 10; j++) await fenwix.invoke('bench:echo', j);
    times.push((performance.now() - t) / 10);
  }
  times.sort((a, b) => a - b);
  const n = 20000;
  const start = performance.now();
  const all = [];
  for (let i = 0; i < n; i++) all.push(fenwix.invoke('bench:echo', i));
  await Promise.all(all);
  const perSecond = n / ((performance.now() - start) / 1000);
  await fenwix.invoke('bench:result', times[times.length >> 1], times[Math.floor(times.length * 0.99)], perSecond);
})();
</script></body></html>)HTML";

// Proportional set size: shared pages counted once across the processes that share them.
long pssKiB(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}

// This process and every process it started (the web engine's).
long totalPssMiB() {
  long kib = pssKiB(getpid());
  for (int child : win::posix::childrenOf()) kib += pssKiB(child);
  return kib / 1024;
}

struct Bench {
  app::HandlerMap handlers;
  std::unique_ptr<app::Bridge> bridge;
  std::string dataDir;
  std::atomic<int> hellos{0};
  std::atomic<bool> measured{false};
  double median = 0, p99 = 0, perSecond = 0;
  std::vector<std::shared_ptr<win::Window>> windows;

  Bench() {
    char tmpl[] = "/tmp/fenwix-bench-XXXXXX";
    dataDir = mkdtemp(tmpl);
    handlers["bench:hello"] = [this](const auto&, const app::Args&) -> app::Reply {
      ++hellos;
      return json(nullptr);
    };
    handlers["bench:echo"] = [](const auto&, const app::Args& a) -> app::Reply { return json(a.num(0)); };
    handlers["bench:result"] = [this](const auto&, const app::Args& a) -> app::Reply {
      median = a.num(0);
      p99 = a.num(1);
      perSecond = a.num(2);
      measured = true;
      return json(nullptr);
    };
    app::BridgeHooks hooks;
    hooks.DataDir = dataDir;
    bridge = std::make_unique<app::Bridge>(handlers, hooks);
  }
  ~Bench() { std::filesystem::remove_all(dataDir); }

  void open(const std::string& mode) {
    win::Options o;
    o.Title = "bench";
    o.Width = 800;
    o.Height = 600;
    o.Resizable = true;
    auto w = win::NewWindow(o);
    win::WebOptions web;
    web.URL = win::UIAddress("/renderer/bench.html?m=" + mode);
    web.DataPath = dataDir + "/webview";
    web.Resources = [](const std::string& path) {
      if (path == "/renderer/bench.html") return win::Resource{true, Page, "text/html; charset=utf-8"};
      return app::serveUI(path);
    };
    std::weak_ptr<win::Window> weak = w;
    web.OnMessage = [this, weak](const std::string& text) {
      if (auto from = weak.lock()) bridge->onMessage(from, text);
    };
    win::Attach(w, web);
    w->Show();
    windows.push_back(w);
  }
};

// Runs the loop until `done` holds; the time it took.
double runUntil(std::function<bool()> done) {
  auto start = Clock::now();
  auto over = std::make_shared<std::atomic<bool>>(false);
  auto check = std::make_shared<std::function<bool()>>(std::move(done));
  std::thread watcher([over, check] {
    while (!over->load()) {
      std::this_thread::sleep_for(1ms);
      win::Post([over, check] {
        if (!over->load() && (*check)()) {
          *over = true;
          win::Quit();
        }
      });
    }
  });
  win::Run();
  watcher.join();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  if (base::Error err = win::Init("")) {
    std::fprintf(stderr, "page_bridge_bench: %s\n", err.Text().c_str());
    return 1;
  }
  Bench b;
  b.open("idle");
  double first = runUntil([&] { return b.hellos.load() == 1; });
  std::printf("first window, page's first message:   %7.1f ms (the engine starts)\n", first);
  std::printf("memory with one window:                %5ld MiB (proportional set size of the program and the engine processes)\n", totalPssMiB());
  b.open("measure");
  double second = runUntil([&] { return b.hellos.load() == 2; });
  std::printf("second window, page's first message:  %7.1f ms (shared engine context)\n", second);
  runUntil([&] { return b.measured.load(); });
  std::printf("round trip, one request at a time:     median %.2f ms, 99th percentile %.2f ms (of 300 means of 10)\n",
              b.median, b.p99);
  std::printf("replies per second, 20,000 in flight:  %.0f\n", b.perSecond);
  b.open("idle");
  b.open("idle");
  runUntil([&] { return b.hellos.load() == 4; });
  std::this_thread::sleep_for(500ms);
  std::printf("memory with four windows:              %5ld MiB\n", totalPssMiB());
  for (auto& w : b.windows) w->Destroy();
  return 0;
}
