// Downloads one file through HTTPDownload and reports wall time, throughput, the client's CPU
// time per GiB and its peak RSS. The loopback server runs in a child process, so the CPU and
// memory figures are the downloader's alone.
//
//   download_throughput [size-MiB=1024] [connections=8] [per-connection-MB/s=0 (unlimited)] [dir=/tmp]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/download_harness.h"
#include "tests/support/test_server.h"

namespace {

// Adds user and system time: 2 s + 1 s and 500000 µs + 250000 µs give 3.75.
double cpuSeconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Starts the server in a child process; returns its pid and port.
std::pair<pid_t, int> startServer(int64_t size, int64_t perConnection) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    // The child keeps only the write end, which it uses once to report its port.
    close(fds[0]);
    testsrv::TestServer srv;
    testsrv::FileOptions opts;
    opts.bytesPerSecond = perConnection;
    srv.SetGenerated("/file", size, opts);
    int port = srv.Port();
    if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
    close(fds[1]);
    pause();  // serve until killed
    // Leaves without running the exit handlers or flushing the stdio buffers inherited from the
    // parent.
    _exit(0);
  }
  // The parent must drop its copy of the write end: if the child dies before reporting, read then
  // returns 0 instead of blocking forever.
  close(fds[1]);
  int port = 0;
  if (read(fds[0], &port, sizeof port) != sizeof port) std::exit(1);
  close(fds[0]);
  return {pid, port};
}

}  // namespace

int main(int argc, char** argv) {
  int64_t sizeMiB = argc > 1 ? std::atoll(argv[1]) : 1024;
  int conns = argc > 2 ? std::atoi(argv[2]) : 8;
  // Decimal megabytes, fractions allowed: "2.5" becomes 2500000 bytes per second.
  int64_t perConnection = argc > 3 ? static_cast<int64_t>(std::atof(argv[3]) * 1e6) : 0;
  std::string base = argc > 4 ? argv[4] : "/tmp";
  // Binary mebibytes: 1024 becomes 1073741824 bytes.
  int64_t size = sizeMiB << 20;

  // Forked before the harness exists, and the read of the port holds the parent back until the
  // server can be addressed.
  auto [server, port] = startServer(size, perConnection);
  std::string dir = base + "/fenwix-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/file";

  engine::Settings settings;
  settings.Connections = conns;
  settings.Retries = 3;
  settings.TimeoutSec = 30;
  rusage before{}, after{};
  // RUSAGE_SELF leaves out child processes, which keeps the server's work out of the figures.
  getrusage(RUSAGE_SELF, &before);
  auto t0 = engine::Clock::now();
  engine::DownloadStatus status = engine::StatusPaused;
  std::string error;
  {
    testsrv::DownloadHarness h(testsrv::HTTPRecord(url, dir, "file.bin", conns), settings);
    h.Start();
    status = h.WaitEnd(std::chrono::hours(1));
    error = h.Snapshot().Error;
  }
  double secs = std::chrono::duration<double>(engine::Clock::now() - t0).count();
  getrusage(RUSAGE_SELF, &after);
  // The child sits in pause() and has to be killed; waitpid then reaps it.
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);

  // The size is taken before the folder is removed; -1 marks a missing file, so the comparison
  // below fails for it.
  int64_t onDisk = std::filesystem::exists(dir + "/file.bin") ? static_cast<int64_t>(std::filesystem::file_size(dir + "/file.bin")) : -1;
  std::filesystem::remove_all(dir);
  if (status != engine::StatusCompleted || onDisk != size) {
    std::fprintf(stderr, "download ended as %s (%s), %lld bytes on disk\n", std::string(engine::StatusText(status)).c_str(), error.c_str(),
                 static_cast<long long>(onDisk));
    return 1;
  }
  // CPU time is scaled by size so runs can be compared: 3 s for 2048 MiB prints 1.50 s per GiB.
  // Peak RSS is no difference between the two readings but the process's lifetime maximum, which
  // Linux reports in KiB.
  double gib = static_cast<double>(size) / (1 << 30);
  std::printf("%lld MiB, %d connections%s: %.2f s, %.0f MB/s, CPU %.2f s per GiB, peak RSS %.1f MiB\n",
              static_cast<long long>(sizeMiB), conns,
              perConnection ? (", " + std::to_string(perConnection / 1000000) + " MB/s per connection").c_str() : "",
              secs, static_cast<double>(size) / secs / 1e6, (cpuSeconds(after) - cpuSeconds(before)) / gib,
              static_cast<double>(after.ru_maxrss) / 1024.0);
  return 0;
}
