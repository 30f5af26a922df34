// HTTPDownload end to end against the loopback test server: whole files of awkward sizes on 1 to
// 32 connections, servers without ranges or lengths, dropped connections and refusing servers,
// pause and resume, and the endings (empty files, duplicates, web pages instead of files).
#include "engine/http_download.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "engine/classify.h"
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

// The fixed values leave the connection count and the retries as what a test chooses. Tests with
// random drops pass 30 or 50 retries, because dropped attempts use them up; a test that passes 0
// makes the first counted failure final.
Settings settingsWith(int connections, int retries = 3) {
  Settings s;
  s.Connections = connections;
  s.MaxConcurrent = 3;
  s.Retries = retries;
  s.TimeoutSec = 5;
  return s;
}

// Gives the finished file's path. Callers append the temporary suffix to this result, so the
// partial file sits in the same folder under the same name plus that suffix.
std::string target(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Hashes the string in one call and returns lower-case hex, two digits per byte, the form that
// follows "sha-256=" in a record's checksum.
std::string sha256Hex(const std::string& data) {
  // EVP_MAX_MD_SIZE covers the largest digest OpenSSL produces, so the buffer is longer than the
  // 32 bytes of SHA-256. The loop must therefore stop at len, not at the end of the array.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    static constexpr char digits[] = "0123456789abcdef";
    // High half first: the byte 0xa3 gives digits[10], 'a', then digits[3], '3'. Small bytes keep
    // their leading zero, so 0x0f becomes "0f".
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 0x0f];
  }
  return hex;
}

// Runs twelve downloads against one server, three connection counts times four sizes, with a fresh
// folder for each so that no run meets a file left by another.
TEST(HTTPDownload, WholeFilesOfAwkwardSizesOnAnyNumberOfConnections) {
  TestServer srv;
  // The sizes press on the splitting: nothing to fetch, a single byte that 32 connections cannot
  // share, a length that is no multiple of a power of two, and 20 MiB, large enough to divide.
  const int64_t sizes[] = {0, 1, 100'000, 20 << 20};
  for (int64_t size : sizes) srv.SetGenerated("/f" + std::to_string(size), size);
  for (int conns : {1, 4, 32}) {
    for (int64_t size : sizes) {
      std::string dir = TempDir("whole");
      std::string name = "file-" + std::to_string(size) + ".bin";
      DownloadHarness h(HTTPRecord(srv.URL("/f" + std::to_string(size)), dir, name, conns), settingsWith(conns));
      h.Start();
      ASSERT_EQ(h.WaitEnd(), StatusCompleted) << size << " on " << conns << ": " << h.Snapshot().Error;
      Record r = h.Snapshot();
      EXPECT_EQ(r.Size, size);
      EXPECT_EQ(r.Downloaded, size);
      // Saved ranges are for resuming, so a completed record holds none. Together with the missing
      // temporary file checked below, this shows that the ending was carried through and nothing
      // is left to take up again.
      EXPECT_FALSE(r.Segments.has_value());
      EXPECT_GT(r.CompletedAt, 0);
      EXPECT_EQ(ReadFile(target(dir, name)), TestServer::PatternBytes(0, size)) << size << " on " << conns;
      EXPECT_FALSE(std::filesystem::exists(target(dir, name) + ".fenwix"));
      std::filesystem::remove_all(dir);
    }
  }
}

// Repeated halving of the largest range leaves four equal quarters of the 100 MiB. The low rate
// matters: at 256 KiB/s one 25 MiB quarter needs 100 seconds, so no range can finish and be split
// anew before the view is read.
TEST(HTTPDownload, FourConnectionsSplitTheLargestRemainingRange) {
  TestServer srv;
  FileOptions slow;
  slow.bytesPerSecond = 256 * 1024;
  const int64_t size = 100 << 20;
  srv.SetGenerated("/big", size, slow);
  std::string dir = TempDir("split");
  // A signed link: every range request must carry its query exactly as given.
  const std::string query = "?sig=a%3Db%2Fc&x=1";
  DownloadHarness h(HTTPRecord(srv.URL("/big" + query), dir, "big.bin", 4), settingsWith(4));
  h.Start();
  ASSERT_TRUE(h.WaitFor({StatusDownloading}, std::chrono::seconds(10)));
  // std::get throws std::bad_variant_access if SegmentView returns another alternative than the
  // vector, which fails the test instead of reading a wrong view.
  auto view = std::get<std::vector<SegView>>(h.Downloader().SegmentView());
  ASSERT_EQ(view.size(), 4u);
  const int64_t q = size / 4;
  int64_t expectStart[] = {0, q, 2 * q, 3 * q};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(view[i].Start, expectStart[i]) << i;
    // End is inclusive. With q = 26,214,400 the first range is 0 to 26,214,399, the second starts
    // at 26,214,400, and the last ends at 104,857,599, one below the size.
    EXPECT_EQ(view[i].End, i == 3 ? size - 1 : expectStart[i + 1] - 1) << i;
  }
  // The downloading status can be reached before the later connections have sent their requests.
  // Without this wait the last request might still be the opening one, and the check on its Range
  // header would fail.
  ASSERT_TRUE(testsrv::waitFor([&] { return srv.Requests("/big") >= 4; }, std::chrono::seconds(10)));
  const testsrv::Request last = srv.LastRequest("/big");
  EXPECT_EQ(last.target, "/big" + query);
  EXPECT_NE(last.Header("Range"), "bytes=0-") << "a connection's own range request";
  h.Pause();
  EXPECT_EQ(h.Snapshot().Status, StatusPaused);
  std::filesystem::remove_all(dir);
}

