// fenwix-get as a user runs it: a real process against the loopback test server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "cli/options.h"
#include "engine/record.h"
#include <cstdlib>
#include "cli/progress_bar.h"
#include "tests/support/cert_factory.h"
#include "tests/support/proxy_server.h"
#include "tests/support/download_harness.h"
#include "tests/support/test_server.h"

namespace {

using testsrv::FileOptions;
using testsrv::ReadFile;
using testsrv::TempDir;
using testsrv::TestServer;

// exitCode keeps -1 when the pipe cannot be made. For a process that ran it is the program's own
// exit code, or 128 plus the signal number when a signal ended it.
struct GetRun {
  int exitCode = -1;
  std::string output;  // standard error and output together
};

// Starts fenwix-get with `args`; when `interruptWhen` is set, sends SIGINT once it answers true
// (asked every 20 ms while the run lasts).
GetRun runGetUntil(const std::vector<std::string>& args, std::function<bool()> interruptWhen,
                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // Set in the child after the fork, so the variables reach this one run and never the test
    // process or later runs.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    // The argv entries point into the strings of args, which stay alive until execv replaces the
    // process image. execv wants pointers to non-const char, hence the casts; the array must end
    // with a null pointer.
    std::vector<char*> argv{const_cast<char*>(FENWIX_GET_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers copied
    // from the test process, which would otherwise run or be flushed a second time. 127 is what a
    // shell returns for a command it cannot run.
    _exit(127);
  }
  // read() reports the end of the output only when every write end is closed. If the parent kept
  // its own copy open, the loop below would never finish.
  close(fds[1]);
  std::thread interrupter;
  std::atomic<bool> ended{false};
  if (interruptWhen) {
    // The condition is polled in a thread of its own because this one is blocked in read() for as
    // long as the process runs. pid is captured by value, the rest by reference, so the thread
    // must be joined before this function returns.
    interrupter = std::thread([&, pid] {
      while (!ended.load() && !interruptWhen()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!ended.load()) kill(pid, SIGINT);
    });
  }
  GetRun run;
  // Emptying the pipe while the process runs also keeps a run with much output from blocking on a
  // full pipe.
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ended.store(true);  // the output closed: the run is ending; waitpid reaps it below
  // Joined before waitpid: until the child is reaped its pid cannot be given to another process,
  // so a late kill() can reach only this child.
  if (interrupter.joinable()) interrupter.join();
  waitpid(pid, &status, 0);
  // SIGINT is 2, so a process ended by the signal itself gives 128 + 2 = 130, the same number as
  // one that catches it and exits with 130.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Runs fenwix-get to its end, or interrupts it after a fixed time. Without interruptAfter the
// condition stays empty, and runGetUntil then starts no interrupting thread.
GetRun runGet(const std::vector<std::string>& args, std::optional<std::chrono::milliseconds> interruptAfter = {},
              const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::function<bool()> when;
  // The deadline is worked out once, when the lambda is made, so it counts from this call and not
  // from each poll.
  if (interruptAfter) when = [deadline = std::chrono::steady_clock::now() + *interruptAfter] { return std::chrono::steady_clock::now() >= deadline; };
  return runGetUntil(args, when, env);
}

// Covers the three exit codes a script can tell apart: 0 when every link was saved, 1 when a
// download failed or a link was skipped, 2 when the command line itself was wrong.
TEST(FenwixGet, DownloadsEveryLinkAndReportsFailures) {
  TestServer srv;
  srv.SetGenerated("/a.bin", 3 << 20);
  srv.SetGenerated("/b.bin", 12345);
  std::string dir = TempDir("get");
  GetRun ok = runGet({"-q", "-x", "4", "-d", dir, "--data", dir + "/.state", srv.URL("/a.bin"), srv.URL("/b.bin")});
  EXPECT_EQ(ok.exitCode, 0) << ok.output;
  EXPECT_EQ(ReadFile(dir + "/a.bin"), TestServer::PatternBytes(0, 3 << 20));
  EXPECT_EQ(ReadFile(dir + "/b.bin"), TestServer::PatternBytes(0, 12345));

  // One run mixes a file the server does not have with a link of another scheme and one without a
  // host; each must be reported by its own line. --retries 0 gives the 404 a single try.
  GetRun bad = runGet({"-q", "--retries", "0", "-d", dir, "--data", dir + "/.state", srv.URL("/missing.bin"),
                       "ftp://host/file", "http://:80/no-host"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.output.find("missing.bin: HTTP 404"), std::string::npos) << bad.output;
  EXPECT_NE(bad.output.find("ftp://host/file: not an http or https link"), std::string::npos) << bad.output;
  EXPECT_NE(bad.output.find("http://:80/no-host: not an http or https link"), std::string::npos) << bad.output;

  GetRun usage = runGet({"-x", "99", srv.URL("/a.bin")});
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.output.find("-x needs a number from 1 to 32"), std::string::npos) << usage.output;
  std::filesystem::remove_all(dir);
}

// Interrupts a download, runs the same command again and then once more. The server's count of
// body bytes shows what each run fetched.
TEST(FenwixGet, InterruptedRunResumesWhereItStopped) {
  TestServer srv;
  FileOptions slow;
  // Throttled so that the run is still under way when 8 MiB of the 24 have been sent; otherwise
  // the file could be complete before the signal arrives.
  slow.bytesPerSecond = 4 << 20;
  const int64_t size = 24 << 20;
  srv.SetGenerated("/big.bin", size, slow);
  std::string dir = TempDir("get-resume");
  std::vector<std::string> args = {"-q", "-x", "4", "-d", dir, "--data", dir + "/.state", srv.URL("/big.bin")};
  // Interrupted once a good part has arrived, however slowly the machine starts the run. What the
  // server counts as sent includes what still sat in socket buffers when the run stopped, so on a
  // busy machine a good share of it never reached the file: the check below asks only for a quarter.
  GetRun first = runGetUntil(args, [&] { return srv.BodyBytesSent("/big.bin") >= (8 << 20); });
  EXPECT_EQ(first.exitCode, 130) << first.output;
  // The unfinished file stays under its temporary name, which is what the next run continues from.
  EXPECT_TRUE(std::filesystem::exists(dir + "/big.bin.fenwix"));
  int64_t sentFirst = srv.BodyBytesSent("/big.bin");
  ASSERT_GT(sentFirst, 0);

  slow.bytesPerSecond = 0;
  srv.SetOptions("/big.bin", slow);
  GetRun second = runGet(args);
  EXPECT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(ReadFile(dir + "/big.bin"), TestServer::PatternBytes(0, size));
  // The server's counter adds up over all runs, so the first run's share is taken off to get the
  // second's.
  int64_t sentSecond = srv.BodyBytesSent("/big.bin") - sentFirst;
  // If the first run was sent 8 MiB, the second must be sent less than 24 - 2 = 22 MiB. A run that
  // began again from zero would be sent all 24.
  EXPECT_LT(sentSecond, size - sentFirst / 4) << "the second run fetched what the first had saved";

  GetRun third = runGet(args);
  EXPECT_EQ(third.exitCode, 0);
  EXPECT_EQ(srv.BodyBytesSent("/big.bin"), sentFirst + sentSecond) << "a finished download is not fetched again";
  std::filesystem::remove_all(dir);
}

// Three runs share one --data folder: the first holds the list, the second is turned away at once,
// and the third waits with --wait and then finishes the file the first left behind.
TEST(FenwixGet, OneRunAtATimePerDownloadList) {
  TestServer srv;
  const int64_t size = 8 << 20;
  // One connection at 2 MiB/s needs about four seconds for 8 MiB, which leaves time for the second
  // and third runs to meet the first one still at work.
  srv.SetGenerated("/big.bin", size, {.bytesPerSecond = 2 << 20});
  std::string dir = TempDir("get-lock");
  std::vector<std::string> args = {"-q", "-x", "1", "-d", dir, "--data", dir + "/.state", srv.URL("/big.bin")};
  GetRun first;
  std::atomic<bool> stopFirst{false};
  // The thread writes `first`, so it may be read only after firstRun is joined; the same holds for
  // `third` and thirdRun below.
  std::thread firstRun([&] { first = runGetUntil(args, [&] { return stopFirst.load(); }); });
  while (!std::filesystem::exists(dir + "/big.bin.fenwix")) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // The temporary file exists by now, so the first run already holds the list. Started any
  // earlier, this run might take the list itself.
  GetRun second = runGet(args);
  EXPECT_EQ(second.exitCode, 1) << second.output;
  EXPECT_NE(second.output.find("the download list in " + dir + "/.state is in use by fenwix-get (pid "), std::string::npos)
      << second.output;

  std::vector<std::string> waiting = args;
  waiting.insert(waiting.begin(), "--wait");
  GetRun third;
  std::thread thirdRun([&] { third = runGet(waiting); });
  // Gives the waiting run time to start and find the list in use. If it starts more slowly than
  // this, it merely waits less.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stopFirst.store(true);
  firstRun.join();
  thirdRun.join();
  EXPECT_EQ(first.exitCode, 130) << first.output;
  EXPECT_EQ(third.exitCode, 0) << third.output;
  EXPECT_EQ(ReadFile(dir + "/big.bin"), TestServer::PatternBytes(0, size));
  EXPECT_FALSE(std::filesystem::exists(dir + "/big.bin.fenwix"));
  std::filesystem::remove_all(dir);
}

// A checksum can end a run in three ways: it matches, it differs after the download, or it is
// refused as a usage mistake with exit code 2.
TEST(FenwixGet, ChecksumIsCheckedBeforeTheDownloadCounts) {
  TestServer srv;
  srv.SetFile("/hello.txt", "hello\n");
  std::string dir = TempDir("get-sum");
  // The digest of exactly the six bytes served above, the newline included; a change to that text
  // needs a new digest.
  const std::string sha256 = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";
  // The algorithm is written without a hyphen and in capitals here, with a hyphen and in small
  // letters below; both spellings have to be understood.
  GetRun ok = runGet({"-q", "-d", dir, "--data", dir + "/.state", "--checksum", "SHA256=" + sha256, srv.URL("/hello.txt")});
  EXPECT_EQ(ok.exitCode, 0) << ok.output;

  // A separate folder and list make this a new download. With the first run's list the link would
  // count as finished already and would not be fetched again.
  GetRun bad = runGet({"-q", "-d", dir + "/2", "--data", dir + "/.state2", "--checksum", "sha-1=" + std::string(40, '0'),
                       srv.URL("/hello.txt")});
  EXPECT_EQ(bad.exitCode, 1) << bad.output;
  EXPECT_NE(bad.output.find("sha-1 checksum mismatch: expected 0000"), std::string::npos) << bad.output;
  EXPECT_EQ(ReadFile(dir + "/2/hello.txt"), "hello\n") << "the file is kept under its name";

  // Each case breaks one rule: an algorithm that is not known, 3 digits where md5 has 32, and a
  // well-formed checksum that could belong to either of two links.
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--checksum", "crc32=00", srv.URL("/a")}, "unknown checksum algorithm"},
           {{"--checksum", "md5=123", srv.URL("/a")}, "has 32 hex digits"},
           {{"--checksum", "md5=" + std::string(32, 'a'), srv.URL("/a"), srv.URL("/b")}, "one link"}}) {
    GetRun usage = runGet(args);
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.output.find(message), std::string::npos) << usage.output;
  }
  std::filesystem::remove_all(dir);
}

