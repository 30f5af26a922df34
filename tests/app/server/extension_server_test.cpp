// The extension server as the extension (and anything else on this machine) meets it: real
// requests over loopback sockets against a running server.
#include "app/server/extension_server.h"
#include "app/server/extension_id.h"
#include "app/server/extension_seen.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/raw_http.h"

namespace app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testhttp::Connection;
using testhttp::HeaderList;
using testhttp::Reply;
using testhttp::requestText;

// What the server handed to the application.
struct Recorder {
  std::mutex mu;
  std::vector<AddPayload> adds;
  std::vector<BatchPayload> batches;
  int shows = 0;
  std::vector<std::string> shown;  // the download each "/show" named ("" for none)
  std::vector<std::string> seen;

  ExtServerCallbacks callbacks() {
    ExtServerCallbacks c;
    c.getCfg = [] { return nlohmann::ordered_json{{"app", "fenwix"}, {"enabled", true}}; };
    c.getStatus = [] { return nlohmann::ordered_json{{"running", json::array()}, {"finished", json::array()}}; };
    c.onAdd = [this](AddPayload p) {
      std::lock_guard lock(mu);
      adds.push_back(std::move(p));
    };
    c.onBatch = [this](BatchPayload p) {
      std::lock_guard lock(mu);
      batches.push_back(std::move(p));
    };
    c.onShow = [this](const std::string& id) {
      std::lock_guard lock(mu);
      ++shows;
      shown.push_back(id);
    };
    c.onSeen = [this](const std::string& name) {
      std::lock_guard lock(mu);
      seen.push_back(name);
    };
    return c;
  }
};

// A socket that holds a loopback port, as another program would.
class PortHolder {
 public:
  // Tries to take the port at once and records the outcome. held_ is true only if both bind and
  // listen succeeded, so a port in use gives false, not an exception.
  explicit PortHolder(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
  }
  // Closing the socket gives the port back, so a temporary PortHolder works as a probe: it takes
  // the port, answers held() and lets go at the end of the statement.
  ~PortHolder() { ::close(fd_); }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_;
};

// The first of five consecutive ports that are all free right now.
int freeRange() {
  // A random start makes it unlikely that two test runs on one machine pick the same ports.
  std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The remainder is 0 to 29999, so base lies between 20000 and 49999 and the ports after it
    // stay far below 65536.
    const int base = 20000 + static_cast<int>(rng() % 30000);
    bool all = true;
    // Stops at the first port that is taken. Each probe is released before the next one, so the
    // range was free when tested but is not reserved for the caller.
    for (int i = 0; i < ExtPortCount && all; ++i) all = PortHolder(base + i).held();
    if (all) return base;
  }
  // Zero means that no range was found in 100 attempts; the caller asserts on it before using the
  // result.
  return 0;
}

// Counts the threads of this process from /proc, which has one directory per thread. Names that
// begin with a dot are skipped, which leaves out "." and "..". The result is 0 if the directory
// cannot be opened.
size_t threadCount() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

class ExtServerTest : public ::testing::Test {
 protected:
  void startWith(ListenerLimits limits) {
    server_ = std::make_unique<ExtServer>("9.9.9", rec_.callbacks(), limits);
    port_ = server_->Start(0);
    ASSERT_GT(port_, 0);
  }
  void SetUp() override { startWith({}); }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Builds the headers of an accepted extension request and appends the extra ones. Nothing is
  // merged or replaced, so a test can send the same header twice, as the "two origins" row does.
  HeaderList ext(HeaderList more = {}) const {
    HeaderList h{{"Host", host()}, {"X-Fenwix", "1"}};
    h.insert(h.end(), more.begin(), more.end());
    return h;
  }
  Reply send(const std::string& method, const std::string& path, const HeaderList& headers, const std::string& body = "") {
    return testhttp::exchange(port_, requestText(method, path, headers, body));
  }
  // Returns a copy made under the lock, or an empty string if no browser was reported yet.
  std::string lastSeen() {
    std::lock_guard lock(rec_.mu);
    return rec_.seen.empty() ? "" : rec_.seen.back();
  }

  Recorder rec_;
  std::unique_ptr<ExtServer> server_;
  int port_ = 0;
};