// With half the attempts liable to be dropped and no way to continue one, failures add up until an
// attempt gets through whole. That is why 30 retries are allowed here, and why 8 connections are
// asked for although one must be used.
TEST(HTTPDownload, ServerWithoutRangesUsesOneConnectionAndRestartsFromZero) {
  TestServer srv({.seed = 7});
  FileOptions noRanges;
  noRanges.acceptRanges = false;
  noRanges.dropProbability = 0.5;
  const int64_t size = 3 << 20;
  srv.SetGenerated("/plain", size, noRanges);
  std::string dir = TempDir("noranges");
  DownloadHarness h(HTTPRecord(srv.URL("/plain"), dir, "plain.bin", 8), settingsWith(8, 30));
  h.Start();
  // Completed is accepted too, because 3 MiB without a throttle may be finished before the wait
  // ever sees the downloading state. For the same reason the view below may hold no range at all,
  // so the check is "at most one".
  ASSERT_TRUE(h.WaitFor({StatusDownloading, StatusCompleted}, std::chrono::seconds(10)));
  EXPECT_LE(std::get<std::vector<SegView>>(h.Downloader().SegmentView()).size(), 1u);
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  EXPECT_FALSE(h.Snapshot().Resumable);
  EXPECT_EQ(ReadFile(target(dir, "plain.bin")), TestServer::PatternBytes(0, size));
  std::filesystem::remove_all(dir);
}

// The size is withheld in two ways: one answer leaves the total unknown, the other has no
// Content-Length and no range support. In both cases the size in the record can come only from
// counting the body, and the download must not be marked resumable.
TEST(HTTPDownload, UnknownLengthsEndAtTheEndOfTheBody) {
  TestServer srv;
  FileOptions star, noLength;
  star.unknownTotal = true;
  noLength.noContentLength = true;
  noLength.acceptRanges = false;
  const int64_t size = 300'000;
  srv.SetGenerated("/star", size, star);
  srv.SetGenerated("/stream", size, noLength);
  for (const char* path : {"/star", "/stream"}) {
    std::string dir = TempDir("unknown");
    DownloadHarness h(HTTPRecord(srv.URL(path), dir, "out.bin", 4), settingsWith(4));
    h.Start();
    ASSERT_EQ(h.WaitEnd(), StatusCompleted) << path << ": " << h.Snapshot().Error;
    Record r = h.Snapshot();
    EXPECT_FALSE(r.Resumable) << path;
    EXPECT_EQ(r.Size, size) << path;
    EXPECT_EQ(ReadFile(target(dir, "out.bin")), TestServer::PatternBytes(0, size)) << path;
    std::filesystem::remove_all(dir);
  }
}

// An empty resource has no byte 0, so a range request for it cannot be satisfied. The handler
// gives 416 with a total of 0 to whatever it is asked, so the download has to complete from that
// answer alone, without a successful response or a body.
TEST(HTTPDownload, UnsatisfiableFirstRangeGivesAnEmptyFile) {
  TestServer srv;
  srv.SetHandler("/empty", [](const testsrv::Request&) {
    testsrv::Reply r;
    r.status = 416;
    r.headers = {{"Content-Range", "bytes */0"}};
    return r;
  });
  std::string dir = TempDir("416");
  DownloadHarness h(HTTPRecord(srv.URL("/empty"), dir, "empty.bin", 4), settingsWith(4));
  h.Start();
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  EXPECT_EQ(h.Snapshot().Size, 0);
  EXPECT_EQ(ReadFile(target(dir, "empty.bin")), "");
  std::filesystem::remove_all(dir);
}

// The pattern depends on the position in the file, so the final comparison catches a range that
// was continued at the wrong offset after a drop, as well as missing bytes. Drops are expected in
// number here, hence the 50 retries.
TEST(HTTPDownload, DroppedConnectionsStillGiveAnIdenticalFile) {
  TestServer srv({.seed = 42});
  FileOptions flaky;
  flaky.dropProbability = 0.3;
  const int64_t size = 24 << 20;
  srv.SetGenerated("/flaky", size, flaky);
  std::string dir = TempDir("flaky");
  DownloadHarness h(HTTPRecord(srv.URL("/flaky"), dir, "flaky.bin", 8), settingsWith(8, 50));
  h.Start();
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  EXPECT_EQ(ReadFile(target(dir, "flaky.bin")), TestServer::PatternBytes(0, size));
  std::filesystem::remove_all(dir);
}

