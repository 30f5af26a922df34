// Link probing against a real loopback server: sizes and range support from the first answer,
// names and types, errors, HLS found by URL or by content type, master playlists with renditions
// of every kind, the caller's identity on every request, time-outs and cancellation, and proof
// that neither a file's body nor a stream's segments are ever fetched.
#include "engine/probe.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "tests/support/test_server.h"

namespace engine {
namespace {

using testsrv::FileOptions;
using testsrv::Reply;
using testsrv::TestServer;

constexpr const char* kHLSType = "application/vnd.apple.mpegurl";

ProbeOptions quickOptions() {
  ProbeOptions o;
  o.Settings.TimeoutSec = 5;
  return o;
}

// A media playlist of one segment lasting `seconds`; `head` goes before the segment.
std::string mediaPlaylist(const std::string& seconds, bool complete = true, const std::string& head = "") {
  return "#EXTM3U\n#EXT-X-TARGETDURATION:10\n" + head + "#EXTINF:" + seconds + ",\nseg0.ts\n" +
         (complete ? "#EXT-X-ENDLIST\n" : "");
}

std::string streamInf(const std::string& attrs, const std::string& uri) {
  return "#EXT-X-STREAM-INF:" + attrs + "\n" + uri + "\n";
}

FileOptions playlistFile() {
  FileOptions o;
  o.contentType = kHLSType;
  return o;
}

TEST(Probe, SizeAndRangeSupportFromTheFirstAnswer) {
  TestServer srv;
  srv.SetGenerated("/206-total.bin", 1000);
  FileOptions unknownTotal;
  unknownTotal.unknownTotal = true;
  srv.SetGenerated("/206-star.bin", 1000, unknownTotal);
  FileOptions noRanges;
  noRanges.acceptRanges = false;
  srv.SetGenerated("/200-plain.bin", 5000, noRanges);
  srv.SetHandler("/200-ranges.bin", [](const testsrv::Request&) {
    return Reply{200, {{"Content-Type", "application/zip"}, {"Accept-Ranges", "Bytes"}}, std::string(5000, 'x')};
  });
  FileOptions noLength = noRanges;
  noLength.noContentLength = true;
  srv.SetGenerated("/200-unsized.bin", 5000, noLength);
  srv.SetStatus("/choices", 300, "choose");

  struct Case {
    std::string path;
    int64_t size;
    bool resumable;
  } cases[] = {
      {"/206-total.bin", 1000, true},  {"/206-star.bin", -1, false},  {"/200-plain.bin", 5000, false},
      {"/200-ranges.bin", 5000, true}, {"/200-unsized.bin", -1, false}, {"/choices", 6, false},
  };
  for (const Case& c : cases) {
    auto got = Probe({}, srv.URL(c.path), quickOptions());
    ASSERT_TRUE(got.Ok()) << c.path << ": " << got.Err.Text();
    const ProbeInfo& info = got.Value;
    EXPECT_EQ(info.Kind, "file") << c.path;
    EXPECT_EQ(info.FinalURL, srv.URL(c.path)) << c.path;
    EXPECT_EQ(info.Size, c.size) << c.path;
    EXPECT_EQ(info.Resumable, c.resumable) << c.path;
    EXPECT_EQ(srv.LastRequest(c.path).Header("Range"), "bytes=0-") << c.path;
    EXPECT_EQ(srv.Requests(c.path), 1) << c.path;
  }
}

TEST(Probe, NameTypeAndPageFromTheHeaders) {
  TestServer srv;
  FileOptions html;
  html.contentType = "text/html; charset=utf-8";
  srv.SetFile("/docs/page", "<html></html>", html);
  html.contentType = "TEXT/HTML";
  srv.SetFile("/shout", "<html></html>", html);
  FileOptions attachment;
  attachment.contentType = "application/pdf";
  attachment.extraHeaders = {{"Content-Disposition", "attachment; filename=\"report 2024.pdf\""}};
  srv.SetFile("/get", "%PDF-1.7", attachment);
  FileOptions video;
  video.contentType = "video/mp4";
  srv.SetFile("/media/movie", "....", video);
  srv.SetRedirect("/short", "/files/setup.exe");
  srv.SetFile("/files/setup.exe", "MZ");

  struct Case {
    std::string path;
    std::string mime;
    bool isHTML;
    std::string filename;
    std::string finalPath;
  } cases[] = {
      {"/docs/page", "text/html; charset=utf-8", true, "page", "/docs/page"},
      {"/shout", "TEXT/HTML", true, "shout", "/shout"},
      {"/get?id=7", "application/pdf", false, "report 2024.pdf", "/get?id=7"},
      {"/media/movie", "video/mp4", false, "movie.mp4", "/media/movie"},
      {"/short", "application/octet-stream", false, "setup.exe", "/files/setup.exe"},
  };
  for (const Case& c : cases) {
    auto got = Probe({}, srv.URL(c.path), quickOptions());
    ASSERT_TRUE(got.Ok()) << c.path << ": " << got.Err.Text();
    EXPECT_EQ(got.Value.Mime, c.mime) << c.path;
    EXPECT_EQ(got.Value.IsHTML, c.isHTML) << c.path;
    EXPECT_EQ(got.Value.Filename, c.filename) << c.path;
    EXPECT_EQ(got.Value.FinalURL, srv.URL(c.finalPath)) << c.path;
  }
}

TEST(Probe, FileResultAsJSON) {
  TestServer srv;
  srv.SetGenerated("/a.bin", 1000);
  auto got = Probe({}, srv.URL("/a.bin"), quickOptions());
  ASSERT_TRUE(got.Ok()) << got.Err.Text();
  EXPECT_EQ(nlohmann::ordered_json(got.Value).dump(),
            R"({"kind":"file","finalUrl":")" + srv.URL("/a.bin") +
                R"(","size":1000,"resumable":true,"mime":"application/octet-stream","isHtml":false,)"
                R"("filename":"a.bin","live":false,"drm":false,"separateAudio":false})");
}