// Two downloads under one --limit share it: together they take at least as long as the limit
// allows (a slower machine only makes the run longer).
TEST(FenwixGet, LimitCapsTheTotalOfAllDownloads) {
  TestServer srv;
  srv.SetGenerated("/a.bin", 1 << 20);
  srv.SetGenerated("/b.bin", 1 << 20);
  std::string dir = TempDir("get-limit");
  auto started = std::chrono::steady_clock::now();
  // Two downloads with up to two connections each run side by side, so the one limit has to hold
  // across all of their connections together.
  GetRun run = runGet({"-q", "-j", "2", "-x", "2", "--limit", "1M", "-d", dir, "--data", dir + "/.state", srv.URL("/a.bin"),
                       srv.URL("/b.bin")});
  // With 1 MiB gone in the opening burst, the other 1 MiB still takes about a second at this
  // limit; the bound of 0.9 leaves a little room for timing.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadFile(dir + "/a.bin"), TestServer::PatternBytes(0, 1 << 20));
  EXPECT_EQ(ReadFile(dir + "/b.bin"), TestServer::PatternBytes(0, 1 << 20));
  // 2 MiB at 1 MiB/s; the limiter may start with a burst of up to one second's worth.
  EXPECT_GE(seconds, 0.9) << "2 MiB under a 1 MiB/s limit";
  std::filesystem::remove_all(dir);
}