// The reply table is shared with the extension tests' stand-in for the program, which answers it
// too, so the two cannot drift apart. Its texts may name "{host}" (this server's Host),
// "{port}", "{ourOrigin}" (our Chromium extension's origin) and, as a reply, "{config}".
std::string withPlaceholders(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

TEST_F(ExtServerTest, AnswersEveryRowOfTheReplyTable) {
  const std::map<std::string, std::string> values = {
      {"{host}", host()},
      {"{port}", std::to_string(port_)},
      {"{ourOrigin}", "chrome-extension://" + ownChromiumID()},
      {"{config}", R"({"app":"fenwix","enabled":true})"},
  };
  struct Row {
    std::string name, method, path;
    HeaderList headers;
    std::string body;
    int status;
    std::string reply;  // the JSON body, "" for none
  };
  std::vector<Row> rows;
  std::ifstream in(std::string(FENWIX_SOURCE_DIR) + "/tests/extension/extension_api_cases.json");
  for (const json& c : json::parse(in)) {
    Row row{c["name"], c["method"], c["path"], {}, withPlaceholders(c.value("body", ""), values), c["status"],
            withPlaceholders(c.value("reply", ""), values)};
    for (const json& h : c["headers"]) row.headers.emplace_back(h[0], withPlaceholders(h[1], values));
    rows.push_back(std::move(row));
  }
  ASSERT_FALSE(rows.empty());
  for (const Row& row : rows) {
    Reply r = send(row.method, row.path, row.headers, row.body);
    EXPECT_EQ(r.status, row.status) << row.name;
    if (row.method == "HEAD") continue;
    if (row.reply.empty()) {
      EXPECT_EQ(r.body, "") << row.name;
      continue;
    }
    EXPECT_EQ(r.body, row.reply) << row.name;
    EXPECT_EQ(r.Header("content-type"), "application/json; charset=utf-8") << row.name;
    EXPECT_EQ(r.Header("cache-control"), "no-store") << row.name;
    EXPECT_EQ(r.Header("content-length"), std::to_string(r.body.size())) << row.name;
  }
  std::lock_guard lock(rec_.mu);
  ASSERT_EQ(rec_.adds.size(), 1u);
  EXPECT_EQ(rec_.adds[0].URL, "https://example.com/a.zip");
  ASSERT_EQ(rec_.batches.size(), 1u);
  EXPECT_EQ(rec_.batches[0].Items[0].Text, "one");
  EXPECT_EQ(rec_.shows, 4);
  EXPECT_EQ(rec_.shown, (std::vector<std::string>{"", "3f2a-b1", "", ""}));
  EXPECT_EQ(rec_.seen.size(), 3u);  // the three allowed "/config" requests
}

// Shows which source of the name wins. A valid X-Fenwix-Browser value comes first, with outer
// spaces trimmed, and beats the Origin: "Floorp" wins over Firefox. A value that is empty, longer
// than 32 characters or contains a slash is passed over, and the Origin or User-Agent decides.
// With nothing to go by the name is "Chrome".
TEST_F(ExtServerTest, NamesTheBrowserThatFetchedConfig) {
  const std::string firefoxAgent = "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
  // The Edge and Opera agents also contain "Chrome" and "Safari", so the more specific token has
  // to win over those.
  const std::string edgeAgent = "Mozilla/5.0 AppleWebKit/537.36 Chrome/126.0 Safari/537.36 Edg/126.0";
  const std::string operaAgent = "Mozilla/5.0 AppleWebKit/537.36 Chrome/126.0 Safari/537.36 OPR/111.0";
  const std::string chromeAgent = "Mozilla/5.0 AppleWebKit/537.36 Chrome/126.0 Safari/537.36";
  struct Case {
    HeaderList headers;
    std::string name;
  } cases[] = {
      {{{"Origin", "moz-extension://x"}}, "Firefox"},
      {{{"Origin", "moz-extension://x"}, {"X-Fenwix-Browser", "Floorp"}}, "Floorp"},
      {{{"X-Fenwix-Browser", "  Brave Beta 1.2_x-y  "}}, "Brave Beta 1.2_x-y"},
      {{{"X-Fenwix-Browser", std::string(33, 'a')}, {"User-Agent", edgeAgent}}, "Edge"},
      {{{"X-Fenwix-Browser", std::string(32, 'a')}}, std::string(32, 'a')},
      {{{"X-Fenwix-Browser", "Vivaldi/6"}, {"User-Agent", operaAgent}}, "Opera"},
      {{{"X-Fenwix-Browser", ""}, {"User-Agent", firefoxAgent}}, "Firefox"},
      {{{"User-Agent", chromeAgent}}, "Chrome"},
      {{}, "Chrome"},
  };
  for (const Case& c : cases) {
    // Ends the test on a refusal, as lastSeen would otherwise return the name left by an earlier
    // case.
    ASSERT_EQ(send("GET", "/config", ext(c.headers)).status, 200) << c.name;
    // Reads right after the reply, so onSeen must have run before the server answered.
    EXPECT_EQ(lastSeen(), c.name);
  }
}

TEST_F(ExtServerTest, CleansPayloadsBeforeHandingThemOn) {
  // The title is 199 + 2 + 99 = 300 bytes. A plain cut at 200 would keep half of the two-byte
  // letter and leave invalid UTF-8, so the expected title ends before it, at 199 bytes.
  const std::string title = std::string(199, 't') + "\xD8\xA7" + std::string(99, 'u');  // 200th byte inside a letter
  ASSERT_EQ(send("POST", "/add", ext(),
                 json{{"url", "https://example.com/v"}, {"title", title}, {"kind", "HLS"}, {"referrer", "file:///etc/passwd"}}.dump())
                .status,
            200);
  // More items than one batch may carry. The surplus is cut off and the request still succeeds; it
  // is not refused as a whole.
  json items = json::array();
  for (int i = 0; i < 6000; ++i) items.push_back({{"url", "https://example.com/" + std::to_string(i)}});
  ASSERT_EQ(send("POST", "/batch", ext(), json{{"items", items}}.dump()).status, 200);

  std::lock_guard lock(rec_.mu);
  ASSERT_EQ(rec_.adds.size(), 1u);
  EXPECT_EQ(rec_.adds[0].Title, std::string(199, 't'));
  // "HLS" in capitals is not taken as a known kind and becomes "file".
  EXPECT_EQ(rec_.adds[0].Kind, "file");
  // The request named no size, and -1 stands for an unknown one.
  EXPECT_EQ(rec_.adds[0].Size, -1);
  // A referrer that is not a web address is dropped, while the download itself is kept.
  EXPECT_EQ(rec_.adds[0].Referrer, "");
  EXPECT_EQ(rec_.adds[0].Source, "user");
  ASSERT_EQ(rec_.batches.size(), 1u);
  EXPECT_EQ(rec_.batches[0].Items.size(), MaxBatchItems);
}

TEST_F(ExtServerTest, BodiesUpTo4MiBAreReadAndLargerOnesRefused) {
  // Builds valid JSON of exactly the given size, so that only the length can be the reason for a
  // refusal. The head has 42 bytes and the closing quote and brace 2: for size 100 the filler is
  // 56 bytes.
  auto bodyOf = [](size_t size) {
    std::string head = R"({"url":"https://example.com/big","title":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  const std::string atLimit = bodyOf(MaxExtBody);
  const std::string overLimit = bodyOf(MaxExtBody + 1);
  EXPECT_EQ(send("POST", "/add", ext(), atLimit).status, 200);
  // The size is judged before the path: "/nowhere" would get 404 with a small body, but gets 400
  // here.
  for (const char* path : {"/add", "/show", "/nowhere"}) {
    Reply r = send("POST", path, ext(), overLimit);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.body, R"({"ok":false,"error":"too large"})") << path;
  }
  // Without a declared length the body is counted as it arrives.
  std::string chunked = requestText("POST", "/add", ext({{"Transfer-Encoding", "chunked"}}));
  // The last piece may be shorter than the others. With a limit of 4 MiB the body splits into 64
  // full pieces and one of a single byte.
  for (size_t at = 0; at < overLimit.size(); at += 65536) {
    const std::string piece = overLimit.substr(at, 65536);
    char size[16];
    // Chunked coding wants the size in hex on its own line: a full piece is announced as "10000".
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  // A chunk of size zero ends the body, so the request is complete and the refusal can't come from
  // a cut-off transfer.
  chunked += "0\r\n\r\n";
  EXPECT_EQ(testhttp::exchange(port_, chunked).body, R"({"ok":false,"error":"too large"})");
  // A client that waits for "100 Continue" is refused before it sends anything.
  Connection c(port_);
  // Only the head is sent, so the answer must rest on the declared length alone.
  ASSERT_TRUE(c.send("POST /add HTTP/1.1\r\nHost: " + host() + "\r\nX-Fenwix: 1\r\nExpect: 100-continue\r\nContent-Length: " +
                     std::to_string(overLimit.size()) + "\r\n\r\n"));
  EXPECT_EQ(c.read().status, 400);
  std::lock_guard lock(rec_.mu);
  // Just the body at the limit came through. The zero below shows that the oversized "/show" had
  // no effect either.
  EXPECT_EQ(rec_.adds.size(), 1u);
  EXPECT_EQ(rec_.shows, 0);
}

TEST_F(ExtServerTest, A100MiBBodyIsRefusedWithoutReadingIt) {
  for (const bool extension : {true, false}) {
    Connection c(port_);
    ASSERT_TRUE(c.connected());
    HeaderList headers{{"Host", host()}, {"Content-Length", "104857600"}};
    if (extension) headers.push_back({"X-Fenwix", "1"});
    ASSERT_TRUE(c.send(requestText("POST", "/add", headers)));
    std::atomic<size_t> sent{0};
    std::thread sender([&] {
      const std::string block(65536, 'x');
      while (sent < (100u << 20) && c.send(block)) sent += block.size();
    });
    Reply r = c.read();
    EXPECT_EQ(r.status, extension ? 400 : 0) << "without the header, no answer at all";
    EXPECT_TRUE(c.closedWithin(10s));
    ::shutdown(c.fd(), SHUT_RDWR);  // ends the sender if the kernel still takes its bytes
    sender.join();
    // What the socket buffers held, and what the server dropped while closing: far from 100 MiB.
    EXPECT_LT(sent.load(), 40u << 20);
  }
  EXPECT_EQ(send("GET", "/ping", ext()).status, 200);
}

TEST_F(ExtServerTest, TwoHundredParallelConnectionsAreAllServed) {
  constexpr int clients = 200;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  std::mutex mu;
  std::condition_variable cv;
  // The gate that releases the clients together; it is read and written under mu.
  bool go = false;
  for (int i = 0; i < clients; ++i) {
    // The index is captured by value because the loop goes on changing it. Everything else is by
    // reference and stays alive until the joins below.
    threads.emplace_back([&, i] {
      Connection c(port_);
      {
        std::unique_lock lock(mu);
        // The predicate also covers a client that arrives after the notification: it finds go
        // already true and does not wait.
        cv.wait(lock, [&] { return go; });
      }
      const std::string body = json{{"url", "https://example.com/" + std::to_string(i)}}.dump();
      if (c.send(requestText("POST", "/add", ext(), body)) && c.read().status == 200) ++ok;
    });
  }
  {
    std::lock_guard lock(mu);
    // Set under the lock so that a client can't check the flag, miss the notification and then
    // sleep forever.
    go = true;
  }
  cv.notify_all();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(ok.load(), clients);
  std::set<std::string> urls;
  {
    std::lock_guard lock(rec_.mu);
    for (const AddPayload& p : rec_.adds) urls.insert(p.URL);
  }
  // The set drops repeats, so 200 distinct addresses prove that no request was lost or mixed up
  // with another, which a plain count of payloads would not show.
  EXPECT_EQ(urls.size(), static_cast<size_t>(clients));
}

TEST_F(ExtServerTest, KeptAliveConnectionsServeSeveralRequests) {
  Connection c(port_);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.send(requestText("GET", "/ping", ext())));
    EXPECT_EQ(c.read().status, 200) << i;
  }
  // A refused body is never read as the next request: the connection ends after the answer.
  ASSERT_TRUE(c.send(requestText("POST", "/add", ext({{"Origin", "https://example.com"}}), "GET /ping HTTP/1.1\r\n\r\n")));
  EXPECT_EQ(c.read().status, 403);
  EXPECT_TRUE(c.closedWithin(5s));
}

