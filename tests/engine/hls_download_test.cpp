// HLSDownload end to end against the loopback test server: streams made here (clear, AES-128 with
// our own keys and IVs, fMP4 with initialisation sections, byte ranges, behind a master playlist)
// must come out byte-identical to our own in-order decryption and concatenation; then the order of
// writing, the fetch window, pause and resume, restarts from zero, retries and the failure texts.
#include "engine/hls_download.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "engine/aes128.h"
#include "engine/probe.h"
#include "tests/support/download_harness.h"
#include "tests/support/test_server.h"

namespace engine {
namespace {

using testsrv::FileOptions;
using testsrv::ReadFile;
using testsrv::TempDir;
using testsrv::TestServer;
using namespace std::chrono_literals;

// ---- a manager stand-in around one HLSDownload ------------------------------------------------

class HLSHarness {
 public:
  // The Env handed to the downloader holds a pointer to recMu_ and lambdas that capture this, and
  // the downloader also gets the address of rec_. The harness therefore has to stay at one address
  // for as long as dl_ exists.
  HLSHarness(Record rec, Settings settings, Duration backoff = milliseconds(1))
      : rec_(std::move(rec)), settings_(std::move(settings)) {
    Env env;
    env.RecMu = &recMu_;
    env.Settings = [this] { return settings_; };
    env.OnStatus = [this] { notify(); };
    env.OnDone = [this] { notify(); };
    dl_ = std::make_unique<HLSDownload>(&rec_, env, backoff);
    // Started last, once dl_ is set, because the thread uses dl_ with no check. It drives Tick()
    // every 100 ms until stop_ is set.
    ticker_ = std::thread([this] {
      while (!stop_.load()) {
        std::this_thread::sleep_for(100ms);
        dl_->Tick();
      }
    });
  }
  // The order matters. The ticker calls into dl_, so it is joined before dl_ goes away. dl_ is
  // then destroyed by hand, because waitMu_ and waitCv_ are declared after it: left to the
  // implicit member order, they would be destroyed first while notify() could still be called from
  // the downloader.
  ~HLSHarness() {
    stop_.store(true);
    ticker_.join();
    dl_->Pause();
    dl_.reset();
  }

  void Start() { dl_->Start(); }
  void Pause() { dl_->Pause(); }
  HLSDownload& Downloader() { return *dl_; }
  // Returns a copy made under recMu_, the mutex the downloader was given for the same record, so a
  // test can compare several fields of one consistent state.
  Record Snapshot() {
    std::lock_guard lock(recMu_);
    return rec_;
  }
  void Edit(const std::function<void(Record&)>& fn) {
    std::lock_guard lock(recMu_);
    fn(rec_);
  }
  // Ends on Completed or Error, or at the timeout, and returns the status of that moment, so a
  // timeout shows up as some other status in the caller's comparison. A paused download does not
  // count as ended. The predicate takes recMu_ while waitMu_ is held, so a callback that reaches
  // notify() must not be holding recMu_, or the two threads could block each other.
  DownloadStatus WaitEnd(std::chrono::milliseconds timeout = 30s) {
    std::unique_lock lock(waitMu_);
    waitCv_.wait_for(lock, timeout, [&] {
      DownloadStatus s = Snapshot().Status;
      return s == StatusCompleted || s == StatusError;
    });
    return Snapshot().Status;
  }

