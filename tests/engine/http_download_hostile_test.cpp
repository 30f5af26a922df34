// HTTPDownload against hostile servers and folders: links planted under the temporary name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/http_download.h"
#include "tests/support/download_harness.h"
#include "tests/support/test_server.h"

namespace engine {
namespace {

using testsrv::DownloadHarness;
using testsrv::HTTPRecord;
using testsrv::ReadFile;
using testsrv::TempDir;
using testsrv::TestServer;

namespace fs = std::filesystem;

Settings settingsWith(int connections, int retries = 3, int timeoutSec = 5) {
  Settings s;
  s.Connections = connections;
  s.MaxConcurrent = 3;
  s.Retries = retries;
  s.TimeoutSec = timeoutSec;
  return s;
}

std::string target(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// ---- the folder ------------------------------------------------------------------------------

// With "overwrite" the name of an existing file is kept, so nothing stopped a link planted at the
// temporary name: the download truncated the file it pointed at, wrote into it and renamed the
// link into place. Refused now, on a fresh start and on a resume.
TEST(HTTPDownloadHostile, ALinkPlantedAtTheTemporaryNameIsRefused) {
  TestServer srv;
  srv.SetGenerated("/a.bin", 100'000);
  for (const bool resume : {false, true}) {
    const std::string dir = TempDir("planted");
    const std::string victim = dir + "/victim";
    std::ofstream(victim) << "precious";
    const std::string temp = target(dir, "a.bin") + ".fenwix";
    fs::create_symlink(victim, temp);
    Settings s = settingsWith(2);
    s.DuplicateAction = OnDuplicate::Overwrite;
    Record rec = HTTPRecord(srv.URL("/a.bin"), dir, "a.bin", 2);
    if (resume) {
      rec.Size = 100'000;
      rec.Resumable = true;
      rec.Segments = std::vector<SegState>{{0, 99'999, 8}};
    }
    DownloadHarness h(rec, s);
    h.Start();
    ASSERT_EQ(h.WaitEnd(), StatusError) << resume;
    EXPECT_EQ(h.Snapshot().Error, std::string(resume ? "open " : "create ") + temp +
                                      ": is a symbolic link, which a download never follows or replaces");
    EXPECT_EQ(ReadFile(victim), "precious") << resume;
    EXPECT_FALSE(fs::exists(fs::symlink_status(target(dir, "a.bin")))) << resume;
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace engine