TEST_F(ExtServerTest, AFloodTakesNoMoreThreadsAndDoesNotStarveTheServer) {
  ListenerLimits limits;
  limits.Workers = 2;
  limits.Waiting = 3;
  limits.RequestTimeout = 1500ms;
  startWith(limits);
  ASSERT_EQ(send("GET", "/ping", ext()).status, 200);  // the workers are up
  const size_t before = threadCount();
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<Connection>(port_));
  // Two hold the workers and three wait; the rest are told at once that the server is busy.
  int busy = 0;
  for (auto& c : idle) busy += c->read(300ms).status == 503;
  EXPECT_GE(busy, 10);
  EXPECT_EQ(threadCount(), before);
  // The silent ones run out of time; the server answers again.
  Reply r;
  for (int i = 0; i < 50 && r.status != 200; ++i) {
    r = send("GET", "/ping", ext());
    if (r.status != 200) std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(r.status, 200);
}

TEST_F(ExtServerTest, AnIdleKeptAliveConnectionGivesWayToAWaitingOne) {
  ListenerLimits limits;
  limits.Workers = 1;
  limits.KeepAliveIdle = 60s;
  startWith(limits);
  Connection first(port_);
  ASSERT_TRUE(first.send(requestText("GET", "/ping", ext())));
  ASSERT_EQ(first.read().status, 200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send("GET", "/ping", ext()).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(ExtServerTest, SlowOrOversizedHeadersEndTheConnection) {
  ListenerLimits limits;
  limits.RequestTimeout = 500ms;
  startWith(limits);
  Connection slow(port_);
  ASSERT_TRUE(slow.send("GET /ping HTTP/1.1\r\nHost: " + host() + "\r\nX-Fenwix: 1\r\n"));
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    slow.send("X");  // one byte at a time keeps a connection alive that has no time limit
    closed = slow.closedWithin(100ms);
  }
  EXPECT_TRUE(closed);

  Connection big(port_);
  big.send(requestText("GET", "/ping", ext({{"X-Filler", std::string(40000, 'f')}})));
  EXPECT_NE(big.read().status, 200);
  EXPECT_TRUE(big.closedWithin(5s));
  EXPECT_EQ(send("GET", "/ping", ext()).status, 200);
}

// Eight connections that each sent one body byte every 3 s held all eight workers: every "/ping"
// timed out for as long as they kept at it. Slow requests now get all workers but one, and each
// request has one deadline for its head and body together.
TEST_F(ExtServerTest, SlowClientsOnEveryWorkerNeverFreezeTheShortRequests) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const ListenerLimits limits;
  const std::string head = "POST /add HTTP/1.1\r\nHost: " + host() + "\r\nX-Fenwix: 1\r\nContent-Length: 100\r\n\r\n";
  struct Slow {
    std::string first;  // sent at once
    std::string drip;   // then one byte of it every 3 s
  };
  std::vector<Slow> slow;
  for (size_t i = 0; i < limits.Workers; ++i) slow.push_back({head, std::string(100, 'x')});
  for (int i = 0; i < 4; ++i) slow.push_back({"", "GET /config HTTP/1.1\r\n"});
  std::atomic<bool> done{false};
  std::vector<Clock::duration> heldFor(slow.size(), Clock::duration::max());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < slow.size(); ++i) {
    clients.emplace_back([&, i] {
      Connection c(port_);
      if (!slow[i].first.empty() && !c.send(slow[i].first)) return;
      for (char byte : slow[i].drip) {
        if (!c.send(std::string(1, byte)) || c.closedWithin(3s) || done) break;
      }
      if (!done) heldFor[i] = Clock::now() - start;
    });
  }
  std::this_thread::sleep_for(1500ms);  // every worker has had a slow request by now
  int pings = 0, answered = 0;
  while (Clock::now() - start < 13s) {
    Connection c(port_);
    ++pings;
    if (c.send(requestText("GET", "/ping", ext())) && c.read(3s).status == 200) ++answered;
    std::this_thread::sleep_for(300ms);
  }
  done = true;
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered, pings) << "every ping is answered while the slow clients go on";
  for (size_t i = 0; i < slow.size(); ++i) {
    EXPECT_LT(heldFor[i], limits.RequestTimeout + 2s) << "slow client " << i << " is let go within the request's time";
  }
}

