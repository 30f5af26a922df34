// The one rule from a link and its hints (and a probe's answer) to the manager's AddRequest.
#include "engine/add_request.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

ProbeInfo fileProbe(std::string name, int64_t size, std::string mime) {
  ProbeInfo p;
  p.Kind = "file";
  p.Filename = std::move(name);
  p.Size = size;
  p.Mime = std::move(mime);
  p.Resumable = true;
  return p;
}

// The first rendition is the one expected as the best, so the order in Variants matters.
// `fmp4Second` marks only the second, which lets one probe cover both the .ts and the .mp4 names.
ProbeInfo streamProbe(bool fmp4Second) {
  ProbeInfo p;
  p.Kind = "hls";
  p.BaseName = "My Talk";
  Variant best, other;
  best.URL = *URL::Parse("https://cdn.example/1080/index.m3u8");
  other.URL = *URL::Parse("https://cdn.example/480/index.m3u8");
  other.FMP4 = fmp4Second;
  p.Variants = {best, other};
  return p;
}

// Plays the part of the caller's folder lookup. An expected folder under /home/u/Downloads
// therefore shows that RequestFor asked for the category it had settled on: "music" gives
// /home/u/Downloads/music.
std::string folderFor(const std::string& category) { return "/home/u/Downloads/" + category; }

TEST(AddRequestTest, LinkAndHintsBecomeOneRequest) {
  const ProbeInfo file = fileProbe("report.pdf", 4096, "application/pdf");
  const ProbeInfo stream = streamProbe(true);
  // A stream probe with an empty Variants list. Its row expects the same result as no probe at
  // all: type http, with the name taken from the link.
  const ProbeInfo emptyStream = [] {
    ProbeInfo p;
    p.Kind = "hls";
    return p;
  }();
  struct Case {
    std::string name;
    LinkHints hints;
    // Null stands for a link that was not probed.
    const ProbeInfo* probed;
    std::string type, url, filename, category, dir;
    // -1 means the size is unknown. A probed file's size wins over the hint, so the row with hint
    // 10 and probe 4096 expects 4096.
    int64_t size;
    // `guessed` is true where a plain download's name comes from the link alone; a name from the
    // user or the probe, and any stream's name, makes it false. `autoDir` is false only in the row
    // whose hints name a folder.
    bool guessed, autoDir;
  } cases[] = {
      {"a plain link is named from the link and follows the server's name",
       {.URL = "https://example.com/files/setup.exe"}, nullptr,
       "http", "https://example.com/files/setup.exe", "setup.exe", "programs", "/home/u/Downloads/programs", -1, true, true},
      {"the user's name, folder and category win",
       {.URL = "https://example.com/a.bin", .Filename = "mine.iso", .Dir = "/srv/x", .Category = "documents"}, nullptr,
       "http", "https://example.com/a.bin", "mine.iso", "documents", "/srv/x", -1, false, false},
      {"an unknown category is decided from the name",
       {.URL = "https://example.com/song.mp3", .Category = "nonsense"}, nullptr,
       "http", "https://example.com/song.mp3", "song.mp3", "music", "/home/u/Downloads/music", -1, true, true},
      {"the probe gives name, size and type",
       {.URL = "https://example.com/get?id=7", .Size = 10}, &file,
       "http", "https://example.com/get?id=7", "report.pdf", "documents", "/home/u/Downloads/documents", 4096, false, true},
      {"without a probe the hint's size stands",
       {.URL = "https://example.com/x.zip", .Size = 77}, nullptr,
       "http", "https://example.com/x.zip", "x.zip", "compressed", "/home/u/Downloads/compressed", 77, true, true},
      {"a playlist link without a probe is a stream",
       {.URL = "https://cdn.example/live/Lecture.m3u8?t=1"}, nullptr,
       "hls", "https://cdn.example/live/Lecture.m3u8?t=1", "Lecture.ts", "video", "/home/u/Downloads/video", -1, false, false},
      {"a probed stream fetches the best rendition under the probe's name",
       {.URL = "https://cdn.example/master.m3u8"}, &stream,
       "hls", "https://cdn.example/1080/index.m3u8", "My Talk.ts", "video", "/home/u/Downloads/video", -1, false, false},
      {"a chosen fragmented-MP4 rendition is named .mp4",
       {.URL = "https://cdn.example/master.m3u8", .Filename = "talk.m3u8", .Variant = 1}, &stream,
       "hls", "https://cdn.example/480/index.m3u8", "talk.mp4", "video", "/home/u/Downloads/video", -1, false, false},
      {"a rendition beyond the list takes the best",
       {.URL = "https://cdn.example/master.m3u8", .Variant = 9}, &stream,
       "hls", "https://cdn.example/1080/index.m3u8", "My Talk.ts", "video", "/home/u/Downloads/video", -1, false, false},
      {"a stream probe without renditions tells nothing",
       {.URL = "https://example.com/clip.mp4"}, &emptyStream,
       "http", "https://example.com/clip.mp4", "clip.mp4", "video", "/home/u/Downloads/video", -1, true, true},
  };
  for (const Case& c : cases) {
    // For streams, Variant is an index into the probe's list: 1 picks the 480 rendition, while 9
    // is past the two entries and falls back to the first. The extension follows the rendition, so
    // `talk.m3u8` becomes `talk.mp4` for fragmented MP4, and `Lecture.m3u8?t=1` becomes
    // `Lecture.ts` without its query.
    AddRequest req = RequestFor(c.hints, c.probed, folderFor);
    // The type is compared as text so that a failure prints a readable word, and c.name tells
    // which row failed.
    EXPECT_EQ(DownloadTypeText(req.Type), c.type) << c.name;
    EXPECT_EQ(req.URL, c.url) << c.name;
    EXPECT_EQ(req.Filename, c.filename) << c.name;
    EXPECT_EQ(req.Category, c.category) << c.name;
    EXPECT_EQ(req.Dir, c.dir) << c.name;
    EXPECT_EQ(req.Size, c.size) << c.name;
    EXPECT_EQ(req.GuessedName, c.guessed) << c.name;
    EXPECT_EQ(req.AutoDir, c.autoDir) << c.name;
  }
}

TEST(AddRequestTest, PassesTheRestOfTheHintsThrough) {
  // The folder is given here, so the request can be built with no folder function, and nullptr is
  // passed for it below.
  LinkHints h{.URL = "https://example.com/a.bin", .Dir = "/srv"};
  h.Headers = {"https://example.com/page", "Agent/1"};
  h.Cookies = "sid=1";
  h.Description = "A title";
  h.Connections = 12;
  // The checksum is handled as plain text at this stage: a value far too short for a real SHA-256
  // digest comes through unchanged.
  h.Checksum = "sha-256=00";
  h.SpeedLimit = 2048;
  h.Start = false;
  AddRequest req = RequestFor(h, nullptr, nullptr);
  EXPECT_EQ(req.Headers, h.Headers);
  EXPECT_EQ(req.Cookies, "sid=1");
  EXPECT_EQ(req.Description, "A title");
  EXPECT_EQ(req.Connections, 12);
  EXPECT_EQ(req.Checksum, "sha-256=00");
  EXPECT_EQ(req.SpeedLimit, 2048);
  EXPECT_FALSE(req.Start);
}

}  // namespace
}  // namespace engine
