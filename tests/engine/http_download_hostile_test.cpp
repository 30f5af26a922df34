// HTTPDownload against hostile servers and folders: links planted under the temporary name,
// servers that never send the whole file or claim far more than they send, and servers whose
// answers would join two versions of a file (no validators, a changed file under the same ETag,
// bodies shifted against their Content-Range).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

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

// Every byte the record claims is `original`'s, and nothing was moved into place.
void expectOnlyOriginalBytesClaimed(const Record& r, const std::string& dir, const std::string& name,
                                    const std::string& original, const std::string& label) {
  ASSERT_TRUE(r.Segments.has_value()) << label;
  const std::string kept = ReadFile(target(dir, name) + ".fenwix");
  for (const SegState& s : *r.Segments) {
    EXPECT_TRUE(kept.compare(s.Start, s.Written, original, s.Start, s.Written) == 0)
        << label << ": the range at " << s.Start << " claims bytes of another version";
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(target(dir, name)))) << label;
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

// ---- two versions of a file --------------------------------------------------------------------

// A file replaced on the server between two runs, paused with a part saved: the resumed run must
// not join the saved part of one version to the rest of another. If-Range catches a new ETag or
// date; the bytes that every resumed range repeats catch the rest: no validators at all, another
// file under the same ETag, and bodies shifted against their Content-Range. The saved part stays;
// an unchanged file resumes as usual.
TEST(HTTPDownloadHostile, ResumeNeverMixesTwoVersionsOfAFile) {
  const int64_t size = 12 << 20;
  const std::string first = TestServer::PatternBytes(0, size);
  const std::string other(size, 'x');
  struct Case {
    const char* name;
    testsrv::HeaderList before, after;
    const std::string* resumedFrom;  // the server's file when the download resumes
    int64_t shift;                   // its 206 bodies come from this much further on
    std::string error;               // "" = the resumed run completes
  } cases[] = {
      {"new etag", {{"ETag", "\"v1\""}}, {{"ETag", "\"v2\""}}, &other, 0, "CHANGED"},
      {"new date", {{"Last-Modified", "Mon, 01 Dec 2025 10:00:00 GMT"}}, {{"Last-Modified", "Tue, 02 Dec 2025 10:00:00 GMT"}},
       &other, 0, "CHANGED"},
      {"no validators, another file", {}, {}, &other, 0, "CHANGED"},
      {"the same etag over another file", {{"ETag", "\"v1\""}}, {{"ETag", "\"v1\""}}, &other, 0, "CHANGED"},
      {"bodies shifted by 4096", {{"ETag", "\"v1\""}}, {{"ETag", "\"v1\""}}, &first, 4096, "CHANGED"},
      {"no validators, shifted by 4096", {}, {}, &first, 4096, "CHANGED"},
      {"same etag", {{"ETag", "\"v1\""}}, {{"ETag", "\"v1\""}}, &first, 0, ""},
      {"no validators, the same file", {}, {}, &first, 0, ""},
  };
  for (const Case& c : cases) {
    TestServer srv;
    srv.SetFile("/doc", first, {.extraHeaders = c.before, .bytesPerSecond = 2 << 20});
    const std::string dir = TempDir("validate");
    DownloadHarness h(HTTPRecord(srv.URL("/doc"), dir, "doc.bin", 4), settingsWith(4, 3));
    h.Start();
    ASSERT_TRUE(testsrv::waitFor([&] { return h.Downloader().Received().first >= (3 << 20); }, std::chrono::seconds(60)))
        << c.name;
    h.Pause();
    ASSERT_GT(h.Snapshot().Downloaded, 0) << c.name;
    srv.SetFile("/doc", *c.resumedFrom, {.extraHeaders = c.after, .shiftRangesBy = c.shift});
    h.Start();
    const DownloadStatus ended = h.WaitEnd(std::chrono::seconds(30));
    if (c.error.empty()) {
      EXPECT_EQ(ended, StatusCompleted) << c.name << ": " << h.Snapshot().Error;
      EXPECT_TRUE(ReadFile(target(dir, "doc.bin")) == first) << c.name;
    } else {
      EXPECT_EQ(ended, StatusError) << c.name;
      EXPECT_EQ(h.Snapshot().Error, c.error) << c.name;
      expectOnlyOriginalBytesClaimed(h.Snapshot(), dir, "doc.bin", first, c.name);
    }
    fs::remove_all(dir);
  }
}