// The ids are the ones Chromium gives (checked with Debian's Chromium 156: the extension folder
// loaded unpacked with the key, and a copy without it from the folder below).
TEST(ExtensionIDs, AreWhatChromiumCallsOurExtension) {
  EXPECT_EQ(ownChromiumID(), "eepbdpcdgolfkkjmckaicfmjibjppinp");
  EXPECT_EQ(chromiumIDFromPath("/tmp/extid/nokey"), "hofiahmncndokhmjolbjnogbpkmpebnn");
  EXPECT_EQ(chromiumIDFromKey("not base64!"), "");
  EXPECT_EQ(ownExtOrigins().ChromiumIDs, std::vector<std::string>{ownChromiumID()});
}

TEST(ExtServerPorts, TakesTheFirstFreePortOfFive) {
  const int base = freeRange();
  ASSERT_GT(base, 0);
  Recorder rec;
  {
    PortHolder taken(base);
    ASSERT_TRUE(taken.held());
    ExtServer server("1", rec.callbacks());
    EXPECT_EQ(server.Start(base), base + 1);
    EXPECT_EQ(server.Port(), base + 1);
    // The setting changes: the old port is let go, the new range served.
    server.Restart(base + 2);
    EXPECT_EQ(server.Port(), base + 2);
    EXPECT_TRUE(PortHolder(base + 1).held());
    EXPECT_EQ(testhttp::exchange(base + 2, requestText("GET", "/ping", {{"Host", "localhost:" + std::to_string(base + 2)}, {"X-Fenwix", "1"}}))
                  .status,
              200);
  }
  {
    std::vector<std::unique_ptr<PortHolder>> all;
    for (int i = 0; i < ExtPortCount; ++i) all.push_back(std::make_unique<PortHolder>(base + i));
    ExtServer server("1", rec.callbacks());
    EXPECT_EQ(server.Start(base), 0);
    EXPECT_EQ(server.Port(), 0);
  }
}