// Follows the limit down and up again: a 503 on one connection takes it from 4 to 3, and a quiet
// period takes it back to 4. The pause in between lets the refusal meet a run that already has
// several saved ranges to open.
TEST(HTTPDownload, RefusedConnectionLowersTheLimitWhichGrowsBackLater) {
  TestServer srv;
  FileOptions slow;
  slow.bytesPerSecond = 512 * 1024;
  const int64_t size = 16 << 20;
  srv.SetGenerated("/limited", size, slow);
  std::string dir = TempDir("503");
  // No retries allowed: were the refusal counted as a failure, the download would end.
  DownloadHarness h(HTTPRecord(srv.URL("/limited"), dir, "limited.bin", 4), settingsWith(4, 0));
  h.Start();
  ASSERT_TRUE(h.WaitFor({StatusDownloading}, std::chrono::seconds(10)));
  h.Pause();
  slow.failStatus = 503;
  slow.failCount = 1;  // the first of the four resumed connections is refused
  // The options change while the download is paused, so the single refusal is left for the resumed
  // run and no earlier connection can use it up.
  srv.SetOptions("/limited", slow);
  h.Start();
  ASSERT_TRUE(h.WaitFor({StatusDownloading}, std::chrono::seconds(10)));
  // The result of the wait is not used. If it times out, the comparison that follows fails and
  // prints the limit actually reached, which says more than a bare "false". The other waits on the
  // limit work the same way.
  testsrv::waitFor([&] { return h.Downloader().ConnectionLimit() == 3; }, std::chrono::seconds(10));
  EXPECT_EQ(h.Downloader().ConnectionLimit(), 3);
  EXPECT_EQ(h.Snapshot().Error, "");

  // Moves the harness's clock past the 20 second threshold instead of sleeping through it; 21
  // leaves a second to spare.
  h.Advance(std::chrono::seconds(21));
  testsrv::waitFor([&] { return h.Downloader().ConnectionLimit() == 4; }, std::chrono::seconds(10));
  EXPECT_EQ(h.Downloader().ConnectionLimit(), 4) << "one step back up after 20 s without errors";
  // Lifts the throttle for the remaining bytes, since the limit has been checked and what is left
  // to prove is that the file comes out whole.
  slow.bytesPerSecond = 0;
  srv.SetOptions("/limited", slow);
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  EXPECT_EQ(ReadFile(target(dir, "limited.bin")), TestServer::PatternBytes(0, size));
  std::filesystem::remove_all(dir);
}

// More connections asked for during a run: the first step comes at once, the next one 20 s later.
TEST(HTTPDownload, RaisedConnectionLimitTakesItsFirstStepAtOnce) {
  // Going from 2 to 4 connections must pass through 3. The file is throttled so that the run is
  // still going when the second step is due; a finished download would have no limit left to
  // raise.
  TestServer srv;
  const int64_t size = 16 << 20;
  srv.SetGenerated("/raise", size, {.bytesPerSecond = 2 << 20});
  std::string dir = TempDir("raise");
  DownloadHarness h(HTTPRecord(srv.URL("/raise"), dir, "raise.bin", 2), settingsWith(2));
  h.Start();
  ASSERT_TRUE(h.WaitFor({StatusDownloading}, std::chrono::seconds(10)));
  EXPECT_EQ(h.Downloader().ConnectionLimit(), 2);
  h.SetConnections(4);
  testsrv::waitFor([&] { return h.Downloader().ConnectionLimit() == 3; }, std::chrono::seconds(10));
  EXPECT_EQ(h.Downloader().ConnectionLimit(), 3);
  // A check straight after the previous one would pass even if the next step came a moment later.
  // The real delay gives a step that comes too early time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(h.Downloader().ConnectionLimit(), 3) << "one step per 20 s";
  h.Advance(std::chrono::seconds(21));
  testsrv::waitFor([&] { return h.Downloader().ConnectionLimit() == 4; }, std::chrono::seconds(10));
  EXPECT_EQ(h.Downloader().ConnectionLimit(), 4);
  h.Pause();
  std::filesystem::remove_all(dir);
}

// Fewer connections asked for during a run: the limit drops at once and connections retire as
// they finish their ranges; the file still comes out whole.
TEST(HTTPDownload, LoweredConnectionLimitRetiresConnections) {
  TestServer srv;
  const int64_t size = 24 << 20;
  srv.SetGenerated("/lower", size, {.bytesPerSecond = 2 << 20});
  std::string dir = TempDir("lower");
  DownloadHarness h(HTTPRecord(srv.URL("/lower"), dir, "lower.bin", 4), settingsWith(4));
  h.Start();
  ASSERT_TRUE(h.WaitFor({StatusDownloading}, std::chrono::seconds(10)));
  // Lowering the limit proves something about retiring connections only if several are running, so
  // the test first waits for four of them.
  testsrv::waitFor([&] { return h.Downloader().ActiveConnections() >= 4; }, std::chrono::seconds(10));
  h.SetConnections(1);
  testsrv::waitFor([&] { return h.Downloader().ConnectionLimit() == 1; }, std::chrono::seconds(10));
  EXPECT_EQ(h.Downloader().ConnectionLimit(), 1);
  // Raises the rate from 2 to 16 MiB/s so that the rest of the 24 MiB arrives quickly even though
  // the limit is now a single connection.
  srv.SetOptions("/lower", {.bytesPerSecond = 16 << 20});
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  EXPECT_EQ(ReadFile(target(dir, "lower.bin")), TestServer::PatternBytes(0, size));
  std::filesystem::remove_all(dir);
}

// The size the link had when it was added differs from what the server now sends.
TEST(HTTPDownload, ADifferentSizeOnTheFirstAnswerIsNoted) {
  TestServer srv;
  srv.SetGenerated("/grown", 5000);
  std::string dir = TempDir("grown");
  Record rec = HTTPRecord(srv.URL("/grown"), dir, "grown.bin", 2);
  // The record expects 4000 bytes but has no saved ranges, so there is nothing that a new version
  // could be joined to. The download therefore takes the server's 5000, sets SizeChanged and
  // completes, where a resumed download with a different size ends in CHANGED.
  rec.Size = 4000;
  DownloadHarness h(rec, settingsWith(2));
  h.Start();
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  EXPECT_TRUE(h.Snapshot().SizeChanged);
  EXPECT_EQ(h.Snapshot().Size, 5000);
  std::filesystem::remove_all(dir);
}