TEST(Probe, NeverReadsTheBodyOfAFile) {
  TestServer srv;
  constexpr int64_t size = int64_t{1} << 30;
  srv.SetGenerated("/huge.iso", size);
  auto got = Probe({}, srv.URL("/huge.iso"), quickOptions());
  ASSERT_TRUE(got.Ok()) << got.Err.Text();
  EXPECT_EQ(got.Value.Size, size);
  // Only what the socket buffers took before the connection was closed has left the server.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_LT(srv.BodyBytesSent("/huge.iso"), 16 << 20);
  EXPECT_EQ(srv.Requests("/huge.iso"), 1);
}

TEST(Probe, FailsWithTheErrorOfTheRequest) {
  TestServer srv;
  srv.SetStatus("/gone", 404, "no");
  srv.SetStatus("/broken", 500, "oops");
  FileOptions html;
  html.contentType = "text/html";
  srv.SetFile("/page.m3u8", "<html>not a playlist</html>", html);

  struct Case {
    std::string url;
    std::string text;
  } cases[] = {
      {srv.URL("/gone"), "HTTP 404"},
      {srv.URL("/broken"), "HTTP 500"},
      {srv.URL("/missing.m3u8"), "HTTP 404"},
      {srv.URL("/page.m3u8?x=1"), "Not an HLS playlist"},
      {"not a url", "Invalid URL: not a url"},
      {"ftp://127.0.0.1/file.zip", "Unsupported protocol ftp:"},
  };
  for (const Case& c : cases) {
    auto got = Probe({}, c.url, quickOptions());
    ASSERT_FALSE(got.Ok()) << c.url;
    EXPECT_EQ(got.Err.Text(), c.text) << c.url;
  }
  auto gone = Probe({}, srv.URL("/gone"), quickOptions());
  ASSERT_NE(gone.Err.As<HTTPError>(), nullptr);
  EXPECT_EQ(gone.Err.As<HTTPError>()->Status, 404);
}

