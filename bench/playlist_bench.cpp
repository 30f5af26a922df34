// Reading an HLS media playlist (its links resolved against the playlist's address) and parsing
// one link, the two link costs of an HLS download: the first once per playlist, the second once
// per request that is handed a link as text.
//
//   playlist_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include "engine/hls_playlist.h"
#include "engine/url.h"

namespace {

using namespace engine;

constexpr const char* kBase = "https://cdn.example.com/vod/show/ep1/720p/index.m3u8?token=abcdef0123456789&exp=1700000000";

// A 20-minute AES-128 stream of 2-second segments with signed relative links, like a CDN's.
std::string mediaPlaylist(int segments) {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                     "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/k1.key?kid=7\"\n";
  for (int i = 0; i < segments; ++i) {
    text += "#EXTINF:2.000,\nseg-" + std::to_string(i) + ".ts?sig=a1b2c3d4e5f6%2Bg7h8&exp=1700000000\n";
  }
  return text + "#EXT-X-ENDLIST\n";
}

void BM_ReadMediaPlaylist(benchmark::State& state) {
  const int segments = static_cast<int>(state.range(0));
  const std::string text = mediaPlaylist(segments);
  for (auto _ : state) {
    auto p = ParsePlaylist(text, kBase);
    benchmark::DoNotOptimize(p);
  }
  state.SetItemsProcessed(state.iterations() * segments);
}
BENCHMARK(BM_ReadMediaPlaylist)->Arg(600)->Unit(benchmark::kMillisecond);

void BM_ParseLink(benchmark::State& state) {
  const std::string link = "https://cdn.example.com/vod/show/ep1/720p/seg-123.ts?sig=a1b2c3d4e5f6%2Bg7h8&exp=1700000000";
  for (auto _ : state) {
    auto u = URL::Parse(link);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_ParseLink);

}  // namespace

BENCHMARK_MAIN();