// Each download under --limit-each keeps to its own limit, whatever the total allows: two downloads
// of 512 KiB at 256 KiB/s each take about two seconds (a slower machine only makes it longer), and
// the limit is kept in their records.
TEST(FenwixGet, LimitEachCapsEveryDownloadByItself) {
  TestServer srv;
  srv.SetGenerated("/a.bin", 512 << 10);
  srv.SetGenerated("/b.bin", 512 << 10);
  std::string dir = TempDir("get-limit-each");
  auto started = std::chrono::steady_clock::now();
  // Several connections of one download must share its limit. If each of the four had 256 KiB/s to
  // itself, its 128 KiB would be there in half a second and the lower bound below would fail.
  GetRun run = runGet({"-q", "-j", "2", "-x", "4", "--limit-each", "256K", "-d", dir, "--data", dir + "/.state", srv.URL("/a.bin"),
                       srv.URL("/b.bin")});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadFile(dir + "/a.bin"), TestServer::PatternBytes(0, 512 << 10));
  EXPECT_GE(seconds, 1.4) << "512 KiB under 256 KiB/s each, side by side";
  // The list is read back with the engine's own reader, so the check covers what was written to
  // disk and not only how fast the run went.
  auto records = engine::UnmarshalRecords(ReadFile(dir + "/.state/downloads.json"));
  ASSERT_TRUE(records.Ok()) << records.Err.Text();
  ASSERT_EQ(records.Value.size(), 2u);
  // "256K" counts in units of 1024, so each record holds 262144.
  for (const engine::Record& r : records.Value) EXPECT_EQ(r.SpeedLimit, 256 << 10) << r.Filename;
  std::filesystem::remove_all(dir);
}