TEST(Probe, PlaylistFoundByContentTypeAfterARedirect) {
  TestServer srv;
  srv.SetRedirect("/watch", "/stream/vod");
  srv.SetFile("/stream/vod", mediaPlaylist("42.5"), playlistFile());
  ProbeOptions opts = quickOptions();
  opts.Title = "Evening News.ts";

  auto got = Probe({}, srv.URL("/watch"), opts);
  ASSERT_TRUE(got.Ok()) << got.Err.Text();
  EXPECT_EQ(nlohmann::ordered_json(got.Value).dump(),
            R"({"kind":"hls","finalUrl":")" + srv.URL("/stream/vod") +
                R"(","size":-1,"resumable":false,"mime":"","isHtml":false,"filename":"","baseName":"Evening News",)"
                R"("variants":[{"url":")" + srv.URL("/stream/vod") +
                R"(","bandwidth":0,"width":0,"height":0,"codecs":"","audioGroup":"","duration":42.5,)"
                R"("fmp4":false,"live":false,"drm":false,"estSize":-1}],"live":false,"drm":false,"separateAudio":false})");
  // The ranged GET, then the playlist read without a range; never a segment.
  EXPECT_EQ(srv.Requests("/stream/vod"), 2);
  EXPECT_EQ(srv.LastRequest("/stream/vod").Header("Range"), "");
  EXPECT_EQ(srv.Requests("/stream/seg0.ts"), 0);
}

TEST(Probe, MediaPlaylistLinkGivesOneRendition) {
  TestServer srv;
  srv.SetFile("/live/index.m3u8", mediaPlaylist("6", false, "#EXT-X-MAP:URI=\"init.mp4\"\n"), playlistFile());
  srv.SetFile("/drm/index.m3u8", mediaPlaylist("6", true, "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n"),
              playlistFile());
  struct Case {
    std::string path;
    bool fmp4, live, drm;
  } cases[] = {{"/live/index.m3u8", true, true, false}, {"/drm/index.m3u8", false, false, true}};
  for (const Case& c : cases) {
    auto got = Probe({}, srv.URL(c.path), quickOptions());
    ASSERT_TRUE(got.Ok()) << c.path << ": " << got.Err.Text();
    const ProbeInfo& info = got.Value;
    EXPECT_EQ(info.Kind, "hls");
    EXPECT_EQ(info.BaseName, "video");
    ASSERT_EQ(info.Variants.size(), 1u) << c.path;
    const Variant& v = info.Variants[0];
    EXPECT_EQ(v.URL.String(), srv.URL(c.path));
    EXPECT_EQ(v.Duration, 6);
    EXPECT_EQ(v.Bandwidth, 0);
    EXPECT_EQ(v.EstSize, -1);
    EXPECT_EQ(v.FMP4, c.fmp4) << c.path;
    EXPECT_EQ(v.Live, c.live) << c.path;
    EXPECT_EQ(v.DRM, c.drm) << c.path;
    EXPECT_EQ(info.Live, c.live) << c.path;
    EXPECT_EQ(info.DRM, c.drm) << c.path;
    EXPECT_FALSE(info.SeparateAudio);
    EXPECT_EQ(srv.Requests(c.path), 1) << c.path << ": an .m3u8 link is read at once, without a ranged GET";
  }
}

