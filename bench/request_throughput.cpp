// Streams a large body through Request/Read from a loopback server and reports the client's
// throughput and CPU cost. The server runs in this process on its own threads; only the reading
// thread's CPU time is counted (libcurl runs on the thread that reads).
//
//   request_throughput [size-MiB=1024] [read-KiB=64] [runs=3]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/httpc.h"
#include "tests/support/test_server.h"

namespace {

double threadCPU() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t sizeMiB = argc > 1 ? std::atoll(argv[1]) : 1024;
  size_t readKiB = argc > 2 ? static_cast<size_t>(std::atoll(argv[2])) : 64;
  int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  int64_t size = sizeMiB << 20;

  testsrv::TestServer server;
  server.SetGenerated("/big", size);
  std::vector<char> buf(readKiB * 1024);
  std::printf("body %lld MiB, reads of %zu KiB\n", static_cast<long long>(sizeMiB), readKiB);
  for (int run = 0; run < runs; ++run) {
    auto wall0 = engine::Clock::now();
    double cpu0 = threadCPU();
    auto r = engine::Request({}, server.URL("/big"));
    if (!r.Ok()) {
      std::fprintf(stderr, "request: %s\n", r.Err.Text().c_str());
      return 1;
    }
    int64_t got = 0;
    for (;;) {
      auto n = r.Value->Read(buf.data(), buf.size());
      if (!n.Ok()) {
        if (n.Err.Is(engine::ErrEOF)) break;
        std::fprintf(stderr, "read: %s\n", n.Err.Text().c_str());
        return 1;
      }
      got += static_cast<int64_t>(n.Value);
    }
    double secs = std::chrono::duration<double>(engine::Clock::now() - wall0).count();
    double cpu = threadCPU() - cpu0;
    if (got != size) {
      std::fprintf(stderr, "short body: %lld of %lld\n", static_cast<long long>(got), static_cast<long long>(size));
      return 1;
    }
    double gib = static_cast<double>(size) / (1 << 30);
    std::printf("run %d: %.0f MB/s, client CPU %.3f s per GiB\n", run + 1, static_cast<double>(size) / secs / 1e6, cpu / gib);
  }
  return 0;
}
