// HTTPDownload against hostile servers and folders: links planted under the temporary name,
// servers that never send the whole file or claim far more than they send.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "engine/http_download.h"
#include "tests/support/download_harness.h"
#include "tests/support/poll.h"
#include "tests/support/test_server.h"

namespace engine {
namespace {

using testsrv::DownloadHarness;
using testsrv::FileOptions;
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

int64_t allocatedBytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_blocks) * 512 : -1;
}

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

// ---- servers that cannot resume ----------------------------------------------------------------

// Every attempt of a download without ranges starts again at byte 0, so what an attempt got is
// thrown away and proves no recovery: the failures add up and the download gives up after its
// retries. (The bytes of each attempt used to reset the count, and it was asked for ever.)
TEST(HTTPDownloadHostile, AServerThatCannotResumeIsAskedOnlyItsRetries) {
  struct Case {
    const char* name;
    FileOptions options;
    std::string error;
  } cases[] = {
      {"cut after 1 MiB of 8", {.acceptRanges = false, .closeAfterBytes = 1 << 20}, "Connection closed"},
      {"silent after half", {.acceptRanges = false, .stallAfterBytes = 4 << 20}, "Connection timed out"},
  };
  for (const Case& c : cases) {
    TestServer srv;
    srv.SetGenerated("/f.bin", 8 << 20, c.options);
    const std::string dir = TempDir("give-up");
    DownloadHarness h(HTTPRecord(srv.URL("/f.bin"), dir, "f.bin", 4), settingsWith(4, 2, 1));
    h.Start();
    ASSERT_EQ(h.WaitEnd(std::chrono::seconds(60)), StatusError) << c.name;
    EXPECT_EQ(h.Snapshot().Error, c.error) << c.name;
    EXPECT_EQ(srv.Requests("/f.bin"), 3) << c.name << ": the first attempt and two retries";
    fs::remove_all(dir);
  }
}

// A claimed size takes disk space up front only from a server that can resume, and only when the
// disk has it: a server that cannot resume fills its file as the bytes come (it claimed 256 MiB
// and sent 1 MiB), and a claim larger than the free space fails at once without taking any.
TEST(HTTPDownloadHostile, ClaimedSizesTakeNoSpaceTheyCannotFill) {
  struct Case {
    const char* name;
    int64_t size;
    FileOptions options;
    std::string error;
    int64_t maxAllocated;
  } cases[] = {
      {"no ranges, 256 MiB claimed, 1 MiB sent", int64_t{256} << 20, {.acceptRanges = false, .closeAfterBytes = 1 << 20},
       "Connection closed", 4 << 20},
      {"ranges, 1 PiB claimed", int64_t{1} << 50, {}, "ENOSPC", 0},
  };
  for (const Case& c : cases) {
    TestServer srv;
    srv.SetGenerated("/claim.bin", c.size, c.options);
    const std::string dir = TempDir("claim");
    DownloadHarness h(HTTPRecord(srv.URL("/claim.bin"), dir, "claim.bin", 2), settingsWith(2, 0));
    h.Start();
    ASSERT_EQ(h.WaitEnd(), StatusError) << c.name;
    EXPECT_EQ(h.Snapshot().Error, c.error) << c.name;
    const int64_t allocated = allocatedBytes(target(dir, "claim.bin") + ".fenwix");
    EXPECT_GE(allocated, 0) << c.name << ": the temporary file stays";
    EXPECT_LE(allocated, c.maxAllocated) << c.name;
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace engine