// --max-per-host: the downloads of a busy server wait while one of another server goes ahead.
// Each answer holds its connection a moment so that downloads that may overlap do.
TEST(FenwixGet, MaxPerHostLetsOneServerRunOneAtATime) {
  // A second loopback address makes the other server a different host, not just another port on
  // the same one.
  testsrv::ServerOptions secondHost;
  secondHost.address = "127.0.0.2";
  TestServer one, two(secondHost);
  // `now` counts the answers being held at this moment and `peak` the most there have been at
  // once. They are atomic because handlers overlap. `both` is raised by either server, `first`
  // only by the first.
  struct Load {
    std::atomic<int> now{0}, peak{0};
  } first, both;
  // Builds a handler that counts itself in every Load given, waits, and counts itself out. The
  // list is copied into the handler, but the Loads are shared through their pointers.
  auto holding = [](std::vector<Load*> loads) {
    return [loads](const testsrv::Request&) {
      for (Load* l : loads) {
        const int n = ++l->now;
        // Raises the peak to n unless it is already as high. A failed exchange loads the current
        // peak into p and the test is made again: with n = 2 and p = 1, if another thread stores 3
        // first, p becomes 3 and the loop ends.
        for (int p = l->peak.load(); n > p && !l->peak.compare_exchange_weak(p, n);) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (Load* l : loads) --l->now;
      return testsrv::Reply{200, {{"Content-Type", "application/octet-stream"}}, std::string(4096, 'x')};
    };
  };
  for (const char* path : {"/a1.bin", "/a2.bin", "/a3.bin"}) one.SetHandler(path, holding({&first, &both}));
  two.SetHandler("/b1.bin", holding({&both}));
  const std::string dir = TempDir("get-per-host");
  // -j 3 alone would let three downloads overlap, so a peak of one at the first server can come
  // only from --max-per-host. The other server's link stands last, so it has to pass links that
  // are still waiting. -x 1 keeps each download to one connection.
  GetRun run = runGet({"-q", "-j", "3", "-x", "1", "--max-per-host", "1", "-d", dir, "--data", dir + "/.state",
                       one.URL("/a1.bin"), one.URL("/a2.bin"), one.URL("/a3.bin"), two.URL("/b1.bin")});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  for (const char* name : {"a1.bin", "a2.bin", "a3.bin", "b1.bin"}) EXPECT_EQ(ReadFile(dir + "/" + name).size(), 4096u) << name;
  EXPECT_EQ(first.peak.load(), 1) << "one download at a time from the first server";
  // Exactly two: one from each server. One would mean that the second server's download had to
  // wait as well, three that the limit did not hold.
  EXPECT_EQ(both.peak.load(), 2) << "the second server's download ran beside one of the first's";
  std::filesystem::remove_all(dir);
}

// An aria2 input file, as aria2c itself takes it: fenwix-get and aria2c save the same files under
// the same folders and names, with the list's headers sent; what fenwix-get leaves out is told
// with its line.
TEST(FenwixGet, ReadsAnAria2InputFileAsAria2cDoes) {
  TestServer srv;
  srv.SetGenerated("/iso/big.bin", 300000);
  srv.SetGenerated("/docs/manual.pdf", 70000);
  srv.SetGenerated("/c.bin", 1000);
  std::string dir = TempDir("get-aria2");
  // The same list for each program but for its folder of the first download (dir= stands for -d).
  auto writeList = [&](const std::string& name, const std::string& isoDir) {
    // The text mixes what such a list may hold: a comment line, options indented by spaces or by a
    // tab, a name with a space and brackets, and a link with no options. Both programs get it with
    // only the folder of the first download changed.
    const std::string path = dir + "/" + name;
    std::ofstream(path) << "# a list for aria2c -i\n"
                        << srv.URL("/iso/big.bin") << "\n"
                        << "  dir=" << isoDir << "\n"
                        << "  out=ubuntu.iso\n"
                        << "  header=Referer: https://files.example/iso/\n"
                        << "  split=2\n"
                        << "  max-download-limit=10M\n"
                        << srv.URL("/docs/manual.pdf") << "\n"
                        << "\tout=manual (1).pdf\n"
                        << "  continue=true\n"
                        << srv.URL("/c.bin") << "\n";
    return path;
  };
  const std::string list = writeList("input.txt", dir + "/ours-iso");
  GetRun ours = runGet({"-d", dir + "/ours", "--data", dir + "/.state", "-i", list});
  EXPECT_EQ(ours.exitCode, 0) << ours.output;
  EXPECT_NE(ours.output.find("input.txt: line 10: option \"continue\" is not used"), std::string::npos) << ours.output;
  // Must be checked before aria2c runs, since LastRequest would then hold aria2c's request for the
  // same path.
  EXPECT_EQ(srv.LastRequest("/iso/big.bin").Header("Referer"), "https://files.example/iso/");

  const std::string theirList = writeList("their-input.txt", dir + "/theirs-iso");
  // The quotes keep each path one word for the shell. A machine without aria2c makes the shell
  // return a non-zero status, so the test fails there and is not skipped.
  const std::string aria2 = "aria2c -q -d '" + dir + "/theirs' -i '" + theirList + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(aria2.c_str()), 0) << "aria2c reads the same file";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"ours-iso/ubuntu.iso", "theirs-iso/ubuntu.iso"}, {"ours/manual (1).pdf", "theirs/manual (1).pdf"}, {"ours/c.bin", "theirs/c.bin"}};
  for (const auto& [mine, theirs] : files) {
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + theirs)) << "aria2c saved " << theirs;
    EXPECT_TRUE(std::filesystem::exists(dir + "/" + mine)) << "fenwix-get saved " << mine;
    // Compared inside EXPECT_TRUE so that a difference prints the two names and not up to 300,000
    // bytes of content.
    EXPECT_TRUE(ReadFile(dir + "/" + mine) == ReadFile(dir + "/" + theirs)) << mine << " and " << theirs << " differ";
  }
  std::filesystem::remove_all(dir);
}