 private:
  void notify() {
    // Taking waitMu_ keeps a notification from falling between WaitEnd's look at the status and
    // its going to sleep, where it would be lost.
    std::lock_guard lock(waitMu_);
    waitCv_.notify_all();
  }
  std::mutex recMu_;
  Record rec_;
  Settings settings_;
  std::unique_ptr<HLSDownload> dl_;
  std::mutex waitMu_;
  std::condition_variable waitCv_;
  std::atomic<bool> stop_{false};
  std::thread ticker_;
};

// The 4 connections here are not what limits a download whose record names its own number: the
// window test puts 2 in the record and sees a window of 4 × 2 = 8 segments, not 16.
Settings settingsWith(int retries = 3) {
  Settings s;
  s.Connections = 4;
  s.Retries = retries;
  s.TimeoutSec = 5;
  return s;
}

// Starts from the plain HTTP record and turns it into a stream of unknown length: size -1, marked
// as an estimate. The tests later check that the estimate flag is cleared once the real size is
// known.
Record hlsRecord(const std::string& url, const std::string& dir, const std::string& name, int connections) {
  Record r = testsrv::HTTPRecord(url, dir, name, connections);
  r.Type = TypeHLS;
  r.Size = -1;
  r.SizeEstimated = true;
  return r;
}

// Polls every 5 ms and looks at the predicate before the clock, so a condition that already holds
// succeeds whatever the timeout. False means the time ran out.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// ---- stream material --------------------------------------------------------------------------

std::string bytesOf(uint32_t seed, size_t n) {
  // The standard fixes mt19937's output, so the same seed gives the same bytes on each call. Tests
  // rely on this to build the expected contents a second time instead of keeping them.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// AES-128-CBC; with `pad` the standard PKCS#7 padding, without it the input must be whole blocks.
std::string encrypt(const std::string& plain, const std::string& key, const AESBlock& iv, bool pad = true) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv.data());
  // Has to come after the init call and before the final one, which is where the padding is added.
  // With padding off, input that is not whole blocks makes the final call fail.
  EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
  // Padding adds 1 to 16 bytes, so one block more than the input is the most that can come out: 16
  // bytes in give 32 out.
  std::string out(plain.size() + 16, '\0');
  int n = 0, tail = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  // Writes behind the n bytes the update call produced. For 10,017 bytes the update gives 10,016
  // and this call the last padded block of 16, 10,032 together; with padding off the tail is 0.
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// The IV a segment gets when its key line has none: its media sequence number as a 16-byte
// big-endian value. Only the last byte is set here, so it serves numbers up to 255.
AESBlock seqIV(uint8_t last) {
  AESBlock iv{};
  iv[15] = last;
  return iv;
}

const std::string kPlaylistType = "application/vnd.apple.mpegurl";

void servePlaylist(TestServer& srv, const std::string& path, const std::string& text) {
  FileOptions o;
  o.contentType = kPlaylistType;
  srv.SetFile(path, text, o);
}

// A VOD playlist of `count` clear segments of `size` bytes at /v/seg<i>.ts; returns the contents.
std::vector<std::string> serveClear(TestServer& srv, int count, size_t size, const std::string& playlist = "/v/index.m3u8") {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
  std::vector<std::string> segs;
  for (int i = 0; i < count; ++i) {
    segs.push_back(bytesOf(static_cast<uint32_t>(1000 + i), size));
    // Segments go under /v/ whatever `playlist` says, while the text names them relative to the
    // playlist. A caller that puts the playlist in another folder has to move them there. Since
    // the seed depends only on the index, a second call with a larger count repeats the earlier
    // segments byte for byte.
    srv.SetFile("/v/seg" + std::to_string(i) + ".ts", segs.back());
    text += "#EXTINF:4.0,\nseg" + std::to_string(i) + ".ts\n";
  }
  servePlaylist(srv, playlist, text + "#EXT-X-ENDLIST\n");
  return segs;
}

// Joins the parts in [from, to); `to` is cut to the number of parts, which is how the default
// SIZE_MAX comes to mean the end.
std::string concat(const std::vector<std::string>& parts, size_t from = 0, size_t to = SIZE_MAX) {
  std::string out;
  for (size_t i = from; i < std::min(to, parts.size()); ++i) out += parts[i];
  return out;
}

// A segment path whose answers wait until the gate opens (or 10 s pass).
class Gate {
 public:
  // Opening is final: open_ is never set back, so requests that arrive afterwards pass straight
  // through Wait().
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    // The predicate covers a gate opened before the wait began as well as spurious wakeups. The
    // time limit lets a held answer go out even if a failing test never opens the gate.
    cv_.wait_for(lock, 10s, [&] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard lock(mu_);
    return open_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Replaces what was served at this path. The handler shares ownership of the gate, so it outlives
// the test's own pointer. The request is not looked at: the answer is the whole body with status
// 200, even to a range request.
void serveGated(TestServer& srv, const std::string& path, std::string body, std::shared_ptr<Gate> gate) {
  srv.SetHandler(path, [body = std::move(body), gate](const testsrv::Request&) {
    gate->Wait();
    return testsrv::Reply{200, {{"Content-Type", "video/mp2t"}}, body};
  });
}

// ---- the tests --------------------------------------------------------------------------------

struct StreamCase {
  const char* name;
  std::function<std::string(TestServer&)> setup;  // serves the stream, returns the expected file
  // The path the download starts from. It comes last and has a default, so a case names it only
  // when it begins at a master playlist.
  std::string entry = "/v/index.m3u8";
};

TEST(HLSDownload, SavesStreamsByteForByte) {
  const std::string key1 = bytesOf(1, 16), key2 = bytesOf(2, 16);
  const StreamCase cases[] = {
      {"clear segments of awkward sizes",
       [](TestServer& srv) {
         std::vector<std::string> segs;
         std::string text = "#EXTM3U\n";
         size_t sizes[] = {1000, 200'000, 1, 18'800, 3};
         for (size_t i = 0; i < std::size(sizes); ++i) {
           segs.push_back(bytesOf(static_cast<uint32_t>(i), sizes[i]));
           srv.SetFile("/v/c" + std::to_string(i) + ".ts", segs.back());
           text += "#EXTINF:2.5,\nc" + std::to_string(i) + ".ts\n";
         }
         servePlaylist(srv, "/v/index.m3u8", text + "#EXT-X-ENDLIST\n");
         return concat(segs);
       }},
      {"AES-128 with written IVs, sequence IVs, a key change and clear segments between",
       [&](TestServer& srv) {
         srv.SetFile("/keys/one.key", key1);
         srv.SetFile("/keys/two.key", key2);
         const std::string ivText = "0x000102030405060708090A0B0C0D0E0F";
         const AESBlock iv = ivFor(ivText, 0);
         // The sequence starts at 7, so segment i has number 7 + i. The key's link is relative to
         // the playlist in /v/ and leads to /keys/one.key.
         std::string text = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/one.key\",IV=" + ivText + "\n";
         std::vector<std::string> plain;
         for (int i = 0; i < 6; ++i) {
           // Segment 0 has 10,000 bytes, exactly 625 blocks, so its padding is a whole extra
           // block. Each further segment is 17 bytes longer, which takes one byte off the padding:
           // 15 for segment 1, 14 for segment 2, and so on.
           plain.push_back(bytesOf(static_cast<uint32_t>(50 + i), 10'000 + 16 * static_cast<size_t>(i) + static_cast<size_t>(i)));
           std::string body;
           // Segments 0 to 2 share the written IV. Segments 3 and 4 use the second key with their
           // sequence numbers, 10 and 11, as IVs, and segment 5 is served in the clear.
           if (i < 3) body = encrypt(plain[i], key1, iv);
           else if (i < 5) body = encrypt(plain[i], key2, seqIV(static_cast<uint8_t>(7 + i)));
           else body = plain[i];
           // This key line has no IV attribute, which must also end the use of the IV written on
           // the first one; keeping it would garble the first block of segments 3 and 4.
           if (i == 3) text += "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/two.key\"\n";
           if (i == 5) text += "#EXT-X-KEY:METHOD=NONE\n";
           srv.SetFile("/v/e" + std::to_string(i) + ".ts", body);
           text += "#EXTINF:4,\ne" + std::to_string(i) + ".ts\n";
         }
         servePlaylist(srv, "/v/index.m3u8", text + "#EXT-X-ENDLIST\n");
         return concat(plain);
       }},
      {"fMP4: each initialisation section once, again only where it changes",
       [](TestServer& srv) {
         const std::string init1 = bytesOf(71, 700), init2 = bytesOf(72, 900);
         srv.SetFile("/v/init1.mp4", init1);
         srv.SetFile("/v/init2.mp4", init2);
         std::vector<std::string> segs;
         std::string text = "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-MAP:URI=\"init1.mp4\"\n";
         for (int i = 0; i < 5; ++i) {
           if (i == 2) text += "#EXT-X-MAP:URI=\"init1.mp4\"\n";  // the same section again: not rewritten
           if (i == 3) text += "#EXT-X-MAP:URI=\"init2.mp4\"\n";
           segs.push_back(bytesOf(static_cast<uint32_t>(80 + i), 5000 + static_cast<size_t>(i)));
           srv.SetFile("/v/f" + std::to_string(i) + ".m4s", segs.back());
           text += "#EXTINF:2,\nf" + std::to_string(i) + ".m4s\n";
         }
         // There is no end marker here: the VOD type in the header is enough for the playlist to
         // count as finished. One with neither is refused as LIVE in the test of playlists that
         // cannot be saved.
         servePlaylist(srv, "/v/index.m3u8", text);
         return init1 + segs[0] + segs[1] + segs[2] + init2 + segs[3] + segs[4];
       }},
      {"byte ranges of one file, the section a range of it too",
       [](TestServer& srv) {
         const std::string file = bytesOf(90, 100'000);
         srv.SetFile("/v/single.mp4", file);
         // A range without an offset goes on where the one before it ended: 30,000 bytes from 500,
         // 40,000 from 30,500, then 29,500 from 70,500 up to 100,000. With the 500 bytes of the
         // section in front, the result is the whole file again.
         servePlaylist(srv, "/v/index.m3u8",
                       "#EXTM3U\n#EXT-X-MAP:URI=\"single.mp4\",BYTERANGE=\"500@0\"\n"
                       "#EXT-X-BYTERANGE:30000@500\n#EXTINF:3,\nsingle.mp4\n"
                       "#EXT-X-BYTERANGE:40000\n#EXTINF:3,\nsingle.mp4\n"
                       "#EXT-X-BYTERANGE:29500\n#EXTINF:3,\nsingle.mp4\n#EXT-X-ENDLIST\n");
         return file;
       }},
      {"byte ranges from a server that ignores ranges",
       [](TestServer& srv) {
         const std::string file = bytesOf(91, 300'000);
         FileOptions noRanges;
         noRanges.acceptRanges = false;
         srv.SetFile("/v/whole.ts", file, noRanges);
         servePlaylist(srv, "/v/index.m3u8",
                       "#EXTM3U\n#EXT-X-BYTERANGE:1000@250000\n#EXTINF:3,\nwhole.ts\n"
                       "#EXT-X-BYTERANGE:150000@0\n#EXTINF:3,\nwhole.ts\n"
                       "#EXT-X-BYTERANGE:70000@200000\n#EXTINF:3,\nwhole.ts\n#EXT-X-ENDLIST\n");
         // The ranges jump backwards and leave parts of the file out, so each has to be cut from
         // the full 300,000-byte answer at its own offset. Saving the answers as they come would
         // give a different file.
         return file.substr(250'000, 1000) + file.substr(0, 150'000) + file.substr(200'000, 70'000);
       }},
      {"the best variant of a master playlist",
       [](TestServer& srv) {
         auto segs = serveClear(srv, 3, 4000, "/v/1080/index.m3u8");
         // serveClear put the segments in /v/, but the names in this playlist resolve to /v/1080/.
         // They are removed from the old place so that resolving against the wrong folder fails
         // instead of finding them.
         for (int i = 0; i < 3; ++i) srv.Remove("/v/seg" + std::to_string(i) + ".ts");
         for (int i = 0; i < 3; ++i) srv.SetFile("/v/1080/seg" + std::to_string(i) + ".ts", segs[static_cast<size_t>(i)]);
         // low/index.m3u8 is not served, so picking the smaller variant would end in an error and
         // not merely in other contents.
         servePlaylist(srv, "/v/master.m3u8",
                       "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow/index.m3u8\n"
                       "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\n1080/index.m3u8\n");
         return concat(segs);
       },
       "/v/master.m3u8"},
  };
  for (const StreamCase& c : cases) {
    // A new server for each case, so the request counts checked below start from zero.
    TestServer srv;
    const std::string want = c.setup(srv);
    std::string dir = TempDir("hls");
    // A file of the same name already exists: the result takes the next free name.
    { std::ofstream(dir + "/out.ts") << "older"; }
    HLSHarness h(hlsRecord(srv.URL(c.entry), dir, "out.ts", 3), settingsWith());
    h.Start();
    ASSERT_EQ(h.WaitEnd(), StatusCompleted) << c.name << ": " << h.Snapshot().Error;
    Record r = h.Snapshot();
    EXPECT_EQ(r.Filename, "out (1).ts") << c.name;
    EXPECT_TRUE(ReadFile(dir + "/out (1).ts") == want) << c.name;
    EXPECT_EQ(ReadFile(dir + "/out.ts"), "older") << c.name;
    // The temporary file is named after the requested out.ts, not after the name finally taken,
    // and must be gone once the result is in place.
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.ts.fenwix")) << c.name;
    EXPECT_EQ(r.Size, static_cast<int64_t>(want.size())) << c.name;
    EXPECT_EQ(r.Downloaded, r.Size) << c.name;
    EXPECT_FALSE(r.SizeEstimated) << c.name;
    ASSERT_TRUE(r.HLS.has_value()) << c.name;
    EXPECT_EQ(r.HLS->Done, r.HLS->Total) << c.name;
    EXPECT_GT(r.CompletedAt, 0) << c.name;
    EXPECT_GT(r.Duration, 0) << c.name;
    if (std::string(c.entry) == "/v/master.m3u8") {
      EXPECT_EQ(r.URL, srv.URL("/v/1080/index.m3u8")) << "later starts fetch the variant directly";
    }
    // At most one, not exactly one, because each of these files is served in just one of the cases
    // and the others never ask for it. In the fMP4 case init1.mp4 is named twice and still fetched
    // once.
    for (const char* shared : {"/keys/one.key", "/keys/two.key", "/v/init1.mp4", "/v/init2.mp4"}) {
      EXPECT_LE(srv.Requests(shared), 1) << c.name << ": " << shared << " is fetched once per start";
    }
    std::filesystem::remove_all(dir);
  }
}

// Links are resolved against the playlist's address when it is read, and each is requested
// exactly as resolved: queries and escapes as written, dot segments gone.
TEST(HLSDownload, LinksAreRequestedExactlyAsResolved) {
  TestServer srv;
  const std::string key = bytesOf(3, 16), one = bytesOf(4, 3000), two = bytesOf(5, 4000);
  // The files are registered under their escaped paths. A request with %2B turned into + would ask
  // for a different path and find nothing.
  srv.SetFile("/keys/k%2B1.key", key);
  srv.SetFile("/v/seg%20one.ts", encrypt(one, key, seqIV(0)));
  srv.SetFile("/v/two.ts", encrypt(two, key, seqIV(1)));
  servePlaylist(srv, "/v/index.m3u8",
                "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/k%2B1.key?id=a%3Db\"\n"
                "#EXTINF:2,\nseg%20one.ts?sig=x%2Fy&e=1\n#EXTINF:2,\n./sub/../two.ts?t=%7E\n#EXT-X-ENDLIST\n");
  std::string dir = TempDir("hls-links");
  HLSHarness h(hlsRecord(srv.URL("/v/index.m3u8?token=a%26b"), dir, "out.ts", 2), settingsWith());
  h.Start();
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  EXPECT_TRUE(ReadFile(dir + "/out.ts") == one + two);
  // The last request's target includes the query. The token on the playlist's address must not
  // spread to the links, %7E must not become ~, and ./sub/../two.ts must arrive as /v/two.ts.
  const std::pair<const char*, const char*> targets[] = {
      {"/v/index.m3u8", "/v/index.m3u8?token=a%26b"},
      {"/keys/k%2B1.key", "/keys/k%2B1.key?id=a%3Db"},
      {"/v/seg%20one.ts", "/v/seg%20one.ts?sig=x%2Fy&e=1"},
      {"/v/two.ts", "/v/two.ts?t=%7E"},
  };
  for (const auto& [path, target] : targets) EXPECT_EQ(srv.LastRequest(path).target, target);
  std::filesystem::remove_all(dir);
}

// Missing folders are made 0755 whatever the process's umask allows.
TEST(HLSDownload, MissingFoldersAreMadeWithMode0755) {
  TestServer srv;
  auto segs = serveClear(srv, 2, 1000);
  std::string dir = TempDir("hls-mode");
  // With an empty umask the mode passed when a folder is made takes effect unchanged, so a folder
  // requested as 0777 would show up as 0777 below. A usual umask of 022 would hide that by turning
  // it into 0755.
  const mode_t old = umask(0);
  HLSHarness h(hlsRecord(srv.URL("/v/index.m3u8"), dir + "/a/b", "out.ts", 2), settingsWith());
  h.Start();
  DownloadStatus ended = h.WaitEnd();
  // The umask belongs to the whole process. It is put back before the assertion, since a failing
  // ASSERT leaves the function at once and later tests would run with the changed value.
  umask(old);
  ASSERT_EQ(ended, StatusCompleted) << h.Snapshot().Error;
  for (const std::string& folder : {dir + "/a", dir + "/a/b"}) {
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear
    // too.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
  }
  std::filesystem::remove_all(dir);
}

TEST(HLSDownload, SegmentsFinishingOutOfOrderAreWrittenInOrder) {
  TestServer srv;
  auto segs = serveClear(srv, 3, 3000);
  auto gate0 = std::make_shared<Gate>(), gate1 = std::make_shared<Gate>();
  serveGated(srv, "/v/seg0.ts", segs[0], gate0);
  serveGated(srv, "/v/seg1.ts", segs[1], gate1);
  std::string dir = TempDir("hls-order");
  HLSHarness h(hlsRecord(srv.URL("/v/index.m3u8"), dir, "out.ts", 3), settingsWith());
  h.Start();
  auto view = [&] { return std::get<HLSView>(h.Downloader().SegmentView()); };
  // Ready lists segments that are fetched but not yet written, and Done counts those written.
  // Segment 2 has arrived but has to wait for 0 and 1.
  ASSERT_TRUE(waitUntil([&] { return view().Ready == std::vector<int>{2}; }));
  EXPECT_EQ(view().Inflight, (std::vector<int>{0, 1}));
  EXPECT_EQ(view().Done, 0);
  gate1->Open();
  // Segment 1 joins the waiting ones, and still nothing is written while 0 is missing. Opening its
  // gate then lets all three go out in order.
  ASSERT_TRUE(waitUntil([&] { return view().Ready == std::vector<int>{1, 2}; }));
  EXPECT_EQ(view().Done, 0);
  gate0->Open();
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  EXPECT_TRUE(ReadFile(dir + "/out.ts") == concat(segs));
  std::filesystem::remove_all(dir);
}

// An encrypted stream behind a master playlist: /m.m3u8 → /v/index.m3u8 → /v/seg<i>.ts with the
// key at /v/k.key; with a gate, the segments wait for it. Returns the plain contents.
std::string serveEncryptedBehindMaster(TestServer& srv, int count, std::shared_ptr<Gate> gate = nullptr) {
  const std::string key = bytesOf(9, 16);
  srv.SetFile("/v/k.key", key);
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\"\n";
  std::string plain;
  for (int i = 0; i < count; ++i) {
    std::string seg = bytesOf(static_cast<uint32_t>(300 + i), 5000);
    plain += seg;
    const std::string path = "/v/seg" + std::to_string(i) + ".ts";
    // The playlist sets no media sequence, so numbering starts at 0 and segment i uses i as its
    // IV. seqIV takes a single byte, which limits `count` to 256.
    std::string body = encrypt(seg, key, seqIV(static_cast<uint8_t>(i)));
    if (gate) {
      serveGated(srv, path, std::move(body), gate);
    } else {
      srv.SetFile(path, std::move(body));
    }
    text += "#EXTINF:4.0,\nseg" + std::to_string(i) + ".ts\n";
  }
  servePlaylist(srv, "/v/index.m3u8", text + "#EXT-X-ENDLIST\n");
  servePlaylist(srv, "/m.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nv/index.m3u8\n");
  return plain;
}

// Probing reads both playlists; the download that follows starts from them, and only that first
// start does: a later one reads the server's current playlists.
TEST(HLSDownload, ADownloadRightAfterItsProbeReadsNoPlaylistAgain) {
  TestServer srv;
  const std::string plain = serveEncryptedBehindMaster(srv, 4);
  ProbeOptions po;
  po.Settings = settingsWith();
  // Only the address links the probe to the downloads below: nothing from its result is put into
  // their records.
  auto probed = Probe({}, srv.URL("/m.m3u8"), po);
  ASSERT_TRUE(probed.Ok()) << probed.Err.Text();
  ASSERT_EQ(srv.Requests("/m.m3u8"), 1);
  ASSERT_EQ(srv.Requests("/v/index.m3u8"), 1);
  // The first download adds no playlist request to the probe's one, and the second reads both
  // playlists anew. The expected count is therefore the number of the start: 1, then 2.
  for (int start = 1; start <= 2; ++start) {
    std::string dir = TempDir("hls-probed");
    HLSHarness h(hlsRecord(srv.URL("/m.m3u8"), dir, "out.ts", 4), settingsWith());
    h.Start();
    ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
    EXPECT_TRUE(ReadFile(dir + "/out.ts") == plain);
    EXPECT_EQ(srv.Requests("/m.m3u8"), start) << "start " << start;
    EXPECT_EQ(srv.Requests("/v/index.m3u8"), start) << "start " << start;
    std::filesystem::remove_all(dir);
  }
}

TEST(HLSDownload, TheKeyIsAskedForWhileTheFirstSegmentsAreFetched) {
  TestServer srv;
  auto gate = std::make_shared<Gate>();
  const std::string plain = serveEncryptedBehindMaster(srv, 3, gate);
  std::string dir = TempDir("hls-key");
  HLSHarness h(hlsRecord(srv.URL("/v/index.m3u8"), dir, "out.ts", 3), settingsWith());
  h.Start();
  // Every segment is held back by the server: only a key asked for beside them can arrive.
  EXPECT_TRUE(waitUntil([&] { return srv.Requests("/v/k.key") == 1; }, 8s));  // the gate gives way after 10 s
  EXPECT_FALSE(gate->IsOpen());
  gate->Open();
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  EXPECT_TRUE(ReadFile(dir + "/out.ts") == plain);
  // Still one request after the end: the key fetched early is the one the segments are decrypted
  // with.
  EXPECT_EQ(srv.Requests("/v/k.key"), 1);
  std::filesystem::remove_all(dir);
}

TEST(HLSDownload, FetchingStaysWithinFourTimesTheParallelismAheadOfTheWriter) {
  TestServer srv;
  auto segs = serveClear(srv, 40, 2000);
  auto gate = std::make_shared<Gate>();
  serveGated(srv, "/v/seg0.ts", segs[0], gate);
  std::string dir = TempDir("hls-window");
  // The record's 2 connections give a window of 8 segments, 0 to 7. Segment 0 stays in flight and
  // the other seven can be fetched, but not written.
  HLSHarness h(hlsRecord(srv.URL("/v/index.m3u8"), dir, "out.ts", 2), settingsWith());
  h.Start();
  auto view = [&] { return std::get<HLSView>(h.Downloader().SegmentView()); };
  // With segment 0 held back, segments 1..7 arrive and nothing further is asked for.
  ASSERT_TRUE(waitUntil([&] { return view().Ready.size() == 7; }));
  // Gives a fetch beyond the window time to show itself; without the pause the checks below could
  // run before it was sent.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(view().Ready, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(view().Inflight, std::vector<int>{0});
  for (int i = 8; i < 40; ++i) EXPECT_EQ(srv.Requests("/v/seg" + std::to_string(i) + ".ts"), 0) << i;
  gate->Open();
  ASSERT_EQ(h.WaitEnd(), StatusCompleted) << h.Snapshot().Error;
  EXPECT_TRUE(ReadFile(dir + "/out.ts") == concat(segs));
  std::filesystem::remove_all(dir);
}

// Pauses a download of 20 equal segments with 0..9 written and 10..13 held back by the server.
struct PausedAtTen {
  // Declared before h, so the server is still there while the harness and its downloader are torn
  // down.
  TestServer srv;
  std::vector<std::string> segs;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::string dir = TempDir("hls-pause");
  std::unique_ptr<HLSHarness> h;

  PausedAtTen() {
    segs = serveClear(srv, 20, 10'000);
    // All of 10 to 19 are gated, but with 4 connections only 10 to 13 can be in flight, and they
    // block the rest until the gate opens.
    for (int i = 10; i < 20; ++i) serveGated(srv, "/v/seg" + std::to_string(i) + ".ts", segs[static_cast<size_t>(i)], gate);
    h = std::make_unique<HLSHarness>(hlsRecord(srv.URL("/v/index.m3u8"), dir, "out.ts", 4), settingsWith());
    h->Start();
  }
  // Returns false when the expected state is not reached in time, so the caller has to assert on
  // it.
  bool pause() {
    // Counters are reset below: every held request must have reached the server first.
    auto held = [&] {
      for (int i = 10; i < 14; ++i) {
        if (srv.Requests("/v/seg" + std::to_string(i) + ".ts") != 1) return false;
      }
      return true;
    };
    if (!waitUntil([&] { return std::get<HLSView>(h->Downloader().SegmentView()).Done == 10 && held(); })) return false;
    // Pausing comes before opening the gate; the other way round, the held segments could arrive
    // and be written, and Done would move past 10. The open gate then lets the requests made after
    // a resume through, and the reset makes the counters show only those.
    h->Pause();
    gate->Open();
    srv.ResetCounters();
    return true;
  }
  // Opens the gate again for tests that end before pause() got that far, so held answers do not
  // wait out their 10 seconds. The harness goes before the folder its downloader writes to.
  ~PausedAtTen() {
    gate->Open();
    h.reset();
    std::filesystem::remove_all(dir);
  }
};

TEST(HLSDownload, PauseAndResumeFetchesOnlyWhatWasNotWritten) {
  PausedAtTen t;
  ASSERT_TRUE(t.pause());
  Record paused = t.h->Snapshot();
  EXPECT_EQ(paused.Status, StatusPaused);
  ASSERT_TRUE(paused.HLS.has_value());
  // Ten segments written, 10 × 10,000 bytes, 20 segments in all. The size estimate checked below
  // scales that up: 100,000 / 10 × 20 = 200,000.
  EXPECT_EQ(*paused.HLS, (HLSState{10, 100'000, 20}));
  EXPECT_EQ(paused.Downloaded, 100'000);
  EXPECT_EQ(paused.Size, 200'000) << "10 of 20 segments written, nothing buffered";
  EXPECT_TRUE(paused.SizeEstimated);
  EXPECT_FALSE(t.h->Downloader().Received().second);

  // Bytes after the last complete segment (a write cut short) are dropped on resume.
  { std::ofstream(t.dir + "/out.ts.fenwix", std::ios::app) << "half a segment"; }
  t.h->Start();
  ASSERT_EQ(t.h->WaitEnd(), StatusCompleted) << t.h->Snapshot().Error;
  EXPECT_TRUE(ReadFile(t.dir + "/out.ts") == concat(t.segs));
  for (int i = 0; i < 20; ++i) {
    // Segments 0 to 9 are taken from the temporary file. 10 to 13 had been asked for before the
    // pause, but their answers were not kept, so they are requested again like the rest.
    EXPECT_EQ(t.srv.Requests("/v/seg" + std::to_string(i) + ".ts"), i < 10 ? 0 : 1) << i;
  }
  EXPECT_EQ(t.h->Snapshot().Size, 200'000);
  EXPECT_FALSE(t.h->Snapshot().SizeEstimated);
}

TEST(HLSDownload, ChangedPlaylistOrMissingFileRestartsFromZero) {
  // Each change returns the contents the finished file must then have. The longer playlist repeats
  // the first 20 segments unchanged, so it is the total going from 20 to 21 that makes the saved
  // progress unusable.
  const std::pair<const char*, std::function<std::vector<std::string>(PausedAtTen&)>> cases[] = {
      {"the playlist gained a segment",
       [](PausedAtTen& t) { return serveClear(t.srv, 21, 10'000); }},
      {"the temporary file was deleted",
       [](PausedAtTen& t) {
         std::filesystem::remove(t.dir + "/out.ts.fenwix");
         return t.segs;
       }},
  };
  for (const auto& [name, change] : cases) {
    PausedAtTen t;
    ASSERT_TRUE(t.pause()) << name;
    auto segs = change(t);
    t.h->Start();
    ASSERT_EQ(t.h->WaitEnd(), StatusCompleted) << name << ": " << t.h->Snapshot().Error;
    EXPECT_TRUE(ReadFile(t.dir + "/out.ts") == concat(segs)) << name;
    // The counters were reset at the pause, so one request for segment 0 shows that the download
    // began again; a resume would not have asked for it.
    EXPECT_EQ(t.srv.Requests("/v/seg0.ts"), 1) << name;
    EXPECT_EQ(t.h->Snapshot().HLS->Total, static_cast<int>(segs.size())) << name;
  }
}

TEST(HLSDownload, FailedSegmentsGiveUpAfterTheirAttempts) {
  struct FailCase {
    int status;
    int retries;
    int attempts;
  };
  // Client errors other than 408 and 429 end after the third attempt; the rest after
  // max(Retries, 3) + 1.
  const FailCase cases[] = {{403, 10, 3}, {404, 0, 3}, {429, 0, 4}, {503, 5, 6}};
  // 403 stops at 3 although 10 retries are allowed, and 404 gets 3 although none are. 429 with 0
  // retries gives max(0, 3) + 1 = 4 attempts, and 503 with 5 gives 6.
  for (const FailCase& c : cases) {
    TestServer srv;
    serveClear(srv, 3, 1000);
    srv.SetStatus("/v/seg1.ts", c.status, "no");
    std::string dir = TempDir("hls-fail");
    // A longer backoff than the harness's 1 ms gives segment 0 time to be written before segment 1
    // runs out of attempts, which the check of Done relies on.
    HLSHarness h(hlsRecord(srv.URL("/v/index.m3u8"), dir, "out.ts", 2), settingsWith(c.retries), milliseconds(20));
    h.Start();
    ASSERT_EQ(h.WaitEnd(), StatusError) << c.status;
    Record r = h.Snapshot();
    EXPECT_EQ(r.Error, "HTTP " + std::to_string(c.status));
    EXPECT_EQ(srv.Requests("/v/seg1.ts"), c.attempts) << c.status;
    // Exactly one: segment 2 may have been fetched, but it cannot be written past the missing
    // segment 1.
    EXPECT_EQ(r.HLS->Done, 1) << c.status;
    EXPECT_FALSE(h.Downloader().Running());
    EXPECT_TRUE(std::filesystem::exists(dir + "/out.ts.fenwix")) << "kept for a later resume";
    std::filesystem::remove_all(dir);
  }
}

TEST(HLSDownload, BadKeysAndCiphertextGiveTheirTexts) {
  const std::string key = bytesOf(7, 16);
  const std::string plain = bytesOf(8, 4096);
  // These two are encrypted without added padding, so their own last byte is read as the padding
  // length. Valid lengths run from 1 to 16; 0 and 17 are the values just outside.
  std::string badPadding = plain;
  badPadding.back() = 0;
  std::string overPadding = plain;
  overPadding.back() = 17;
  struct KeyCase {
    const char* name;
    std::string key;      // served as the key
    std::string segment;  // served as the segment
    std::string error;
  };
  // For the block case, 4,096 bytes encrypt to 4,112 with padding; dropping one leaves 4,111,
  // which is not a multiple of 16.
  const KeyCase cases[] = {
      {"15-byte key", key.substr(0, 15), encrypt(plain, key, seqIV(0)), "Invalid AES key"},
      {"17-byte key", key + "x", encrypt(plain, key, seqIV(0)), "Invalid AES key"},
      {"ciphertext not whole blocks", key, encrypt(plain, key, seqIV(0)).substr(1), "Bad encrypted chunk"},
      {"last byte 0", key, encrypt(badPadding, key, seqIV(0), false), "Bad decrypt"},
      {"last byte 17", key, encrypt(overPadding, key, seqIV(0), false), "Bad decrypt"},
  };
  for (const KeyCase& c : cases) {
    TestServer srv;
    srv.SetFile("/k", c.key);
    srv.SetFile("/v/s0.ts", c.segment);
    servePlaylist(srv, "/v/index.m3u8", "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"/k\"\n#EXTINF:1,\ns0.ts\n#EXT-X-ENDLIST\n");
    std::string dir = TempDir("hls-key");
    HLSHarness h(hlsRecord(srv.URL("/v/index.m3u8"), dir, "out.ts", 1), settingsWith(0));
    h.Start();
    ASSERT_EQ(h.WaitEnd(), StatusError) << c.name;
    EXPECT_EQ(h.Snapshot().Error, c.error) << c.name;
    // No retries are set, so the minimum applies: max(0, 3) + 1 = 4. A bad key or a failed
    // decryption uses up an attempt like a failed request, and the segment is fetched again each
    // time.
    EXPECT_EQ(srv.Requests("/v/s0.ts"), 4) << c.name;
    if (c.error == "Invalid AES key") {
      // Each attempt asks for the key again; the one asked beside the first segments may come on top
      // when it was refused before the first attempt needed it.
      EXPECT_GE(srv.Requests("/k"), 4) << c.name << ": a refused key is not kept";
      EXPECT_LE(srv.Requests("/k"), 5) << c.name;
    }
    std::filesystem::remove_all(dir);
  }
}

TEST(HLSDownload, PlaylistsThatCannotBeSavedFailWithTheirCodes) {
  // The first playlist is both unfinished and protected, and LIVE is the code that wins. In the
  // second only the later segment is protected, yet the whole playlist is refused. The HTML page
  // is served with the playlist content type, so it has to be recognised by its text.
  const std::pair<std::string, std::string> cases[] = {
      {"#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n#EXTINF:4,\nseg0.ts\n", "LIVE"},
      {"#EXTM3U\n#EXTINF:4,\nseg0.ts\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n#EXTINF:4,\nseg1.ts\n#EXT-X-ENDLIST\n", "DRM"},
      {"#EXTM3U\n#EXT-X-ENDLIST\n", "Playlist has no segments"},
      {"<!doctype html><title>Sign in</title>", "Not an HLS playlist"},
  };
  for (const auto& [text, error] : cases) {
    TestServer srv;
    serveClear(srv, 2, 100);
    // Must follow serveClear, which publishes a valid playlist at this same path; in the reverse
    // order that one would replace the text under test.
    servePlaylist(srv, "/v/index.m3u8", text);
    std::string dir = TempDir("hls-refuse");
    HLSHarness h(hlsRecord(srv.URL("/v/index.m3u8"), dir, "out.ts", 2), settingsWith());
    h.Start();
    ASSERT_EQ(h.WaitEnd(), StatusError) << error;
    EXPECT_EQ(h.Snapshot().Error, error);
    // The refusal comes before any fetching, even where the first segment is clear and could have
    // been saved.
    EXPECT_EQ(srv.Requests("/v/seg0.ts"), 0) << error;
    std::filesystem::remove_all(dir);
  }
}

TEST(HLSDownload, InitialisationVectors) {
  auto hex = [](const AESBlock& b) {
    std::string s;
    for (uint8_t c : b) s += "0123456789abcdef"[c >> 4], s += "0123456789abcdef"[c & 15];
    return s;
  };
  // Written values are right-aligned, with or without a prefix in either case, and win over the
  // sequence number. An empty text, bad digits or more than 32 digits fall back to the number: 258
  // becomes 0x102. A number fills only the low 8 bytes, so -1 leaves the upper half zero.
  const std::pair<std::pair<std::string, int64_t>, std::string> cases[] = {
      {{"0x1", 99}, "00000000000000000000000000000001"},
      {{"0X00112233445566778899AABBCCDDEEFF", 0}, "00112233445566778899aabbccddeeff"},
      {{"abc", 0}, "00000000000000000000000000000abc"},
      {{"", 7}, "00000000000000000000000000000007"},
      {{"0xZZ", 7}, "00000000000000000000000000000007"},
      {{"0x" + std::string(34, '1'), 258}, "00000000000000000000000000000102"},
      {{"", -1}, "0000000000000000ffffffffffffffff"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(hex(ivFor(in.first, in.second)), want) << in.first;
}

TEST(HLSDownload, DecryptionChecksOnlyTheLastByteOfThePadding) {
  const std::string key = bytesOf(3, 16);
  const AESBlock iv = seqIV(3);
  // Sizes on both sides of a block boundary: 15 bytes get one byte of padding, while 0 and 16 get
  // a full block of it.
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 100'000u}) {
    std::string data = encrypt(bytesOf(4, n), key, iv);
    // Decrypts in place: on success `data` holds the plain bytes with the padding removed, and the
    // returned error is empty.
    ASSERT_FALSE(decryptAES128(data, key, iv)) << n;
    EXPECT_TRUE(data == bytesOf(4, n)) << n;
  }
  // Padding bytes other than the last are not examined.
  std::string loose = bytesOf(5, 32);
  // The last byte claims three bytes of padding while the two before it stay as generated. Only 32
  // - 3 = 29 bytes must remain.
  loose[31] = 3;
  std::string data = encrypt(loose, key, iv, false);
  ASSERT_FALSE(decryptAES128(data, key, iv));
  EXPECT_EQ(data, loose.substr(0, 29));
  // Even an empty plaintext encrypts to one block of padding, so ciphertext of length zero is an
  // error and not an empty segment.
  std::string empty;
  EXPECT_EQ(decryptAES128(empty, key, iv).Text(), "Bad encrypted chunk");
}

}  // namespace
}  // namespace engine