// A master with renditions of every kind. Offered: the clear, complete ones, best first.
TEST(Probe, MasterPlaylistOffersTheClearRenditions) {
  TestServer srv;
  const std::string master =
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",URI=\"audio/en.m3u8\"\n" +
      streamInf("BANDWIDTH=1000000,RESOLUTION=1280x720,CODECS=\"avc1.64001f,mp4a.40.2\",AUDIO=\"aud\"",
                "720/index.m3u8") +
      streamInf("BANDWIDTH=2000000,RESOLUTION=1920x1080,AUDIO=\"aud\"", "1080/index.m3u8") +
      streamInf("BANDWIDTH=800000,RESOLUTION=854x480", "480/index.m3u8") +
      streamInf("BANDWIDTH=600000,RESOLUTION=640x360", "360/index.m3u8") +
      streamInf("BANDWIDTH=3,RESOLUTION=320x180", "180/index.m3u8") +
      streamInf("BANDWIDTH=100000,RESOLUTION=256x144", "144/missing.m3u8");
  srv.SetFile("/show/master.m3u8", master, playlistFile());
  srv.SetFile("/show/1080/index.m3u8", mediaPlaylist("600"), playlistFile());
  srv.SetFile("/show/720/index.m3u8", mediaPlaylist("300.5", true, "#EXT-X-MAP:URI=\"init.mp4\"\n"), playlistFile());
  srv.SetFile("/show/480/index.m3u8", mediaPlaylist("6", false), playlistFile());
  srv.SetFile("/show/360/index.m3u8",
              mediaPlaylist("600", true, "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://key\",KEYFORMAT=\"com.apple\"\n"),
              playlistFile());
  srv.SetFile("/show/180/index.m3u8", mediaPlaylist("4"), playlistFile());

  auto got = Probe({}, srv.URL("/show/master.m3u8"), quickOptions());
  ASSERT_TRUE(got.Ok()) << got.Err.Text();
  const std::string base = srv.URL("/show/");
  EXPECT_EQ(nlohmann::ordered_json(got.Value).dump(),
            R"({"kind":"hls","finalUrl":")" + base + R"(master.m3u8","size":-1,"resumable":false,"mime":"",)"
            R"("isHtml":false,"filename":"","baseName":"video","variants":[)"
            R"({"url":")" + base + R"(1080/index.m3u8","bandwidth":2000000,"width":1920,"height":1080,"codecs":"",)"
            R"("audioGroup":"aud","duration":600.0,"fmp4":false,"live":false,"drm":false,"estSize":150000000},)"
            R"({"url":")" + base + R"(720/index.m3u8","bandwidth":1000000,"width":1280,"height":720,)"
            R"("codecs":"avc1.64001f,mp4a.40.2","audioGroup":"aud","duration":300.5,"fmp4":true,"live":false,)"
            R"("drm":false,"estSize":37562500},)"
            R"({"url":")" + base + R"(180/index.m3u8","bandwidth":3,"width":320,"height":180,"codecs":"",)"
            R"("audioGroup":"","duration":4.0,"fmp4":false,"live":false,"drm":false,"estSize":2},)"
            R"({"url":")" + base + R"(144/missing.m3u8","bandwidth":100000,"width":256,"height":144,"codecs":"",)"
            R"("audioGroup":"","fmp4":false,"live":false,"drm":false,"estSize":-1}],)"
            R"("live":false,"drm":false,"separateAudio":true})");
  // The master and one read per rendition; no audio playlist, key, map or segment.
  EXPECT_EQ(srv.TotalRequests(), 7);
}