// Within one run, a connection that joins later may get other bytes than the first one: the file
// was replaced meanwhile (no validators to tell), or the server sends its ranges from the wrong
// place. The end of the range before it is compared with the new connection's first bytes once it
// is complete; the download fails CHANGED and claims only what agrees with the start of the file.
TEST(HTTPDownloadHostile, ANewConnectionsBytesMustContinueTheRangeBeforeIt) {
  const int64_t size = 8 << 20;
  const std::string first = TestServer::PatternBytes(0, size);
  const std::string other(size, 'x');
  struct Case {
    const char* name;
    FileOptions options;
    bool replacedBeforeMoreConnections;
  } cases[] = {
      {"ranges shifted by 4096", {.bytesPerSecond = 2 << 20, .shiftRangesBy = 4096}, false},
      {"replaced while downloading", {.bytesPerSecond = 2 << 20}, true},
  };
  for (const Case& c : cases) {
    TestServer srv;
    srv.SetFile("/doc", first, c.options);
    const std::string dir = TempDir("joined");
    DownloadHarness h(HTTPRecord(srv.URL("/doc"), dir, "doc.bin", c.replacedBeforeMoreConnections ? 1 : 4), settingsWith(4));
    h.Start();
    if (c.replacedBeforeMoreConnections) {
      ASSERT_TRUE(testsrv::waitFor([&] { return h.Downloader().Received().first >= (1 << 20); }, std::chrono::seconds(30)))
          << c.name;
      srv.SetFile("/doc", other, c.options);  // the first connection's answer goes on with the old bytes
      h.SetConnections(3);
    }
    ASSERT_EQ(h.WaitEnd(std::chrono::seconds(30)), StatusError) << c.name;
    EXPECT_EQ(h.Snapshot().Error, "CHANGED") << c.name;
    expectOnlyOriginalBytesClaimed(h.Snapshot(), dir, "doc.bin", first, c.name);
    EXPECT_GT(h.Snapshot().Downloaded, 0) << c.name << ": the start of the file is kept";
    fs::remove_all(dir);
  }
}

// Random pauses, connection counts and server changes between two runs: whatever happens, the
// finished file is the server's, or the download ends CHANGED with only the first version's bytes
// claimed; an unchanged server always lets it finish.
TEST(HTTPDownloadHostile, AResumedFileIsAlwaysOneVersion) {
  std::mt19937 rng(2025);
  for (int round = 0; round < 8; ++round) {
    const int64_t size = std::uniform_int_distribution<int64_t>(3 << 20, 6 << 20)(rng);
    const int conns = std::uniform_int_distribution<int>(1, 6)(rng);
    const int64_t pauseAt = std::uniform_int_distribution<int64_t>(64 << 10, size / 2)(rng);
    const int change = std::uniform_int_distribution<int>(0, 2)(rng);  // none, another file, shifted
    const int64_t shift = change == 2 ? std::uniform_int_distribution<int64_t>(1, 20'000)(rng) : 0;
    const bool etag = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    const std::string label = "round " + std::to_string(round) + ": " + std::to_string(size) + " bytes on " +
                              std::to_string(conns) + ", paused at " + std::to_string(pauseAt) + ", change " +
                              std::to_string(change) + ", shift " + std::to_string(shift) + (etag ? ", etag" : "");
    const std::string first = TestServer::PatternBytes(0, size);
    const std::string other = TestServer::PatternBytes(1, size);  // the same bytes one place on
    testsrv::HeaderList headers;
    if (etag) headers = {{"ETag", "\"same\""}};
    TestServer srv;
    srv.SetFile("/f", first, {.extraHeaders = headers, .bytesPerSecond = 4 << 20});
    const std::string dir = TempDir("one-version");
    DownloadHarness h(HTTPRecord(srv.URL("/f"), dir, "f.bin", conns), settingsWith(conns, 3));
    h.Start();
    testsrv::waitFor([&] { return h.Downloader().Received().first >= pauseAt; }, std::chrono::seconds(30));
    h.Pause();
    srv.SetFile("/f", change == 1 ? other : first, {.extraHeaders = headers, .shiftRangesBy = shift});
    h.Start();
    const DownloadStatus ended = h.WaitEnd(std::chrono::seconds(30));
    const Record r = h.Snapshot();
    if (ended == StatusCompleted) {
      EXPECT_EQ(change, 0) << label << ": a changed server finished a file";
      EXPECT_TRUE(ReadFile(target(dir, "f.bin")) == first) << label;
    } else {
      EXPECT_NE(change, 0) << label << ": an unchanged server ended in " << r.Error;
      EXPECT_EQ(r.Error, "CHANGED") << label;
      expectOnlyOriginalBytesClaimed(r, dir, "f.bin", first, label);
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace engine