TEST_F(ExtServerTest, RestartDoesNotWaitForIdleConnections) {
  Connection idle(port_);
  ASSERT_TRUE(idle.send(requestText("GET", "/ping", ext())));
  ASSERT_EQ(idle.read().status, 200);
  Connection half(port_);
  ASSERT_TRUE(half.send("POST /add HTTP/1.1\r\nHost: " + host() + "\r\nX-Fenwix: 1\r\nContent-Length: 100\r\n\r\n{"));
  const int old = port_;
  const auto start = std::chrono::steady_clock::now();
  server_->Restart(0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_NE(server_->Port(), 0);
  EXPECT_TRUE(idle.closedWithin(1s));
  EXPECT_TRUE(half.closedWithin(1s));
  EXPECT_FALSE(Connection(old).connected());
  server_->Close();
  EXPECT_EQ(server_->Port(), 0);
  EXPECT_EQ(server_->Start(0), 0);
}

}  // namespace
}  // namespace app

namespace app {
namespace {

// The times are passed in as arguments, so minutes of ageing are checked without sleeping.
TEST(BrowsersSeen, ANewBrowserChangesTheListAndARepeatDoesNot) {
  using namespace std::chrono_literals;
  BrowsersSeen seen;
  const auto t0 = BrowsersSeen::Clock::now();
  EXPECT_TRUE(seen.Seen("Firefox", t0));
  // Returns false as the list stays the same, but the time still counts: Firefox now lives from
  // the 60th second, not from t0.
  EXPECT_FALSE(seen.Seen("Firefox", t0 + 60s));
  EXPECT_TRUE(seen.Seen("Chrome", t0 + 61s));
  EXPECT_EQ(seen.List(t0 + 61s), (std::vector<std::string>{"Chrome", "Firefox"}));
  // Five minutes after the last call a browser drops out; heard from again, it is news again.
  EXPECT_EQ(seen.List(t0 + 60s + 5min), (std::vector<std::string>{"Chrome"}));
  // Firefox, last heard at 60 s, is gone at exactly five minutes after that, while Chrome from 61
  // s has one second left. This call therefore reports a change.
  EXPECT_TRUE(seen.Seen("Firefox", t0 + 60s + 5min));
  EXPECT_TRUE(seen.List(t0 + 20min).empty());
}

}  // namespace
}  // namespace app