TEST(Probe, MasterWithoutAClearRenditionOffersAllOfTheFirstTwelve) {
  struct Case {
    const char* name;
    std::string head;
    bool complete;
    bool live, drm;
  } cases[] = {
      {"all live", "", false, true, false},
      {"all protected", "#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"skd://k\"\n", true, false, true},
  };
  for (const Case& c : cases) {
    TestServer srv;
    std::string master = "#EXTM3U\n";
    for (int i = 1; i <= 20; ++i) {
      const std::string uri = "v" + std::to_string(i) + ".m3u8";
      master += streamInf("BANDWIDTH=" + std::to_string(i * 100000), uri);
      srv.SetFile("/" + uri, mediaPlaylist("10", c.complete, c.head), playlistFile());
    }
    srv.SetFile("/master.m3u8", master, playlistFile());

    auto got = Probe({}, srv.URL("/master.m3u8"), quickOptions());
    ASSERT_TRUE(got.Ok()) << c.name << ": " << got.Err.Text();
    const ProbeInfo& info = got.Value;
    ASSERT_EQ(info.Variants.size(), MaxProbedVariants) << c.name;
    EXPECT_EQ(info.Variants.front().URL.String(), srv.URL("/v20.m3u8")) << c.name << ": best first";
    EXPECT_EQ(info.Variants.back().URL.String(), srv.URL("/v9.m3u8")) << c.name;
    for (const Variant& v : info.Variants) {
      EXPECT_EQ(v.Live, c.live) << c.name << " " << v.URL.String();
      EXPECT_EQ(v.DRM, c.drm) << c.name << " " << v.URL.String();
    }
    EXPECT_EQ(info.Live, c.live) << c.name;
    EXPECT_EQ(info.DRM, c.drm) << c.name;
    EXPECT_FALSE(info.SeparateAudio) << c.name;
    EXPECT_EQ(srv.Requests("/v8.m3u8"), 0) << c.name << ": dropped renditions are not read";
    EXPECT_EQ(srv.TotalRequests(), 13) << c.name;
  }
}

TEST(Probe, SendsTheCallersIdentityOnEveryRequest) {
  TestServer srv;
  srv.SetGenerated("/file.bin", 100);
  srv.SetFile("/m.m3u8", "#EXTM3U\n" + streamInf("BANDWIDTH=1", "v.m3u8"), playlistFile());
  srv.SetFile("/v.m3u8", mediaPlaylist("1"), playlistFile());
  struct Case {
    std::string userAgent, settingsAgent, wantAgent;
  } cases[] = {{"Browser/1.0", "Setting/2.0", "Browser/1.0"}, {"", "Setting/2.0", "Setting/2.0"}};
  for (const Case& c : cases) {
    ProbeOptions opts = quickOptions();
    opts.UserAgent = c.userAgent;
    opts.Settings.UserAgent = c.settingsAgent;
    opts.Referrer = "https://videos.example/watch?v=1";
    opts.Cookies = "sid=abc; theme=dark";
    for (const std::string path : {"/file.bin", "/m.m3u8"}) {
      ASSERT_TRUE(Probe({}, srv.URL(path), opts).Ok()) << path;
    }
    for (const std::string path : {"/file.bin", "/m.m3u8", "/v.m3u8"}) {
      const testsrv::Request req = srv.LastRequest(path);
      EXPECT_EQ(req.Header("User-Agent"), c.wantAgent) << path;
      EXPECT_EQ(req.Header("Referer"), opts.Referrer) << path;
      EXPECT_EQ(req.Header("Cookie"), opts.Cookies) << path;
      EXPECT_FALSE(req.HasHeader("Origin")) << path;
    }
  }
}

TEST(ProbeReqOpts, CapsEveryRequestAtTwentySeconds) {
  struct Case {
    int timeoutSec;
    Duration want;
  } cases[] = {{5, seconds(5)}, {1, seconds(1)}, {20, seconds(20)}, {60, seconds(20)}, {0, seconds(20)}, {-3, seconds(20)}};
  for (const Case& c : cases) {
    ProbeOptions opts;
    opts.Settings.TimeoutSec = c.timeoutSec;
    const ReqOpts o = probeReqOpts(*URL::Parse("https://e.com/a"), opts);
    EXPECT_EQ(o.Timeout, c.want) << c.timeoutSec;
    EXPECT_EQ(o.RangeFrom, -1);
    EXPECT_TRUE(o.Origin.empty());
    ASSERT_NE(o.Jar, nullptr);
  }
}

TEST(Probe, StalledServerTimesOut) {
  TestServer srv;
  FileOptions stall;
  stall.stallBeforeHeaders = true;
  srv.SetGenerated("/slow.bin", 100, stall);
  ProbeOptions opts;
  opts.Settings.TimeoutSec = 1;
  auto got = Probe({}, srv.URL("/slow.bin"), opts);
  ASSERT_FALSE(got.Ok());
  EXPECT_TRUE(got.Err.Is(ErrTimedOut)) << got.Err.Text();
}

TEST(Probe, CancellingTheTokenEndsTheProbe) {
  TestServer srv;
  FileOptions stall;
  stall.stallBeforeHeaders = true;
  srv.SetGenerated("/slow.bin", 100, stall);
  stall.contentType = kHLSType;
  srv.SetFile("/slow-variants.m3u8", "#EXTM3U\n" + streamInf("BANDWIDTH=1", "a.m3u8") + streamInf("BANDWIDTH=2", "b.m3u8"),
              playlistFile());
  srv.SetFile("/a.m3u8", mediaPlaylist("1"), stall);
  srv.SetFile("/b.m3u8", mediaPlaylist("1"), playlistFile());
  for (const std::string path : {"/slow.bin", "/slow-variants.m3u8"}) {
    CancelScope scope;
    std::jthread canceller([&scope] {
      std::this_thread::sleep_for(milliseconds(200));
      scope.Cancel();
    });
    ProbeOptions opts;
    opts.Settings.TimeoutSec = 60;  // the token, not the time-out, ends it
    auto got = Probe(scope.Token(), srv.URL(path), opts);
    ASSERT_FALSE(got.Ok()) << path;
    EXPECT_TRUE(got.Err.Is(ErrAborted)) << path << ": " << got.Err.Text();
  }
}

}  // namespace
}  // namespace engine
