// fenwixd as a user and as systemd run it: a real process with its own data folder, driven over
// its JSON-RPC; its start-up refusals; an orderly stop on SIGTERM; and kill -9 in the middle of an
// add loop, after which both files still read and the next start has the downloads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/download_list.h"
#include "engine/record.h"
#include "tests/support/download_harness.h"
#include "tests/support/poll.h"
#include "tests/support/raw_http.h"
#include "tests/support/test_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// One fenwixd process; its standard error is collected on a thread of its own.
class Daemon {
 public:
  // Standard output and standard error share one pipe, so Output() holds both in the order
  // written. If pipe() fails, no process or thread starts and pid_ stays -1. The reader thread
  // holds `this`, so the object has to stay where it was built until that thread is joined.
  explicit Daemon(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 2);
      dup2(fds[1], 1);
      close(fds[0]);
      // The pointers lead into the strings of `args`, which live until execv replaces the process.
      // execv needs the closing null to find the end of the list.
      std::vector<char*> argv{const_cast<char*>(FENWIXD_PATH)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers inherited from the test
      // process, and 127 differs from the 0, 1 and 2 the tests expect.
      _exit(127);
    }
    // The parent must give up its copy of the write end. Otherwise read() would never report the
    // end of the output and the join in Wait() would hang.
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
        // The lock covers the append but not the blocking read, so Output() can answer while the
        // daemon is silent.
        std::lock_guard lock(mu_);
        output_.append(buf, static_cast<size_t>(n));
      }
      close(fd);
    });
  }
  // Ends a daemon that a failed ASSERT left running. Once reaped_ is set the pid is not signalled,
  // since the system may have given it to another process. The last join matters when fork failed:
  // there is no child to wait for, but the reader thread was started.
  ~Daemon() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (reader_.joinable()) reader_.join();
  }
  // Returns a copy of what has arrived so far. The text is complete only after Wait(), which joins
  // the reader.
  std::string Output() {
    std::lock_guard lock(mu_);
    return output_;
  }
  // The port it named once listening; 0 when it did not within the time.
  int Port() {
    int port = 0;
    testsrv::waitFor([&] {
      std::smatch m;
      const std::string out = Output();
      if (std::regex_search(out, m, std::regex(R"(listening on https?://[0-9.]+:([0-9]+)/jsonrpc)"))) port = std::stoi(m[1]);
      return port != 0 || reaped_;
    }, 20s);
    return port;
  }
  void Signal(int sig) { kill(pid_, sig); }
  // Blocks without a time limit until the process ends, then joins the reader so that Output() is
  // complete. A death by signal returns 128 plus its number, as shells do: SIGTERM (15) would give
  // 143, which no orderly stop can be mistaken for.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::thread reader_;
  std::mutex mu_;
  std::string output_;
};

// Keeps the first 32 characters and drops whatever follows them. The tests call it after Port()
// has seen the daemon listening.
std::string tokenIn(const std::string& data) { return testsrv::ReadFile(data + "/rpc-secret").substr(0, 32); }

// `params` is taken by value because the token has to go in as its first element, ahead of the
// method's own arguments.
json call(int port, const std::string& token, const std::string& method, json params = json::array()) {
  params.insert(params.begin(), "token:" + token);
  const json request{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
  testhttp::Reply r = testhttp::exchange(
      port, testhttp::requestText("POST", "/jsonrpc", {{"Host", "127.0.0.1:" + std::to_string(port)}}, request.dump()));
  // Parsing does not throw: an empty body becomes null and malformed text a discarded value. The
  // add loop relies on this, as its is_object() check then ends the thread when the daemon is
  // gone.
  return json::parse(r.body.empty() ? "null" : r.body, nullptr, false);
}

// Reads the list with the application's own loader, inside the test process. Both callers wait for
// the daemon to end first, so nothing is writing the file. A null list counts as 0.
size_t recordsIn(const std::string& data) {
  std::string notice;
  engine::RecordList list = app::LoadDownloadList(data, &notice);
  EXPECT_EQ(notice, "") << "the list read without repairs";
  return list ? list->size() : 0;
}

TEST(FenwixdTest, HelpAndWrongCommandLines) {
  Daemon help({"--help"});
  EXPECT_EQ(help.Wait(), 0);
  for (const char* part : {"NAME", "SYNOPSIS", "OPTIONS", "--rpc-listen-port", "--rpc-secret", "EXIT STATUS", "FILES"}) {
    EXPECT_NE(help.Output().find(part), std::string::npos) << part;
  }
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--no-such-option"}, "unknown option --no-such-option"},
      {{"--rpc-secret="}, "may not be empty"},
      {{"--rpc-listen-port=99999"}, "expects a port"},
      {{"--rpc-secure"}, "needs --rpc-certificate"},
      {{"--dir=relative"}, "absolute"},
      {{"--max-overall-download-limit=fast"}, "expects a speed"},
  };
  // A wrong command line exits with 2, while a start-up that cannot go on exits with 1, as the
  // refusal test below expects. A daemon that accepted one of these options would keep serving and
  // Wait() would not return.
  for (const Case& c : cases) {
    Daemon d(c.args);
    EXPECT_EQ(d.Wait(), 2) << c.says;
    EXPECT_NE(d.Output().find(c.says), std::string::npos) << d.Output();
  }
}