// A list with a line that cannot be read stops the run before anything is fetched or listed.
TEST(FenwixGet, AListLineThatCannotBeReadStartsNothing) {
  TestServer srv;
  srv.SetGenerated("/a.bin", 1000);
  std::string dir = TempDir("get-bad-list");
  const std::string list = dir + "/bad.txt";
  // The link and its first option are good, so only the third line can stop the run. The temporary
  // stream is closed at the end of the statement, so the file is complete before fenwix-get reads
  // it.
  std::ofstream(list) << srv.URL("/a.bin") << "\n  out=a.bin\n  split=lots\n";
  GetRun run = runGet({"-d", dir, "--data", dir + "/.state", "-i", list});
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("bad.txt: line 3: split needs a whole number of connections, not \"lots\"; nothing was started"),
            std::string::npos)
      << run.output;
  // No request at all and no list on disk: the whole file has to be read before its first link is
  // acted on.
  EXPECT_EQ(srv.TotalRequests(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/.state/downloads.json"));
  std::filesystem::remove_all(dir);
}

TEST(FenwixGet, HelpKeepsEachSentenceWhole) {
  GetRun help = runGet({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // The phrase is found only if no line break falls inside it.
  EXPECT_NE(help.output.find("Progress is saved as it goes"), std::string::npos) << help.output;
}

TEST(FenwixGet, DownloadsThroughEachKindOfProxy) {
  TestServer srv;
  srv.SetGenerated("/f.bin", 2 << 20);
  // The proxies reach 127.0.0.1 whatever host is asked for; a made-up name keeps the request
  // off the loopback shortcut, which always goes direct.
  std::string url = "http://origin.test:" + std::to_string(srv.Port()) + "/f.bin";
  struct Case {
    testsrv::ProxyKind kind;
    std::string scheme;
  } cases[] = {{testsrv::ProxyKind::Http, "http"}, {testsrv::ProxyKind::Socks5, "socks5"}};
  for (const Case& c : cases) {
    // This proxy asks for a name and password, so the run can succeed only by sending the ones
    // from the --proxy URL.
    testsrv::ProxyServer proxy({.kind = c.kind, .username = "user", .password = "s3cret"});
    std::string dir = TempDir("get-proxy");
    std::string at = "@127.0.0.1:" + std::to_string(proxy.Port());
    // No public name server knows origin.test, so the name has to be handed to the proxy for the
    // file to arrive.
    GetRun ok = runGet({"-q", "-x", "2", "-d", dir, "--data", dir + "/.state", "--proxy", c.scheme + "://user:s3cret" + at, url});
    EXPECT_EQ(ok.exitCode, 0) << c.scheme << ": " << ok.output;
    EXPECT_EQ(ReadFile(dir + "/f.bin"), TestServer::PatternBytes(0, 2 << 20)) << c.scheme;
    EXPECT_EQ(proxy.LastCredentials(), "user:s3cret") << c.scheme;

    // A new list makes this a fresh download; the first run's list has the link as finished and
    // would never get as far as the wrong password.
    GetRun refused = runGet({"-q", "--retries", "0", "-d", dir, "--data", dir + "/.state2", "--proxy",
                             c.scheme + "://user:wrong-pass" + at, url});
    EXPECT_EQ(refused.exitCode, 1) << c.scheme;
    // The failure may be reported in whatever words, but the password must not turn up anywhere in
    // the output.
    EXPECT_EQ(refused.output.find("wrong-pass"), std::string::npos) << "the password was shown: " << refused.output;
    std::filesystem::remove_all(dir);
  }
}

// The chain is root, intermediate, leaf. The client knows only the root and is sent only the leaf,
// so it has to get the intermediate from the link in the leaf before the chain can be checked.
TEST(FenwixGet, CompletesAServersIncompleteCertificateChain) {
  testsrv::CertFactory certs;
  TestServer issuers;  // plain http, as certificate issuer links are
  testsrv::IssuedCert intermediate = certs.Intermediate(certs.Root());
  issuers.SetFile("/intermediate.der", intermediate.certDer);
  testsrv::IssuedCert leaf = certs.Leaf(&intermediate, {.issuerURL = issuers.URL("/intermediate.der")});
  // The server sends its own certificate only; the intermediate must be fetched.
  TestServer srv({.tls = true, .certChainPem = leaf.certPem, .keyPem = leaf.keyPem});
  srv.SetGenerated("/secure.bin", 300000);
  std::string dir = TempDir("get-chain");
  // SSL_CERT_FILE names the file of root certificates OpenSSL loads. It is set for this process
  // only, so the run accepts the test root without a change to the machine's own store.
  GetRun run = runGet({"-q", "--no-proxy", "-d", dir, "--data", dir + "/.state", srv.NameURL("/secure.bin")}, {},
                      {{"SSL_CERT_FILE", certs.RootFile()}});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadFile(dir + "/secure.bin"), TestServer::PatternBytes(0, 300000));
  // Shows that the chain was completed by a fetch, and that one fetch was enough for the whole
  // run.
  EXPECT_EQ(issuers.Requests("/intermediate.der"), 1);
  std::filesystem::remove_all(dir);
}

TEST(FenwixGet, InfoAndLinksFromAnyText) {
  TestServer srv;
  srv.SetGenerated("/report.pdf", 5000);
  srv.SetGenerated("/photo.jpg", 7000);
  std::string dir = TempDir("get-info");
  GetRun info = runGet({"--info", srv.URL("/report.pdf")});
  EXPECT_EQ(info.exitCode, 0) << info.output;
  EXPECT_NE(info.output.find("\"size\": 5000"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("\"filename\": \"report.pdf\""), std::string::npos) << info.output;
  // The count matches one whole body of 5000 bytes; a second answer read for the same probe would
  // push it higher.
  EXPECT_EQ(srv.BodyBytesSent("/report.pdf"), 5000) << "the probe read no more than one answer";

  // A UTF-16 chat log with the links inside sentences.
  std::string text = "see " + srv.URL("/report.pdf") + ", and (" + srv.URL("/photo.jpg") + ").";
  // The byte order mark of little-endian UTF-16. The text is plain ASCII, so each character
  // becomes its own byte followed by a zero byte, as the loop writes it.
  std::string utf16 = "\xff\xfe";
  for (char ch : text) {
    utf16 += ch;
    utf16 += '\0';
  }
  {
    std::ofstream(dir + "/chat.txt", std::ios::binary) << utf16;
  }
  // In the text the links are followed by a comma and by ").", which must not be taken as part of
  // them; otherwise the server would be asked for paths it does not have.
  GetRun got = runGet({"-d", dir, "--data", dir + "/.state", "-i", dir + "/chat.txt"});
  EXPECT_EQ(got.exitCode, 0) << got.output;
  EXPECT_NE(got.output.find("found 2 links"), std::string::npos) << got.output;
  EXPECT_EQ(ReadFile(dir + "/report.pdf"), TestServer::PatternBytes(0, 5000));
  EXPECT_EQ(ReadFile(dir + "/photo.jpg"), TestServer::PatternBytes(0, 7000));
  std::filesystem::remove_all(dir);
}

// Serves a playlist of six segments and expects a single file that holds them joined in playlist
// order.
TEST(FenwixGet, SavesAStreamAsOneFile) {
  TestServer srv;
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  std::string expected;
  for (int i = 0; i < 6; ++i) {
    // Each segment is the next 70,000 bytes of one running pattern, so the joined file has 420,000
    // bytes and a segment that is missing, doubled or out of order shows in the comparison.
    std::string seg = TestServer::PatternBytes(i * 70000, 70000);
    srv.SetFile("/seg" + std::to_string(i) + ".ts", seg, {.contentType = "video/mp2t"});
    playlist += "#EXTINF:4.0,\nseg" + std::to_string(i) + ".ts\n";
    expected += seg;
  }
  // The end tag says that no more segments will follow; a playlist without it may still grow.
  playlist += "#EXT-X-ENDLIST\n";
  srv.SetFile("/show/index.m3u8", playlist, {.contentType = "application/vnd.apple.mpegurl"});
  // The names in the playlist are relative to its own address, so seg0.ts is asked for as
  // /show/seg0.ts. The redirect then leads to the real segment, which puts redirects under test as
  // well.
  srv.SetRedirect("/show/seg0.ts", "/seg0.ts");
  for (int i = 1; i < 6; ++i) srv.SetRedirect("/show/seg" + std::to_string(i) + ".ts", "/seg" + std::to_string(i) + ".ts");
  std::string dir = TempDir("get-hls");
  GetRun run = runGet({"-q", "-d", dir, "--data", dir + "/.state", srv.URL("/show/index.m3u8")});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::vector<std::string> files;
  // The .state folder is not a regular file and is passed over. A single file left here also means
  // that no segment or temporary file stayed behind in this folder.
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path().filename().string());
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].ends_with(".ts")) << files[0];
  EXPECT_EQ(ReadFile(dir + "/" + files[0]), expected);
  std::filesystem::remove_all(dir);
}