TEST(HTTPDownload, PauseAndResumeFetchesOnlyWhatIsMissing) {
  TestServer srv;
  FileOptions slow;
  slow.bytesPerSecond = 4 << 20;
  const int64_t size = 32 << 20;
  srv.SetGenerated("/resume", size, slow);
  std::string dir = TempDir("resume");
  DownloadHarness h(HTTPRecord(srv.URL("/resume"), dir, "resume.bin", 4), settingsWith(4));
  h.Start();
  // Paused once 20 MiB have arrived, however long a busy machine takes to get there.
  ASSERT_TRUE(testsrv::waitFor([&] { return h.Downloader().Received().first >= (20 << 20); }, std::chrono::seconds(60)));
  h.Pause();
  Record paused = h.Snapshot();
  ASSERT_EQ(paused.Status, StatusPaused);
  ASSERT_TRUE(paused.Segments.has_value());
  // The bound is 1 MiB below the 20 MiB waited for, which leaves room between the bytes counted as
  // received and those the paused record claims.
  EXPECT_GE(paused.Downloaded, 19 << 20);
  EXPECT_TRUE(std::filesystem::exists(target(dir, "resume.bin") + ".fenwix"));

  // The server's counter runs on across both runs, so the cost of the resumed run is the
  // difference from this value. It has to be read after the pause and before the next start.
  int64_t sentBefore = srv.BodyBytesSent("/resume");
  slow.bytesPerSecond = 0;
  srv.SetOptions("/resume", slow);
  h.Start();
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  EXPECT_EQ(ReadFile(target(dir, "resume.bin")), TestServer::PatternBytes(0, size));
  // A range split while its request is in flight leaves the rest of that answer unread, and the
  // server counts what went into the socket buffers (megabytes on loopback, for each split) as
  // sent: so the bound is half the saved bytes above what was missing. Fetching the finished
  // ranges again would add all 19 MiB or more of them.
  int64_t sentAfter = srv.BodyBytesSent("/resume") - sentBefore;
  // For example, with 20 MiB saved 12 MiB are missing and the bound is 32 - 10 = 22 MiB. Fetching
  // everything again would send 32 MiB and fail the check.
  EXPECT_LE(sentAfter, size - paused.Downloaded / 2) << "finished ranges were fetched again";
  std::filesystem::remove_all(dir);
}

// Builds by hand the state of a download that was stopped after its last byte but before its
// ending: a full temporary file and a record whose ranges are complete. Starting it must go
// straight to the ending.
TEST(HTTPDownload, ResumeWithEveryRangeCompleteFinishesWithoutARequest) {
  TestServer srv;
  srv.SetGenerated("/done", 1000);
  std::string dir = TempDir("complete");
  Record rec = HTTPRecord(srv.URL("/done"), dir, "done.bin", 2);
  rec.Size = 1000;
  rec.Resumable = true;
  // The fields are start, inclusive end and bytes written. The first range covers 499 - 0 + 1 =
  // 500 bytes and has 500 written, so it is complete, and so is the second.
  rec.Segments = std::vector<SegState>{{0, 499, 500}, {500, 999, 500}};
  {
    // The inner block closes the stream, and so flushes the 1000 bytes to the file, before the
    // downloader opens it.
    std::ofstream out(target(dir, "done.bin") + ".fenwix", std::ios::binary);
    out << TestServer::PatternBytes(0, 1000);
  }
  DownloadHarness h(rec, settingsWith(2));
  h.Start();
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  EXPECT_EQ(srv.TotalRequests(), 0);
  EXPECT_EQ(ReadFile(target(dir, "done.bin")), TestServer::PatternBytes(0, 1000));
  std::filesystem::remove_all(dir);
}

// Ten retries are allowed on purpose: a changed file is not a passing failure, so the download has
// to end without spending them. The size grows from 8 to 9 MiB between the runs, and the partial
// file must survive the error.
TEST(HTTPDownload, ChangedFileOnTheServerFailsAtOnce) {
  TestServer srv;
  FileOptions slow;
  slow.bytesPerSecond = 1 << 20;
  srv.SetGenerated("/moving", 8 << 20, slow);
  std::string dir = TempDir("changed");
  DownloadHarness h(HTTPRecord(srv.URL("/moving"), dir, "moving.bin", 2), settingsWith(2, 10));
  h.Start();
  ASSERT_TRUE(h.WaitFor({StatusDownloading}, std::chrono::seconds(10)));
  h.Pause();
  srv.SetGenerated("/moving", 9 << 20);
  h.Start();
  ASSERT_EQ(h.WaitEnd(std::chrono::seconds(20)), StatusError);
  EXPECT_EQ(h.Snapshot().Error, "CHANGED");
  EXPECT_TRUE(std::filesystem::exists(target(dir, "moving.bin") + ".fenwix"));
  std::filesystem::remove_all(dir);
}