// --help ends with the web interface's link for the data folder: its port, TLS, and the token
// escaped in the fragment; none while no token was made yet (and asking for help makes none).
TEST(FenwixdTest, HelpEndsWithTheWebInterfacesLink) {
  // One folder serves all the cases, so the check after the loop covers every run. In the second
  // case `a b/c` becomes `a%20b%2Fc`; in the third, the certificate and key options alone turn the
  // link to https, and the port is 6800 because none was given.
  const std::string data = testsrv::TempDir("fenwixd-help");
  struct Case {
    std::vector<std::string> args;
    std::string link;  // "" for none
  } cases[] = {
      {{"--data=" + data}, ""},
      {{"--data=" + data, "--rpc-secret=a b/c", "--rpc-listen-port=7100"}, "http://127.0.0.1:7100/#token=a%20b%2Fc"},
      {{"--data=" + data, "--rpc-secret=s3", "--rpc-certificate=/c.pem", "--rpc-private-key=/k.pem"}, "https://127.0.0.1:6800/#token=s3"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--help");
    Daemon help(args);
    EXPECT_EQ(help.Wait(), 0);
    const std::string out = help.Output();
    if (c.link.empty()) {
      EXPECT_EQ(out.find("127.0.0.1:6800/#token="), std::string::npos) << out.substr(out.size() > 600 ? out.size() - 600 : 0);
    } else {
      EXPECT_NE(out.find(c.link), std::string::npos) << c.link << " in " << out.substr(out.size() > 600 ? out.size() - 600 : 0);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(data + "/rpc-secret")) << "help makes no token";
}

TEST(FenwixdTest, ServesWithAPrivateTokenAndStopsInOrderOnSigterm) {
  testsrv::TestServer files;
  files.SetGenerated("/a.bin", 200000);
  const std::string data = testsrv::TempDir("fenwixd-data");
  const std::string dl = testsrv::TempDir("fenwixd-dl");
  // Port 0 lets the system pick a free port, which Port() then reads from the output, so tests do
  // not compete for a fixed number.
  Daemon d({"--data=" + data, "--dir=" + dl, "--rpc-listen-port=0", "--max-concurrent-downloads=2"});
  const int port = d.Port();
  ASSERT_NE(port, 0) << d.Output();
  struct stat st {};
  ASSERT_EQ(stat((data + "/rpc-secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string token = tokenIn(data);

  EXPECT_EQ(call(port, "wrong", "aria2.getVersion")["error"]["message"], "Unauthorized");
  const std::string done = call(port, token, "aria2.addUri", {{files.URL("/a.bin")}})["result"];
  // The options travel as an object after the array of links. This download stays paused, so the
  // restart has one finished and one unfinished record to bring back.
  const std::string paused = call(port, token, "aria2.addUri", {{files.URL("/a.bin")}, {{"pause", "true"}}})["result"];
  ASSERT_TRUE(testsrv::waitFor([&] { return call(port, token, "aria2.tellStatus", {done, {"status"}})["result"]["status"] == "complete"; }, 20s));
  EXPECT_EQ(testsrv::ReadFile(dl + "/a.bin").size(), 200000u);
  EXPECT_EQ(call(port, token, "aria2.getGlobalOption")["result"]["max-concurrent-downloads"], "2");

  d.Signal(SIGTERM);
  EXPECT_EQ(d.Wait(), 0) << d.Output();
  EXPECT_EQ(recordsIn(data), 2u);
  EXPECT_TRUE(fs::exists(data + "/settings.json"));

  // The next start has both, and the same GIDs.
  Daemon again({"--data=" + data, "--rpc-listen-port=0"});
  // The token of the first run is used again below, so these calls also show that the secret
  // outlived the restart.
  const int port2 = again.Port();
  ASSERT_NE(port2, 0) << again.Output();
  EXPECT_EQ(call(port2, token, "aria2.tellStatus", {paused, {"status"}})["result"]["status"], "paused");
  EXPECT_EQ(call(port2, token, "aria2.tellStatus", {done, {"status"}})["result"]["status"], "complete");
  EXPECT_EQ(call(port2, token, "aria2.shutdown")["result"], "OK");
  EXPECT_EQ(again.Wait(), 0);
}

TEST(FenwixdTest, RefusesADataFolderInUseAndAPortTaken) {
  const std::string data = testsrv::TempDir("fenwixd-data");
  Daemon first({"--data=" + data, "--rpc-listen-port=0"});
  const int port = first.Port();
  ASSERT_NE(port, 0) << first.Output();
  // Only the folder can clash here, as port 0 finds a free one. The third daemon is the reverse
  // case, with a folder of its own and the port that `first` still holds.
  Daemon second({"--data=" + data, "--rpc-listen-port=0"});
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_NE(second.Output().find("in use by fenwixd"), std::string::npos) << second.Output();

  Daemon third({"--data=" + testsrv::TempDir("fenwixd-data"), "--rpc-listen-port=" + std::to_string(port)});
  EXPECT_EQ(third.Wait(), 1);
  EXPECT_NE(third.Output().find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos) << third.Output();
  first.Signal(SIGINT);
  EXPECT_EQ(first.Wait(), 0);
}

TEST(FenwixdTest, KillDuringAnAddLoopKeepsBothFiles) {
  const std::string data = testsrv::TempDir("fenwixd-data");
  Daemon d({"--data=" + data, "--rpc-listen-port=0", "--dir=" + testsrv::TempDir("fenwixd-dl")});
  const int port = d.Port();
  ASSERT_NE(port, 0) << d.Output();
  const std::string token = tokenIn(data);
  std::atomic<int> added{0};
  std::atomic<bool> stop{false};
  std::thread adder([&] {
    for (int i = 0; !stop; ++i) {
      // Each download is added paused, so the loop exercises the writing of the list and not the
      // network.
      json r = call(port, token, "aria2.addUri",
                    {{"http://127.0.0.1:1/file" + std::to_string(i) + ".bin"}, {{"pause", "true"}}});
      if (!r.is_object() || !r.contains("result")) return;
      ++added;
    }
  });
  // Killed while adding, after the list has been written a few times.
  ASSERT_TRUE(testsrv::waitFor([&] { return added >= 100 && fs::exists(data + "/downloads.json.bak"); }, 60s));
  // Waiting for 50 more adds shows that the loop is still running when the kill comes.
  const int before = added;
  ASSERT_TRUE(testsrv::waitFor([&] { return added >= before + 50; }, 60s));
  d.Signal(SIGKILL);
  EXPECT_EQ(d.Wait(), 128 + SIGKILL);
  stop = true;
  adder.join();

  const size_t kept = recordsIn(data);
  // The kill can lose the latest adds, so the count is only bounded: something was kept, and no
  // more than the adds that were answered.
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, static_cast<size_t>(added.load()));
  for (const auto& entry : fs::directory_iterator(data)) {
    EXPECT_EQ(entry.path().filename().string().find(".damaged-"), std::string::npos) << entry.path();
  }
  Daemon again({"--data=" + data, "--rpc-listen-port=0"});
  const int port2 = again.Port();
  ASSERT_NE(port2, 0) << again.Output();
  // Paused downloads count as waiting, and the RPC gives the number as a string. It must equal
  // what the test's own load found.
  EXPECT_EQ(call(port2, token, "aria2.getGlobalStat")["result"]["numWaiting"], std::to_string(kept));
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(), 0);
}

}  // namespace
