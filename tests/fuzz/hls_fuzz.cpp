// Fuzz target for playlist text, which comes straight from servers. Whatever bytes arrive,
// ParsePlaylist must not crash, must answer either a playlist or "Not an HLS playlist", and the
// playlist must keep its promises: variants unique and sorted best first, durations finite and
// never negative, no more records than lines. The seeds include texts that a quadratic parser
// could not finish quickly (tags waiting for a URI that never comes, long attribute lists), so
// the replay run also guards linear time. Any breach aborts with the input shown.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/hls_playlist.h"

namespace {

[[noreturn]] void fail(const char* rule, std::string_view input) {
  std::fprintf(stderr, "ParsePlaylist broke rule \"%s\"\n  input (%zu bytes):", rule, input.size());
  for (size_t i = 0; i < input.size() && i < 4096; ++i) std::fprintf(stderr, " %02x", static_cast<unsigned char>(input[i]));
  std::fprintf(stderr, "\n");
  std::abort();
}

void check(bool ok, const char* rule, std::string_view input) {
  if (!ok) fail(rule, input);
}

void checkMaster(const engine::Playlist& p, std::string_view in) {
  check(p.Segments.empty() && p.TotalDuration == 0, "a master playlist has no segments", in);
  std::set<std::string> urls;
  for (size_t i = 0; i < p.Variants.size(); ++i) {
    const engine::Variant& v = p.Variants[i];
    check(urls.insert(v.URL.String()).second, "variant URLs are unique", in);
    if (i > 0) {
      const engine::Variant& prev = p.Variants[i - 1];
      check(prev.Height > v.Height || (prev.Height == v.Height && prev.Bandwidth >= v.Bandwidth),
            "variants are sorted by height, then bandwidth", in);
    }
  }
  check(p.AudioCount >= 0, "audio count is not negative", in);
}

void checkMedia(const engine::Playlist& p, std::string_view in) {
  check(p.Variants.empty() && p.AudioCount == 0, "a media playlist has no variants", in);
  check(std::isfinite(p.TotalDuration) && p.TotalDuration >= 0, "total duration is finite", in);
  for (size_t i = 0; i < p.Segments.size(); ++i) {
    const engine::HLSSegment& s = p.Segments[i];
    check(!s.URL.String().empty(), "a segment has a URL", in);
    check(std::isfinite(s.Duration) && s.Duration >= 0, "durations are finite and not negative", in);
    if (s.Map) check(p.FMP4, "a segment with a section makes the playlist fMP4", in);
    if (s.Key) check(!s.Key->Method.empty() && s.Key->Method != "NONE", "keys in force have a method", in);
  }
}

}  // namespace

// Inputs the replay driver starts from: real playlist shapes and texts built to be slow.
std::vector<std::string> fuzzSeeds() {
  std::vector<std::string> seeds = {
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:7\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",IV=0x0123456789abcdef0123456789ABCDEF\n"
      "#EXTINF:9.009,\nseg-1.ts\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:9.009,title\nhttps://cdn/seg-2.ts?a=b\n#EXT-X-ENDLIST\n",
      "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-PLAYLIST-TYPE:VOD\r\n#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\r\n"
      "#EXT-X-BYTERANGE:1000@720\r\n#EXTINF:4,\r\nmain.mp4\r\n#EXT-X-BYTERANGE:500\r\n#EXTINF:4,\r\nmain.mp4\r\n",
      "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"en.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1280000,AVERAGE-BANDWIDTH=\"\",RESOLUTION=1280x720,CODECS=\"avc1.4d401f,mp4a.40.2\",AUDIO=\"a\"\n"
      "720.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=99999999999999999999999,RESOLUTION=1920\n1080.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=5\n720.m3u8\n",
      "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n#EXTINF:1e308,\na\n#EXTINF:nan,\nb\n#EXTINF:-inf,\nc\n"
      "#EXT-X-BYTERANGE:9223372036854775807@9223372036854775807\nd\n#EXT-X-BYTERANGE:-1\ne\n",
      "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\nx.ts\n",
      "#EXTM3U\n#EXT-X-KEY:IV=0x,URI=\"\",METHOD=\"AES-128\nx\n#EXT-X-MAP:URI=\n//\n?\n#\n",
      "<html>#EXTM3U</html>",
      "",
  };
  // A tag waiting for its URI line: each one scanning to the end would be quadratic.
  std::string waiting = "#EXTM3U\n";
  for (int i = 0; i < 5'000; ++i) waiting += "#EXT-X-STREAM-INF:BANDWIDTH=1\n";
  seeds.push_back(waiting);
  // One attribute list of 3,000 entries and one of a single unterminated quote.
  std::string attrs = "#EXTM3U\n#EXT-X-STREAM-INF:";
  for (int i = 0; i < 3'000; ++i) attrs += "A=\"1,2\",";
  seeds.push_back(attrs + "\nu\n");
  seeds.push_back("#EXTM3U\n#EXT-X-KEY:METHOD=\"" + std::string(20'000, ',') + "\nu\n");
  // Many segments sharing one key and one section.
  std::string many = "#EXTM3U\n#EXT-X-MAP:URI=\"i.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n";
  for (int i = 0; i < 300; ++i) many += "#EXTINF:2,\ns" + std::to_string(i) + ".m4s\n";
  seeds.push_back(many + "#EXT-X-ENDLIST\n");
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto p = engine::ParsePlaylist(in, "https://example.com/video/hls/index.m3u8?token=1");
  if (!p.Ok()) {
    check(p.Err.Text() == "Not an HLS playlist", "the only error is the signature", in);
  } else {
    const size_t lines = static_cast<size_t>(std::count(in.begin(), in.end(), '\n')) + 1;
    check(p.Value.Segments.size() + p.Value.Variants.size() < lines, "no more records than lines", in);
    if (p.Value.Master) {
      checkMaster(p.Value, in);
    } else {
      checkMedia(p.Value, in);
    }
    (void)engine::HasDRM(p.Value);
  }
  // The name helpers see link- and name-sized pieces, not whole playlists.
  const std::string_view head = in.substr(0, 2048);
  (void)engine::LooksLikeHLS(head, head);
  const std::string base = engine::HLSBaseName(head);
  check(!base.empty() && base.find('/') == std::string::npos, "HLSBaseName gives one path element", in);
  return 0;
}
