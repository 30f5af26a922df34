// A download process for the crash test: it downloads one URL through HTTPDownload, saving its
// record after every tick the way the application saves downloads.json (write a temporary file,
// then rename), and resumes from that record when it exists. The test kills it at random moments.
//
//   download_crash_child URL DIR NAME STATE-FILE CONNECTIONS
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/record.h"
#include "tests/support/download_harness.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s URL DIR NAME STATE-FILE CONNECTIONS\n", argv[0]);
    return 2;
  }
  std::string url = argv[1], dir = argv[2], name = argv[3], state = argv[4];
  int conns = std::atoi(argv[5]);

  engine::Record rec = testsrv::HTTPRecord(url, dir, name, conns);
  if (testsrv::FileExists(state)) {
    auto loaded = engine::UnmarshalRecords(testsrv::ReadFile(state));
    if (!loaded.Ok() || loaded.Value.size() != 1) {
      std::fprintf(stderr, "bad state file\n");
      return 3;
    }
    rec = loaded.Value[0];
  }
  engine::Settings settings;
  settings.Connections = conns;
  settings.Retries = 5;
  settings.TimeoutSec = 10;
  testsrv::DownloadHarness h(rec, settings);
  h.SetOnTick([&](const engine::Record& r) {
    std::string tmp = state + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << engine::MarshalRecords(std::vector<engine::Record>{r});
    }
    std::rename(tmp.c_str(), state.c_str());
  });
  h.Start();
  engine::DownloadStatus status = h.WaitEnd(std::chrono::seconds(120));
  if (status != engine::StatusCompleted) {
    std::fprintf(stderr, "ended as %s: %s\n", std::string(engine::StatusText(status)).c_str(), h.Snapshot().Error.c_str());
    return 1;
  }
  return 0;
}