// Settings fill in what the command line leaves out. The User-Agent the server received shows
// which source won.
TEST(FenwixGet, TakesDefaultsFromASettingsFileButFlagsWin) {
  TestServer srv;
  srv.SetGenerated("/s.bin", 4000);
  std::string dir = TempDir("get-settings");
  {
    std::ofstream(dir + "/settings.json") << R"({"connections": 2, "userAgent": "FromSettings/1.0", "retries": 1})";
  }
  GetRun fromFile = runGet({"-q", "-d", dir, "--data", dir + "/.state", "--settings", dir + "/settings.json", srv.URL("/s.bin")});
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.output;
  EXPECT_EQ(srv.LastRequest("/s.bin").Header("User-Agent"), "FromSettings/1.0");

  // Uses its own folder and list so that the file is fetched again; without a new request the
  // server would still show the header of the first run.
  GetRun flagWins = runGet({"-q", "-U", "Flag/2.0", "-d", dir + "/2", "--data", dir + "/.state2", "--settings",
                            dir + "/settings.json", srv.URL("/s.bin")});
  EXPECT_EQ(flagWins.exitCode, 0) << flagWins.output;
  EXPECT_EQ(srv.LastRequest("/s.bin").Header("User-Agent"), "Flag/2.0");

  // A settings file named on the command line but not there is a usage error, not a reason to go
  // on with the defaults.
  GetRun missing = runGet({"--settings", dir + "/nope.json", srv.URL("/s.bin")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.output.find("cannot read settings"), std::string::npos) << missing.output;
  std::filesystem::remove_all(dir);
}

// What fenwix-get is given to read, and what it says about it: a list bigger than any (it grew to
// 14.6 GB resident on /dev/zero), a folder or a file without a link (both exited 0), a settings
// file bigger than any (it hung) or with a value of the wrong type, and "--" before a link.
TEST(FenwixGet, EveryInputIsBoundedAndEveryEmptyOneSaysSo) {
  TestServer srv;
  srv.SetGenerated("/a.bin", 4000);
  const std::string dir = TempDir("get-input");
  {
    std::ofstream(dir + "/words.txt") << "no links here, only words: example dot com";
    // 8 MiB is 8,388,608 bytes; one more is the smallest size that has to be refused.
    std::ofstream(dir + "/big.txt") << std::string((8 << 20) + 1, 'x');
    // One value of the wrong type beside a good one: the first must fall back to its default
    // without taking the second down with it.
    std::ofstream(dir + "/typed.json") << R"({"connections": "16", "userAgent": "Typed/1"})";
  }
  // `says` is looked for anywhere in the output. An empty string is found in every output, so the
  // last case checks the exit code alone.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  } cases[] = {
      {"a device of endless bytes", {"-i", "/dev/zero"}, 2, "/dev/zero is larger than 8 MiB, more than any list of links"},
      {"a file one byte too large", {"-i", dir + "/big.txt"}, 2, "big.txt is larger than 8 MiB"},
      {"a folder", {"-i", dir}, 2, dir + " is a folder; -i takes a file of links"},
      {"a file without a link", {"-i", dir + "/words.txt"}, 2, "no links found in " + dir + "/words.txt"},
      {"a missing file", {"-i", dir + "/none.txt"}, 2, "cannot read " + dir + "/none.txt"},
      {"settings from a device", {"--settings", "/dev/zero", srv.URL("/a.bin")}, 2,
       "cannot read settings from /dev/zero (larger than 1048576 bytes)"},
      {"settings from a folder", {"--settings", dir, srv.URL("/a.bin")}, 2, "cannot read settings from " + dir},
      {"settings with a value of the wrong type", {"--settings", dir + "/typed.json", srv.URL("/a.bin")}, 0,
       "a value of the wrong type for connections took the default"},
      {"-- ends the options", {"--", "-x"}, 1, "skipped -x: not an http or https link"},
      {"-- before a link", {"--", srv.URL("/a.bin")}, 0, ""},
  };
  for (const Case& c : cases) {
    // The shared options come first because "--" ends the options: placed after it, -d and --data
    // would be taken as links.
    std::vector<std::string> args = {"-d", dir + "/dl", "--data", dir + "/.state"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    GetRun run = runGet(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << "\n" << run.output;
  }
  // The final case names the same link, but with the same folder and list it is finished already
  // and is not asked for again. The last request is therefore still the one made with typed.json,
  // and the check depends on that order of cases.
  EXPECT_EQ(srv.LastRequest("/a.bin").Header("User-Agent"), "Typed/1") << "the rest of the settings stands";
  EXPECT_EQ(ReadFile(dir + "/dl/a.bin"), TestServer::PatternBytes(0, 4000));
  std::filesystem::remove_all(dir);
}

// A full disk was told as a bare "ENOSPC"; the desktop program says it in words.
TEST(FenwixGet, AFullDiskIsToldInWords) {
  TestServer srv;
  srv.SetGenerated("/big.bin", 8 << 20);
  const std::string dir = TempDir("get-full");
  const std::string disk = dir + "/disk";
  std::filesystem::create_directories(disk);
  // Mounting needs rights that many test machines do not give, so a failed mount skips the test.
  // The disk holds 4 MiB against a file of 8 MiB, which makes it run full part way.
  if (std::system(("mount -t tmpfs -o size=4m tmpfs " + disk + " 2>/dev/null").c_str()) != 0) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  // The list is kept outside the small disk, so only the download itself runs out of space.
  GetRun run = runGet({"-q", "--retries", "0", "-d", disk, "--data", dir + "/.state", srv.URL("/big.bin")});
  // Unmounted before the folder is removed at the end, since a directory that is still a mount
  // point cannot be deleted.
  std::system(("umount " + disk).c_str());
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("failed  big.bin: Not enough free disk space."), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("ENOSPC"), std::string::npos) << run.output;
  std::filesystem::remove_all(dir);
}

// A planted list whose paused record is named "../escape/decoy.txt" resumed into a file outside
// the download folder.
TEST(FenwixGet, APlantedRecordResumesInsideItsFolder) {
  TestServer srv;
  srv.SetGenerated("/decoy.txt", 5000);
  const std::string dir = TempDir("get-planted");
  const std::string dl = dir + "/dl";
  std::filesystem::create_directories(dl);
  std::filesystem::create_directories(dir + "/.state");
  // The record carries the same link as the command line below, so the run takes it up as a paused
  // download and meets the file name stored in it.
  engine::Record r;
  r.ID = "11111111-2222-4333-8444-555555555555";
  r.URL = srv.URL("/decoy.txt");
  r.Type = engine::DownloadType::HTTP;
  r.Dir = dl;
  r.Filename = "../escape/decoy.txt";
  r.Status = engine::StatusPaused;
  // The folder outside must exist. Without it a write there would fail for want of a folder, and
  // the check that nothing was written would prove nothing.
  std::filesystem::create_directories(dir + "/escape");
  {
    std::ofstream(dir + "/.state/downloads.json") << engine::MarshalRecords(std::vector<engine::Record>{r});
  }
  GetRun run = runGet({"-d", dl, "--data", dir + "/.state", srv.URL("/decoy.txt")});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(std::filesystem::exists(dir + "/escape/decoy.txt")) << "nothing outside the folder";
  // Each slash becomes an underscore and the dots stay, so "../escape/decoy.txt" turns into the
  // single name ".._escape_decoy.txt" inside the download folder.
  EXPECT_EQ(ReadFile(dl + "/.._escape_decoy.txt"), TestServer::PatternBytes(0, 5000));
  EXPECT_NE(run.output.find("read as \".._escape_decoy.txt\""), std::string::npos) << run.output;
  std::filesystem::remove_all(dir);
}

TEST(FenwixGetProgress, LinesFitTheTerminalAndTheBarShowsTheShare) {
  engine::View v;
  // The Persian letters take two bytes each in UTF-8 but one column each on screen, so a line
  // measured or cut by bytes would miss the width.
  v.Filename = "\u0641\u06cc\u0644\u0645-\u062e\u0627\u0646\u0648\u0627\u062f\u06af\u06cc-2024-final-cut.mkv";
  v.Size = 1000;
  v.Received = 500;
  v.Speed = 3 << 20;
  v.ETA = 75;
  v.Connections = 8;
  auto columns = [](const std::string& s) {
    int n = 0;
    // Counts the bytes that begin a character and leaves out continuation bytes, whose top two
    // bits are 10. For the first letter, D9 81, D9 is counted and 81 is not.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  for (int width : {20, 40, 60, 80, 120, 200}) {
    std::string line = cli::ProgressLine(v, {-1, -1}, width);
    EXPECT_LE(columns(line), width) << line;
    EXPECT_EQ(columns(line), width) << "padded to the width: " << line;
  }
  std::string wide = cli::ProgressLine(v, {-1, -1}, 120);
  size_t open = wide.find('['), close = wide.find(']');
  ASSERT_NE(open, std::string::npos) << wide;
  std::string bar = wide.substr(open + 1, close - open - 1);
  const auto filled = static_cast<double>(std::count(bar.begin(), bar.end(), '#'));
  // A bar of 21 cells has its half at 10.5, so 10 or 11 filled cells both pass; a whole cell off
  // does not.
  EXPECT_LE(std::abs(filled - static_cast<double>(bar.size()) / 2), 0.5) << "half the bar for half the file: " << wide;
  EXPECT_NE(wide.find(" 50% "), std::string::npos) << wide;
  // 75 seconds are shown as one minute and fifteen.
  EXPECT_NE(wide.find("ETA    1:15"), std::string::npos) << wide;

  EXPECT_NE(cli::ProgressLine(v, {3, 12}, 120).find("3/12"), std::string::npos);
  // A size of -1 means that it is not known, so there is no share to draw.
  v.Size = -1;
  EXPECT_EQ(cli::ProgressLine(v, {-1, -1}, 120).find('['), std::string::npos) << "no bar for an unknown size";
}

// Usage mistakes are caught before anything starts, each with a message that names the option.
TEST(FenwixGetOptions, MistakesAndProxies) {
  // `error` is a part of the expected message. The cases give values both as "--name value" and as
  // "--name=value", and the message must name the option as it was typed: "-x" in one,
  // "--connections" in the other.
  struct Case {
    std::vector<std::string> args;
    std::string error;  // "" = accepted
  } cases[] = {
      {{"http://h/a"}, ""},
      {{}, "no URL given"},
      {{"-x", "0", "http://h/a"}, "-x needs a number from 1 to 32"},
      {{"--connections=33", "http://h/a"}, "--connections needs a number from 1 to 32"},
      {{"--limit", "fast", "http://h/a"}, "--limit needs a speed"},
      {{"--limit-each", "-1", "http://h/a"}, "--limit-each needs a speed"},
      {{"--limit-each=512K", "http://h/a"}, ""},
      {{"--max-per-host", "2", "http://h/a"}, ""},
      {{"--max-per-host", "0", "http://h/a"}, "--max-per-host needs a number from 1 to 16"},
      {{"--bogus", "http://h/a"}, "unknown option --bogus"},
      {{"--proxy", "http://p:1", "--no-proxy", "http://h/a"}, "exclude each other"},
      {{"--checksum", "sha-256=abc", "http://h/a"}, "--checksum: "},
      {{"--checksum", "md5=" + std::string(32, '0'), "http://h/a", "http://h/b"}, "belongs to one link"},
      {{"-d"}, "-d needs a folder"},
  };
  for (const Case& c : cases) {
    auto parsed = cli::ParseOptions(c.args);
    // Ok() must agree with whether an error is expected, so a mistake that is let through and a
    // good line that is refused both fail here.
    EXPECT_EQ(parsed.Ok(), c.error.empty()) << testing::PrintToString(c.args);
    if (!c.error.empty()) {
      EXPECT_NE(parsed.Err.Text().find(c.error), std::string::npos) << parsed.Err.Text();
    }
  }

  // No port is given, so the usual SOCKS port 1080 has to be filled in.
  auto socks = cli::ParseProxy("socks5://user:pw@proxy.test");
  ASSERT_TRUE(socks.Ok()) << socks.Err.Text();
  EXPECT_EQ(socks.Value.Type, engine::ProxyType::SOCKS5);
  EXPECT_EQ(socks.Value.Port, 1080);
  EXPECT_EQ(socks.Value.Username, "user");
  // A bare host and port without a scheme is accepted too.
  EXPECT_EQ(cli::ParseProxy("proxy.test:3128").Value.Port, 3128);
  EXPECT_NE(cli::ParseProxy("ftp://proxy.test").Err.Text().find("not ftp"), std::string::npos);
  // 99999 is above 65535, the highest port there is.
  EXPECT_FALSE(cli::ParseProxy("proxy.test:99999").Ok());
  EXPECT_NE(cli::ParseProxy("http://").Err.Text().find("--proxy needs a URL"), std::string::npos);
}

TEST(FenwixGetOptions, Sizes) {
  // -1 is the answer for text that is not a size, which is also why a negative size cannot be
  // accepted.
  struct Case {
    std::string text;
    int64_t bytes;
  } cases[] = {{"300000", 300000}, {"500K", 500 * 1024}, {"2M", 2 << 20}, {"1.5G", 1536LL << 20},
               {"2MB", 2 << 20},   {"", -1},            {"fast", -1},    {"-1M", -1},
               {"5T", -1}};
  // The units are powers of 1024, with or without the B: "2M" and "2MB" are both 2,097,152 and
  // "1.5G" is 1536 MiB. T is not among the units.
  for (const Case& c : cases) EXPECT_EQ(cli::ParseSize(c.text), c.bytes) << c.text;
}

}  // namespace

