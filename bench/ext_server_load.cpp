// Load on the extension server: N connections send one request after another for a few seconds
// and every answer's time is recorded. Prints requests per second and the latency percentiles.
//
//   ext_server_load [--path /ping|/add] [--connections N] [--seconds S] [--close] [--port P]
//
// Without --port it starts a server of its own in this process (callbacks that only count);
// with --port it loads a running program. --close opens a new connection for every request,
// as an extension's fetch without keep-alive would.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/server/extension_id.h"
#include "app/server/extension_server.h"
#include "tests/support/raw_http.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string path = "/ping";
  int connections = 16;
  double seconds = 5;
  bool close = false;
  int port = 0;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--path") o.path = next, ++i;
    else if (a == "--connections") o.connections = std::atoi(next), ++i;
    else if (a == "--seconds") o.seconds = std::atof(next), ++i;
    else if (a == "--port") o.port = std::atoi(next), ++i;
    else if (a == "--close") o.close = true;
  }
  return o;
}

std::string requestFor(const Options& o, int port) {
  testhttp::HeaderList h{{"Host", "127.0.0.1:" + std::to_string(port)}, {"X-Fenwix", "1"},
                         {"Origin", "chrome-extension://" + app::ownChromiumID()}};
  if (o.close) h.push_back({"Connection", "close"});
  if (o.path == "/add") {
    const std::string body = R"({"url":"https://example.com/files/archive.zip","referrer":"https://example.com/",)"
                             R"("filename":"archive.zip","mime":"application/zip","size":1048576,"title":"Example",)"
                             R"("kind":"file","source":"intercept","cookies":"session=abc123; theme=dark",)"
                             R"("userAgent":"Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0"})";
    return testhttp::requestText("POST", "/add", h, body);
  }
  return testhttp::requestText("GET", o.path, h);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  std::atomic<long> handed{0};
  std::unique_ptr<app::ExtServer> own;
  int port = o.port;
  if (port == 0) {
    app::ExtServerCallbacks c;
    c.onAdd = [&](app::AddPayload) { ++handed; };
    own = std::make_unique<app::ExtServer>("bench", c);
    port = own->Start(0);
  }
  const std::string request = requestFor(o, port);
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));

  std::vector<std::vector<double>> latencies(static_cast<size_t>(o.connections));
  std::atomic<long> errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < o.connections; ++t) {
    threads.emplace_back([&, t] {
      std::unique_ptr<testhttp::Connection> c;
      while (Clock::now() < deadline) {
        if (!c || o.close) c = std::make_unique<testhttp::Connection>(port);
        const auto start = Clock::now();
        const bool sent = c->connected() && c->send(request);
        const testhttp::Reply r = sent ? c->read() : testhttp::Reply{};
        if (r.status != 200) {
          ++errors;
          c.reset();
          continue;
        }
        latencies[static_cast<size_t>(t)].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (r.Header("connection") == "close") c.reset();  // the server let this one go
      }
    });
  }
  for (std::thread& t : threads) t.join();

  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * static_cast<double>(all.size())))]; };
  std::printf("%s, %d connections%s, %.1f s: %zu requests, %.0f req/s, latency p50 %.0f us, p99 %.0f us, max %.0f us, %ld errors\n",
              o.path.c_str(), o.connections, o.close ? " (one per request)" : " (kept alive)", o.seconds, all.size(),
              static_cast<double>(all.size()) / o.seconds, pct(0.50), pct(0.99), all.empty() ? 0.0 : all.back(), errors.load());
  return errors == 0 ? 0 : 1;
}