TEST(HTTPDownload, ChecksumDecidesBetweenCompletedAndAFailureThatKeepsTheFile) {
  TestServer srv;
  srv.SetGenerated("/sum", 3 << 20);
  std::string dir = TempDir("checksum");
  Record good = HTTPRecord(srv.URL("/sum"), dir, "good.bin", 4);
  // The expected value is computed from the same pattern the server generates, so a match depends
  // on the download alone and not on a stored constant.
  good.Checksum = "sha-256=" + sha256Hex(TestServer::PatternBytes(0, 3 << 20));
  DownloadHarness ok(good, settingsWith(4));
  ok.Start();
  ASSERT_EQ(ok.WaitEnd(), StatusCompleted) << ok.Snapshot().Error;

  Record bad = HTTPRecord(srv.URL("/sum"), dir, "bad.bin", 4);
  // A well-formed MD5, 32 hex digits, that does not match the content. The failure thus comes from
  // the comparison, which the message quoting this value confirms.
  bad.Checksum = "md5=00112233445566778899aabbccddeeff";
  DownloadHarness fails(bad, settingsWith(4));
  fails.Start();
  ASSERT_EQ(fails.WaitEnd(), StatusError);
  EXPECT_NE(fails.Snapshot().Error.find("md5 checksum mismatch: expected 00112233445566778899aabbccddeeff"), std::string::npos)
      << fails.Snapshot().Error;
  // The transfer itself succeeded, so the file has been moved to its final name, yet the record
  // must not look completed: the status is an error and the completion time stays 0.
  EXPECT_EQ(fails.Snapshot().CompletedAt, 0);
  EXPECT_EQ(ReadFile(target(dir, "bad.bin")), TestServer::PatternBytes(0, 3 << 20)) << "the file stays under its name";
  EXPECT_FALSE(std::filesystem::exists(target(dir, "bad.bin") + ".fenwix"));
  std::filesystem::remove_all(dir);
}

// A body that starts at byte 0 cannot be stored at the offset of a mid-file range. The download
// has to notice this when it asks for a later range, drop the split and start over, which the
// restart counter makes visible.
TEST(HTTPDownload, ServerIgnoringRangesRestartsFromZeroOnOneConnection) {
  TestServer srv;
  const int64_t size = 6 << 20;
  std::string body = TestServer::PatternBytes(0, size);
  // Claims ranges, then always sends the whole file.
  srv.SetHandler("/liar", [&body](const testsrv::Request&) {
    testsrv::Reply r;
    r.headers = {{"Accept-Ranges", "bytes"}};
    r.body = body;
    return r;
  });
  std::string dir = TempDir("norange");
  DownloadHarness h(HTTPRecord(srv.URL("/liar"), dir, "liar.bin", 4), settingsWith(4));
  h.Start();
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  EXPECT_GE(h.Restarts(), 1);
  EXPECT_EQ(ReadFile(target(dir, "liar.bin")), body);
  std::filesystem::remove_all(dir);
}