// A link planted at the temporary name in a download folder that others can write to: with
// --overwrite the download used to write into the file the link points at and then rename the
// link into place. It is refused, and says why.
TEST(FenwixGet, OverwriteNeverWritesThroughALinkAtTheTemporaryName) {
  TestServer srv;
  srv.SetGenerated("/a.bin", 100'000);
  const std::string dir = TempDir("get-planted");
  const std::string victim = dir + "/victim";
  std::ofstream(victim) << "precious";
  std::filesystem::create_directories(dir + "/dl");
  // The link sits at the very name the download would create for its unfinished file, so opening
  // that name without a check would write into victim.
  std::filesystem::create_symlink(victim, dir + "/dl/a.bin.fenwix");
  GetRun run = runGet({"-q", "--overwrite", "-d", dir + "/dl", "--data", dir + "/.state", srv.URL("/a.bin")});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("failed  a.bin: create " + dir + "/dl/a.bin.fenwix: is a symbolic link"), std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFile(victim), "precious");
  // symlink_status looks at the name itself and does not follow it, so a link left at a.bin would
  // be noticed even if it pointed nowhere.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir + "/dl/a.bin")));
  std::filesystem::remove_all(dir);
}

// --retries 2 against a server that cannot resume and cuts every answer short: it was asked for
// ever (each attempt's bytes reset the count, though they were thrown away); now three times.
TEST(FenwixGet, RetriesRunOutOnAServerThatCannotResume) {
  TestServer srv;
  // Every answer stops after 1 of 8 MiB and the server takes no ranges, so a new attempt has to
  // begin at the first byte and cannot get any further than the last one.
  srv.SetGenerated("/cut.bin", 8 << 20, {.acceptRanges = false, .closeAfterBytes = 1 << 20});
  const std::string dir = TempDir("get-cut");
  // The minute is only a guard: a run that kept retrying would get SIGINT then and fail the check
  // for exit code 1 instead of hanging the test.
  GetRun run = runGet({"-q", "--retries", "2", "-d", dir, "--data", dir + "/.state", srv.URL("/cut.bin")},
                      std::chrono::seconds(60));
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("failed  cut.bin: "), std::string::npos) << run.output;
  // The first attempt plus two retries.
  EXPECT_EQ(srv.Requests("/cut.bin"), 3);
  std::filesystem::remove_all(dir);
}