// The memory of a server that ignores mid-file ranges lives in the record: a paused download
// taken up by a new downloader (the program was restarted) does not split and restart again.
TEST(HTTPDownload, ServerIgnoringMidFileRangesIsRememberedAcrossRestarts) {
  TestServer srv;
  const int64_t size = 12 << 20;
  srv.SetGenerated("/half-liar", size, {.rangesFromZeroOnly = true, .bytesPerSecond = 4 << 20});
  std::string dir = TempDir("norange-kept");
  Record paused;
  {
    // The harness lives in this inner block, so the first downloader is gone before the second one
    // starts. Only the copied record and the temporary file carry over, as after a real restart.
    DownloadHarness h(HTTPRecord(srv.URL("/half-liar"), dir, "half.bin", 4), settingsWith(4));
    h.Start();
    ASSERT_TRUE(h.WaitFor({StatusDownloading}, std::chrono::seconds(10)));
    while (h.Restarts() == 0 && h.Snapshot().Status != StatusCompleted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Exactly one restart: the first mid-file range reveals the server's behaviour, and from then
    // on the run must not split again.
    ASSERT_EQ(h.Restarts(), 1);
    ASSERT_TRUE(h.WaitFor({StatusDownloading}, std::chrono::seconds(10)));
    h.Pause();
    paused = h.Snapshot();
  }
  ASSERT_EQ(paused.Status, StatusPaused);
  EXPECT_TRUE(paused.RangesIgnored);
  // Passing the record through its stored form shows that the flag is written and read back.
  // Handing over the copy in memory would hide a field missing from either side.
  auto reread = UnmarshalRecords(MarshalRecords(std::vector<Record>{paused}));
  ASSERT_TRUE(reread.Ok());
  ASSERT_TRUE(reread.Value.at(0).RangesIgnored);

  srv.SetOptions("/half-liar", {.rangesFromZeroOnly = true});
  DownloadHarness again(reread.Value.at(0), settingsWith(4));
  again.Start();
  ASSERT_EQ(again.WaitEnd(), StatusCompleted) << again.Snapshot().Error;
  // The server still ignores mid-file ranges in the second run, so a restart count of 0 means that
  // the new downloader relied on the flag and did not try a split first.
  EXPECT_EQ(again.Restarts(), 0);
  EXPECT_EQ(ReadFile(target(dir, "half.bin")), TestServer::PatternBytes(0, size));
  std::filesystem::remove_all(dir);
}

// A resumed download goes to the saved final address first. When that answers 404 the redirect may
// have gone stale, so one retry asks the original link again; here it leads to the same dead
// address and the download fails.
TEST(HTTPDownload, NotFoundAfterARedirectRetriesFromTheLinkThenFails) {
  TestServer srv;
  FileOptions slow;
  slow.bytesPerSecond = 1 << 20;
  srv.SetGenerated("/real", 8 << 20, slow);
  srv.SetRedirect("/link", "/real");
  std::string dir = TempDir("404");
  DownloadHarness h(HTTPRecord(srv.URL("/link"), dir, "real.bin", 1), settingsWith(1));
  h.Start();
  ASSERT_TRUE(h.WaitFor({StatusDownloading}, std::chrono::seconds(10)));
  EXPECT_EQ(h.Snapshot().FinalURL, srv.URL("/real"));
  h.Pause();
  srv.SetStatus("/real", 404, "gone");
  int64_t linkBefore = srv.Requests("/link");
  h.Start();
  ASSERT_EQ(h.WaitEnd(std::chrono::seconds(20)), StatusError);
  EXPECT_EQ(h.Snapshot().Error, "HTTP 404");
  // Three retries would allow four attempts in the second run, but a 404 ends it after three. The
  // count also includes the one request of the first run, because the single connection asked for
  // the whole file once.
  EXPECT_EQ(srv.Requests("/real"), 1 + 3);  // the first run, then three failed attempts
  EXPECT_EQ(srv.Requests("/link") - linkBefore, 1);  // the first retry goes back to the link
  std::filesystem::remove_all(dir);
}

TEST(HTTPDownload, GuessedNameAnsweringAWebPageWritesNoFile) {
  TestServer srv;
  // The type is written in mixed case and with a charset, so the check has to ignore case and
  // parameters to recognise a web page.
  srv.SetFile("/page", "<html></html>", {.contentType = "Text/HTML; charset=utf-8"});
  std::string dir = TempDir("notfile");
  Record rec = HTTPRecord(srv.URL("/page"), dir, "page", 2);
  rec.GuessedName = true;
  DownloadHarness h(rec, settingsWith(2));
  h.Start();
  ASSERT_EQ(h.WaitEnd(), StatusError);
  EXPECT_EQ(h.Snapshot().Error, "NOTFILE");
  // The folder must be quite empty: the answer is judged by its headers before even a temporary
  // file is created, or that file is removed again.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

TEST(HTTPDownload, DuplicateActionOverwritesOrPicksANewName) {
  TestServer srv;
  srv.SetFile("/new", "new content");
  for (std::string action : {"overwrite", "rename"}) {
    std::string dir = TempDir("dup");
    {
      std::ofstream(target(dir, "a.txt")) << "old";
    }
    Settings s = settingsWith(1);
    // The action goes through the text conversion, so the test covers the words used in the
    // settings as well as the behaviour they select.
    s.DuplicateAction = OnDuplicateFromText(action);
    DownloadHarness h(HTTPRecord(srv.URL("/new"), dir, "a.txt", 1), s);
    h.Start();
    ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
    if (action == "overwrite") {
      EXPECT_EQ(h.Snapshot().Filename, "a.txt");
      EXPECT_EQ(ReadFile(target(dir, "a.txt")), "new content");
    } else {
      // The number goes before the extension, giving "a (1).txt". The record must carry the new
      // name, as it is how the finished file is found, and the old file must be untouched.
      EXPECT_EQ(h.Snapshot().Filename, "a (1).txt");
      EXPECT_EQ(ReadFile(target(dir, "a.txt")), "old");
      EXPECT_EQ(ReadFile(target(dir, "a (1).txt")), "new content");
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// Runs the child downloader; returns its pid.
// The bytes the file holds at [offset, offset + n) now; shorter when the file ends before.
std::string fileBytes(const std::string& path, int64_t offset, int64_t n) {
  // The buffer has the full length asked for and is cut at the end to what was read. A file that
  // cannot be opened, a failed read and an offset past the end all give an empty string.
  std::string out(static_cast<size_t>(n), '\0');
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  // pread takes an absolute offset, so no seek is needed. It returns -1 on an error, which the
  // resize below turns into length 0 instead of a huge unsigned number.
  ssize_t got = pread(fd, out.data(), out.size(), offset);
  close(fd);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

// Connections gather their bytes before they are written: whatever progress is saved while they
// run must name only bytes that are in the file at that moment.
TEST(HTTPDownload, SavedProgressClaimsOnlyBytesAlreadyInTheFile) {
  TestServer srv;
  FileOptions slow;
  slow.bytesPerSecond = 1 << 20;
  const int64_t size = 8 << 20;
  srv.SetGenerated("/claims", size, slow);
  std::string dir = TempDir("claims");
  const std::string temp = target(dir, "claims.bin") + ".fenwix";
  // Declared before the harness, so they outlive its tick thread whatever ends the test.
  std::atomic<int> checked{0};
  // The callback runs on the harness's tick thread while the test body waits on its own, and the
  // string is shared between them, so both sides take this lock.
  std::mutex faultMu;
  std::string fault;
  DownloadHarness h(HTTPRecord(srv.URL("/claims"), dir, "claims.bin", 4), settingsWith(4));
  h.SetOnTick([&](const Record& r) {
    h.Advance(std::chrono::seconds(3));  // progress is saved on every tick
    if (r.Status != StatusDownloading || !r.Segments) return;
    for (const SegState& seg : *r.Segments) {
      // A range that claims nothing has nothing to compare, and its empty read would look like a
      // missing file to the fallback below.
      if (seg.Written == 0) continue;
      // A tick that runs late can find the download finished and its file renamed since the
      // snapshot was taken: the claim then holds for the finished file.
      std::string held = fileBytes(temp, seg.Start, seg.Written);
      // An empty result means the temporary name is gone or too short. Trying that name first
      // matters while the download runs, because the final name does not exist yet.
      if (held.empty()) held = fileBytes(target(dir, "claims.bin"), seg.Start, seg.Written);
      if (held != TestServer::PatternBytes(seg.Start, seg.Written)) {
        // A mismatch is written down here and asserted later in the test body, so the tick thread
        // goes on ticking and the download can end normally.
        std::lock_guard lock(faultMu);
        fault = "range at " + std::to_string(seg.Start) + " claims " + std::to_string(seg.Written) +
                " bytes the file does not hold";
      }
    }
    ++checked;
  });
  h.Start();
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  // Removes the callback before its results are examined.
  h.SetOnTick(nullptr);
  // Guards against an empty success: if no tick had seen a running download with saved ranges, the
  // fault text would be empty without anything having been compared.
  EXPECT_GE(checked.load(), 3);
  std::lock_guard lock(faultMu);
  EXPECT_EQ(fault, "");
  EXPECT_EQ(ReadFile(target(dir, "claims.bin")), TestServer::PatternBytes(0, size));
  std::filesystem::remove_all(dir);
}

// A run saves its progress 3 s after it starts and every 3 s after that, as both downloaders do;
// not at its first tick, when nothing has been received yet.
TEST(HTTPDownload, ProgressIsFirstSavedThreeSecondsIntoARun) {
  TestServer srv;
  FileOptions slow;
  // At 256 KiB/s the 8 MiB take 32 seconds on the one connection, so the run cannot end, and save
  // for that reason, during the half second in which nothing may be saved.
  slow.bytesPerSecond = 256 << 10;
  srv.SetGenerated("/cadence", 8 << 20, slow);
  std::string dir = TempDir("cadence");
  DownloadHarness h(HTTPRecord(srv.URL("/cadence"), dir, "cadence.bin", 1), settingsWith(1));
  h.Start();
  ASSERT_TRUE(testsrv::waitFor([&] { return h.Downloader().Received().first > 0; }, std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few ticks
  EXPECT_FALSE(h.Snapshot().Segments.has_value()) << "saved before the run was 3 s old";
  h.Advance(std::chrono::seconds(3));
  // Saving happens on a later tick, not inside the call that moves the clock, so the result has to
  // be waited for. An empty list of ranges would not count as saved progress.
  EXPECT_TRUE(testsrv::waitFor([&] {
    std::optional<std::vector<SegState>> saved = h.Snapshot().Segments;
    return saved && !saved->empty();
  }, std::chrono::seconds(10)));
  h.Pause();
  std::filesystem::remove_all(dir);
}

// A pause writes what the connections gathered and saves it: nothing received is thrown away.
TEST(HTTPDownload, PauseKeepsTheBytesOfPartlyFilledBlocks) {
  TestServer srv;
  FileOptions slow;
  // Four seconds at 64 KiB/s make a block of 256 KiB. Pausing soon after the first 64 KiB
  // therefore catches a block that is about a quarter full, which no ordinary block write has put
  // in the file yet.
  slow.bytesPerSecond = 64 << 10;  // a block fills in four seconds
  const int64_t size = 4 << 20;
  srv.SetGenerated("/partial", size, slow);
  std::string dir = TempDir("partial");
  DownloadHarness h(HTTPRecord(srv.URL("/partial"), dir, "partial.bin", 1), settingsWith(1));
  h.Start();
  ASSERT_TRUE(testsrv::waitFor([&] { return h.Downloader().Received().first >= (64 << 10); }, std::chrono::seconds(60)));
  h.Pause();
  Record paused = h.Snapshot();
  ASSERT_EQ(paused.Status, StatusPaused);
  ASSERT_TRUE(paused.Segments.has_value());
  EXPECT_GE(paused.Downloaded, 64 << 10) << "received bytes were dropped at the pause";
  // The count alone could be right while the bytes were still in memory, so the claimed ranges are
  // also read back from the temporary file.
  for (const SegState& seg : *paused.Segments) {
    EXPECT_EQ(fileBytes(target(dir, "partial.bin") + ".fenwix", seg.Start, seg.Written),
              TestServer::PatternBytes(seg.Start, seg.Written));
  }
  slow.bytesPerSecond = 0;
  srv.SetOptions("/partial", slow);
  h.Start();
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  EXPECT_EQ(ReadFile(target(dir, "partial.bin")), TestServer::PatternBytes(0, size));
  std::filesystem::remove_all(dir);
}

// Starts a separate process because the test has to kill a whole downloader at once, which a
// thread does not allow. It returns without waiting, so the caller must collect the child with
// waitpid. A failed fork comes back as -1.
pid_t spawnChild(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the argument list by this null pointer. The first argument doubles as
    // the path of the program to run.
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream flushing that the
    // child inherited from the test process, and 127 tells the parent that the run did not
    // succeed.
    _exit(127);
  }
  return pid;
}

// Up to eight runs are killed and a last one is left alone. The runs share the folder and the
// state file, so each continues from what the one before managed to save, and the final comparison
// shows whether a kill left a false claim behind.
TEST(HTTPDownload, SurvivesKillsAtRandomMoments) {
  TestServer srv;
  FileOptions slow;
  slow.bytesPerSecond = 1 << 20;
  const int64_t size = 48 << 20;
  srv.SetGenerated("/crash", size, slow);
  std::string dir = TempDir("crash");
  std::string state = dir + "/state.json";
  std::vector<std::string> args = {CRASH_CHILD_PATH, srv.URL("/crash"), dir, "crash.bin", state, "4"};
  // A fixed seed gives the same series of delays on each run of the test. Where in the download
  // the kills land still depends on the machine.
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> killAfterMs(500, 4000);
  for (int round = 0; round < 8; ++round) {
    pid_t pid = spawnChild(args);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(rng)));
    // SIGKILL cannot be caught, so the child has no chance to write gathered blocks or save its
    // progress on the way out.
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting collects the dead child and also makes sure it is gone before the next one opens the
    // same files.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) break;  // it finished before the kill
  }
  // This run has no time limit and must exit with 0, also when an earlier round had already
  // finished the file and broke out of the loop.
  pid_t pid = spawnChild(args);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the last run did not complete";
  EXPECT_EQ(ReadFile(target(dir, "crash.bin")), TestServer::PatternBytes(0, size));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// A 4 MiB tmpfs, when this process may mount one.
class SmallDisk {
 public:
  // Mounting needs privileges that a test run may lack. A failed mount leaves an ordinary folder
  // and Mounted() false, and the test must check that before it relies on the 4 MiB limit.
  SmallDisk() : dir_(TempDir("disk")) {
    mounted_ = std::system(("mount -t tmpfs -o size=4m tmpfs " + dir_ + " 2>/dev/null").c_str()) == 0;
  }
  ~SmallDisk() {
    // The unmount has to come before the folder is removed, because a mount point cannot be
    // deleted. It fails while files on it are open, so a downloader using the disk must be
    // destroyed first.
    if (mounted_) std::system(("umount " + dir_).c_str());
    std::filesystem::remove_all(dir_);
  }
  bool Mounted() const { return mounted_; }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Writes past this process's file size limit fail with EFBIG while it is in force.
class FileSizeLimit {
 public:
  // The limit applies to the whole process, the test server's threads included, so the object
  // should live just as long as the download under test.
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process when a write crosses the limit. Ignoring it makes the
    // write return EFBIG instead, and this has to be in place before the limit is lowered.
    old_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    // Lowers the soft limit and leaves the hard one alone, because an unprivileged process may
    // raise its soft limit again only up to the hard one.
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    // Undoes the constructor in reverse order: the signal gets its old handling back only once the
    // low limit is gone.
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_;
};

TEST(HTTPDownload, AFailedWriteFailsTheDownloadWithTheSystemsMessage) {
  TestServer srv;
  FileOptions unknownLength;  // no size to reserve up front: the limit is met by a write
  unknownLength.noContentLength = true;
  unknownLength.acceptRanges = false;
  srv.SetGenerated("/stream", 4 << 20, unknownLength);
  std::string dir = TempDir("write-fails");
  const std::string temp = target(dir, "big.bin") + ".fenwix";
  Record r;
  {
    // The limit is 1,049,576 bytes. Four blocks of 256 KiB fill 1,048,576 of them, so the fifth
    // has room for 1000 bytes. The limit is declared before the harness, so it outlasts the
    // downloader, and it is lifted before the checks below.
    FileSizeLimit limit((1 << 20) + 1000);  // the fifth block crosses it
    DownloadHarness h(HTTPRecord(srv.URL("/stream"), dir, "big.bin", 1), settingsWith(1));
    h.Start();
    ASSERT_EQ(h.WaitEnd(), StatusError);
    r = h.Snapshot();
  }
  EXPECT_EQ(r.Error, "write " + temp + ": File too large");
  ASSERT_TRUE(r.Segments.has_value());
  for (const SegState& s : *r.Segments) {
    // The last block may have been written in part, up to the limit. The record may claim those
    // bytes or leave them out, but nothing beyond the limit.
    EXPECT_LE(s.Start + s.Written, (1 << 20) + 1000);
    EXPECT_EQ(fileBytes(temp, s.Start, s.Written), TestServer::PatternBytes(s.Start, s.Written));
  }
  std::filesystem::remove_all(dir);
}

// Meets the full disk in two places. With a known size the 8 MiB are reserved up front and the 4
// MiB disk refuses at once; without one, the disk fills up as blocks are written. Both must end in
// the same error code.
TEST(HTTPDownload, FullDiskFailsWithENOSPCAndKeepsWhatWasWritten) {
  TestServer srv;
  FileOptions unknownLength;
  unknownLength.noContentLength = true;
  unknownLength.acceptRanges = false;
  srv.SetGenerated("/known", 8 << 20);
  srv.SetGenerated("/stream", 8 << 20, unknownLength);
  for (const char* path : {"/known", "/stream"}) {
    SmallDisk disk;
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    // Declared after the disk, so it is destroyed first and its files are closed when the disk is
    // unmounted.
    DownloadHarness h(HTTPRecord(srv.URL(path), disk.Dir(), "big.bin", 2), settingsWith(2));
    h.Start();
    ASSERT_EQ(h.WaitEnd(), StatusError) << path;
    Record r = h.Snapshot();
    EXPECT_EQ(r.Error, "ENOSPC") << path;
    std::string temp = target(disk.Dir(), "big.bin") + ".fenwix";
    ASSERT_TRUE(std::filesystem::exists(temp)) << path;
    // What the record claims is in the file, byte for byte.
    std::string onDisk = ReadFile(temp);
    // A download that failed while reserving space may have saved no ranges; value_or then gives
    // an empty list and the loop has nothing to check.
    for (const SegState& s : r.Segments.value_or(std::vector<SegState>{})) {
      // Checked before the comparison because substr throws when the start lies past the end and
      // quietly shortens a range that runs over it.
      ASSERT_LE(s.Start + s.Written, static_cast<int64_t>(onDisk.size())) << path;
      EXPECT_EQ(onDisk.substr(s.Start, s.Written), TestServer::PatternBytes(s.Start, s.Written)) << path;
    }
  }
}

}  // namespace
}  // namespace engine
