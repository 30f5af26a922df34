// The playlist parser: tables of playlists and the records they give (written out as compact
// text, one line per variant or segment), the signature check, and the small HLS helpers.
#include "engine/hls_playlist.h"

#include <gtest/gtest.h>

#include <sstream>

namespace engine {
namespace {

const char* const kBase = "https://cdn.example.com/show/ep1/index.m3u8?token=abc";

// Optional parts are written only when present, so an expected line without " key=" or " range="
// also checks that the parser set none. Flags print as 0 or 1, and durations use the stream's
// default format: 10.0 comes out as "10" and 9.5 as "9.5".
std::string describe(const Playlist& p) {
  std::ostringstream out;
  // A master playlist returns before the media part, so segments found in one would not show up in
  // the text.
  if (p.Master) {
    out << "master audio=" << p.AudioCount << "\n";
    for (const Variant& v : p.Variants) {
      out << v.URL.String() << " bw=" << v.Bandwidth << " " << v.Width << "x" << v.Height;
      if (!v.Codecs.empty()) out << " codecs=" << v.Codecs;
      if (!v.AudioGroup.empty()) out << " audio=" << v.AudioGroup;
      out << "\n";
    }
    return out.str();
  }
  out << "media end=" << p.EndList << " fmp4=" << p.FMP4 << " total=" << p.TotalDuration << "\n";
  for (const HLSSegment& s : p.Segments) {
    out << s.Seq << " " << s.URL.String() << " d=" << s.Duration;
    // The IV comes last and is printed even when empty, which is why a key without an IV ends in a
    // bare comma, as in "k2?x=1,".
    if (s.Key) out << " key=" << s.Key->Method << "," << s.Key->URL.String() << "," << s.Key->IV;
    if (s.Map) {
      out << " map=" << s.Map->URL.String();
      // Offset comes first here, the reverse of the playlist's own order: BYTERANGE="720@0" prints
      // as "@0+720".
      if (s.Map->ByteRange) out << "@" << s.Map->ByteRange->Offset << "+" << s.Map->ByteRange->Length;
    }
    if (s.ByteRange) out << " range=" << s.ByteRange->Offset << "+" << s.ByteRange->Length;
    out << "\n";
  }
  return out.str();
}

// The text goes to the parser with kBase as its base, and want must equal the whole output of
// describe, line order included. The name only labels failures.
struct Case {
  const char* name;
  std::string text;
  std::string want;
};

// In the byte range case, 1000@720 ends at 1720, so the next range of 500 without an offset starts
// there and ends at 2220. The segment without a range in between does not reset this, so the last
// 300 bytes start at 2220. In the key case the numbers count up from 100 for each segment, and an
// EXTINF serves one segment only: s4.ts and s5.ts have none and get d=0, leaving a total of 9.5 +
// 10 + 10 = 29.5.
TEST(HLSPlaylist, ParsesPlaylistsIntoRecords) {
  // In the first case 720a.m3u8 comes twice and the first entry wins, so it sorts with 3000000
  // rather than 9000000, below the two variants of 4000000. In the second, an average bandwidth
  // replaces the plain one (b gets 1500000) unless it is empty (a keeps 2000000). "640x360x2"
  // leaves the height at 0, so c sorts below d despite its huge bandwidth, and the last tag has no
  // URI after it and gives no variant.
  const Case cases[] = {
      {"variants: duplicates dropped, sorted by height then bandwidth, playlist order on ties",
       "#EXTM3U\n"
       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",URI=\"audio/en.m3u8\"\n"
       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\"\n"
       "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"sub\",URI=\"subs.m3u8\"\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720,CODECS=\"avc1.64001f,mp4a.40.2\",AUDIO=\"aud\"\n"
       "720a.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\n"
       "# a comment between the tag and its URI\n"
       "/abs/1080.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=4000000,RESOLUTION=1280x720\n"
       "720b.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=9000000,RESOLUTION=1280x720\n"
       "720a.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=800000\n"
       "audio-only.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=4000000,RESOLUTION=1280x720\n"
       "https://other.example.net/720c.m3u8\n",
       "master audio=1\n"
       "https://cdn.example.com/abs/1080.m3u8 bw=5000000 1920x1080\n"
       "https://cdn.example.com/show/ep1/720b.m3u8 bw=4000000 1280x720\n"
       "https://other.example.net/720c.m3u8 bw=4000000 1280x720\n"
       "https://cdn.example.com/show/ep1/720a.m3u8 bw=3000000 1280x720 codecs=avc1.64001f,mp4a.40.2 audio=aud\n"
       "https://cdn.example.com/show/ep1/audio-only.m3u8 bw=800000 0x0\n"},
      {"variant attributes: empty average bandwidth, resolution without x, odd numbers",
       "#EXTM3U\n"
       "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=\"\",BANDWIDTH=2000000,RESOLUTION=1920\n"
       "a.m3u8\n"
       "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=1500000,BANDWIDTH=2000000,RESOLUTION=axb\n"
       "b.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=99999999999999999999999,RESOLUTION=640x360x2\n"
       "c.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=-99999999999999999999999,bandwidth=5,RESOLUTION=x480\n"
       "d.m3u8\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=12abc\n",
       "master audio=0\n"
       "https://cdn.example.com/show/ep1/d.m3u8 bw=-9223372036854775808 0x480\n"
       "https://cdn.example.com/show/ep1/c.m3u8 bw=9223372036854775807 640x0\n"
       "https://cdn.example.com/show/ep1/a.m3u8 bw=2000000 0x0\n"
       "https://cdn.example.com/show/ep1/b.m3u8 bw=1500000 0x0\n"},
      {"keys: METHOD=NONE and a key without METHOD clear, IVs as written, URIs resolved",
       "#EXTM3U\n"
       "#EXT-X-TARGETDURATION:10\n"
       "#EXT-X-MEDIA-SEQUENCE:100\n"
       "#EXTINF:9.5,\n"
       "s0.ts\n"
       "#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/k1.bin\",IV=0x0000000000000000000000000000000A\n"
       "#EXTINF:10.0,title, with comma\n"
       "s1.ts\n"
       "#EXTINF:10\n"
       "s2.ts\n"
       "#EXT-X-KEY:METHOD=NONE\n"
       "#EXTINF:garbage,\n"
       "s3.ts\n"
       "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example.org/k2?x=1\"\n"
       "s4.ts\n"
       "#EXT-X-KEY:URI=\"k3\"\n"
       "s5.ts\n"
       "#EXT-X-ENDLIST\n",
       "media end=1 fmp4=0 total=29.5\n"
       "100 https://cdn.example.com/show/ep1/s0.ts d=9.5\n"
       "101 https://cdn.example.com/show/ep1/s1.ts d=10 key=AES-128,https://cdn.example.com/show/keys/k1.bin,"
       "0x0000000000000000000000000000000A\n"
       "102 https://cdn.example.com/show/ep1/s2.ts d=10 key=AES-128,https://cdn.example.com/show/keys/k1.bin,"
       "0x0000000000000000000000000000000A\n"
       "103 https://cdn.example.com/show/ep1/s3.ts d=0\n"
       "104 https://cdn.example.com/show/ep1/s4.ts d=0 key=AES-128,https://keys.example.org/k2?x=1,\n"
       "105 https://cdn.example.com/show/ep1/s5.ts d=0\n"},
      {"byte ranges run on from the last one; maps with byte ranges; VOD by playlist type",
       "#EXTM3U\n"
       "#EXT-X-PLAYLIST-TYPE:VOD\n"
       "#EXT-X-MAP:URI=\"main.mp4\",BYTERANGE=\"720@0\"\n"
       "#EXT-X-BYTERANGE:1000@720\n"
       "#EXTINF:4,\n"
       "main.mp4\n"
       "#EXT-X-BYTERANGE:500\n"
       "#EXTINF:4,\n"
       "main.mp4\n"
       "#EXT-X-MAP:URI=\"init2.mp4\"\n"
       "#EXTINF:2,\n"
       "other.m4s\n"
       "#EXT-X-BYTERANGE: 300 \n"
       "main.mp4\n",
       "media end=1 fmp4=1 total=10\n"
       "0 https://cdn.example.com/show/ep1/main.mp4 d=4 map=https://cdn.example.com/show/ep1/main.mp4@0+720 range=720+1000\n"
       "1 https://cdn.example.com/show/ep1/main.mp4 d=4 map=https://cdn.example.com/show/ep1/main.mp4@0+720 range=1720+500\n"
       "2 https://cdn.example.com/show/ep1/other.m4s d=2 map=https://cdn.example.com/show/ep1/init2.mp4\n"
       "3 https://cdn.example.com/show/ep1/main.mp4 d=0 map=https://cdn.example.com/show/ep1/init2.mp4 range=2220+300\n"},
      {"EVENT playlists are live; sequence numbers saturate at the 64-bit limit",
       "#EXTM3U\n"
       "#EXT-X-PLAYLIST-TYPE:EVENT\n"
       "#EXT-X-MEDIA-SEQUENCE:123456789012345678901234567890\n"
       "#EXTINF:1e400,\n"
       "a.ts\n"
       "#EXTINF:-3,\n"
       "b.ts\n",
       "media end=0 fmp4=0 total=0\n"
       "9223372036854775807 https://cdn.example.com/show/ep1/a.ts d=0\n"
       "9223372036854775807 https://cdn.example.com/show/ep1/b.ts d=0\n"},
      {"a media playlist without segments is not an error here",
       "#EXTM3U\n#EXT-X-ENDLIST\n", "media end=1 fmp4=0 total=0\n"},
  };
  for (const Case& c : cases) {
    auto p = ParsePlaylist(c.text, kBase);
    // A failed parse leaves no record worth comparing, so it ends the test, while a wrong record
    // lets the remaining cases run.
    ASSERT_TRUE(p.Ok()) << c.name << ": " << p.Err.Text();
    EXPECT_EQ(describe(p.Value), c.want) << c.name;
  }
}

TEST(HLSPlaylist, ByteOrderMarkAndCRLFParseLikeThePlainText) {
  const std::string plain =
      "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:6,\nseg0.ts\n#EXTINF:6,\nseg1.ts\n#EXT-X-ENDLIST\n";
  std::string crlf;
  // Both branches must be std::string for the conditional to have one type, hence the
  // one-character string.
  for (char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto a = ParsePlaylist(plain, kBase);
  // The three bytes are the UTF-8 byte order mark. It stands directly before the signature, which
  // must still be recognised.
  auto b = ParsePlaylist("\xEF\xBB\xBF" + crlf, kBase);
  ASSERT_TRUE(a.Ok() && b.Ok());
  EXPECT_EQ(describe(b.Value), describe(a.Value));
  // Two empty playlists would also compare equal, so the count shows that the segments were really
  // read.
  EXPECT_EQ(a.Value.Segments.size(), 2u);
}

TEST(HLSPlaylist, TextWithoutTheSignatureIsRefused) {
  // The near misses show how strict the match is: other text may not come first, the tag may not
  // be cut short, its case counts, and finding it somewhere inside a page is not enough.
  for (const char* text : {"", "\n \r\n\t\n", "#EXTINF:1,\na.ts\n", "hello\n#EXTM3U\n", "#EXTM3", "#EXTM3u\na.ts",
                           "<html><body>#EXTM3U</body></html>"}) {
    auto p = ParsePlaylist(text, kBase);
    ASSERT_FALSE(p.Ok()) << text;
    EXPECT_EQ(p.Err.Text(), "Not an HLS playlist") << text;
  }
  // Blank lines before the signature do not count.
  EXPECT_TRUE(ParsePlaylist("\n\n  #EXTM3U  \n", kBase).Ok());
}

TEST(HLSPlaylist, AttributeLists) {
  struct AttrCase {
    const char* list;
    std::map<std::string, std::string> want;
  };
  // Commas inside quotes do not split, a repeated name keeps its last value, and an empty value
  // still makes an entry. Names with lower-case letters are dropped. An unclosed quote ends at the
  // next comma, so B=2 after it is still read.
  const AttrCase cases[] = {
      {R"(BANDWIDTH=1,CODECS="avc1.4d401f,mp4a.40.2",RESOLUTION=640x360)",
       {{"BANDWIDTH", "1"}, {"CODECS", "avc1.4d401f,mp4a.40.2"}, {"RESOLUTION", "640x360"}}},
      {R"(URI="a",URI="b")", {{"URI", "b"}}},
      {R"(METHOD=,IV=0x1)", {{"METHOD", ""}, {"IV", "0x1"}}},
      {R"(lower=1,X-Y="z",ab=2)", {{"X-Y", "z"}}},
      {R"(A="unterminated,B=2)", {{"A", "unterminated"}, {"B", "2"}}},
      {"", {}},
  };
  for (const AttrCase& c : cases) EXPECT_EQ(parseAttrs(c.list), c.want) << c.list;
}

TEST(HLSPlaylist, ByteRangesAndResolution) {
  // The second argument is the offset for a range that names none, so 77 is ignored here and 1000
  // is used in the next line. An unreadable offset becomes 0 and does not fall back to the given
  // 5.
  EXPECT_EQ(parseByteRange("1000@0", 77), (ByteRange{1000, 0}));
  EXPECT_EQ(parseByteRange("500", 1000), (ByteRange{500, 1000}));
  EXPECT_EQ(parseByteRange(" 12 @ 34 ", 0), (ByteRange{12, 34}));
  EXPECT_EQ(parseByteRange("x@y", 5), (ByteRange{0, 0}));
  // A relative link replaces the last path part of the base and drops the base's query, ".." goes
  // up from there (/a/b/ to /a/), and a link starting with "//" takes over only the scheme. With a
  // base that is no URL the link comes back unchanged.
  EXPECT_EQ(resolveURL("seg.ts", "https://h/a/b.m3u8"), "https://h/a/seg.ts");
  EXPECT_EQ(resolveURL("../k?x=1", "https://h/a/b/c.m3u8?t=1"), "https://h/a/k?x=1");
  EXPECT_EQ(resolveURL("//cdn2/x.ts", "https://h/a.m3u8"), "https://cdn2/x.ts");
  EXPECT_EQ(resolveURL("seg.ts", "not a url"), "seg.ts");
}

TEST(HLSPlaylist, DRMMeansAnyMethodOtherThanAES128) {
  // The tested key covers only a.ts, because METHOD=NONE clears it before b.ts. One protected
  // segment is therefore enough for a true result, even when the last one is clear.
  auto withKeys = [](const std::string& keys) {
    return ParsePlaylist("#EXTM3U\n" + keys + "a.ts\n#EXT-X-KEY:METHOD=NONE\nb.ts\n#EXT-X-ENDLIST\n", kBase).Value;
  };
  EXPECT_FALSE(HasDRM(withKeys("")));
  // The key format names a DRM system, but only the method decides.
  EXPECT_FALSE(HasDRM(withKeys("#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"com.apple.streamingkeydelivery\"\n")));
  EXPECT_TRUE(HasDRM(withKeys("#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\"\n")));
  EXPECT_TRUE(HasDRM(withKeys("#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"k\"\n")));
  // The method is compared with its case, so lower-case aes-128 counts as some other method.
  EXPECT_TRUE(HasDRM(withKeys("#EXT-X-KEY:METHOD=aes-128,URI=\"k\"\n")));
}

TEST(HLSPlaylist, RecognisingLinksAndNamingOutput) {
  // These two URLs give no hint, so the content type alone decides, whatever its case and with
  // parameters ignored.
  EXPECT_TRUE(LooksLikeHLS("https://h/x", "application/vnd.apple.mpegURL"));
  EXPECT_TRUE(LooksLikeHLS("https://h/x", "audio/x-mpegurl; charset=utf-8"));
  // Without a content type the extension of the path decides. Query and fragment are left out of
  // it, and .m3u8 must be the very end, so index.m3u8.zip does not match.
  EXPECT_TRUE(LooksLikeHLS("https://h/v/Master.M3U8", ""));
  EXPECT_TRUE(LooksLikeHLS("https://h/v/index.m3u8?sig=1", ""));
  EXPECT_TRUE(LooksLikeHLS("https://h/v/index.m3u8#t=3", ""));
  EXPECT_FALSE(LooksLikeHLS("https://h/v/index.m3u8.zip", "application/zip"));
  EXPECT_FALSE(LooksLikeHLS("https://h/v/index.m3u", "video/mp2t"));

  // One known extension is removed, and only once, so "show.ts.ts" keeps a ".ts"; ".mkv" is not
  // among them. Slashes and colons become underscores, and an empty name falls back to "video".
  EXPECT_EQ(HLSBaseName(""), "video");
  EXPECT_EQ(HLSBaseName("Clip.M3U8"), "Clip");
  EXPECT_EQ(HLSBaseName("movie.mp4"), "movie");
  EXPECT_EQ(HLSBaseName("show.ts.ts"), "show.ts");
  EXPECT_EQ(HLSBaseName("a/b:c.m3u8"), "a_b_c");
  EXPECT_EQ(HLSBaseName("playlist.mkv"), "playlist.mkv");
}

TEST(HLSPlaylist, VariantJSON) {
  Variant v;
  v.URL = *URL::Parse("https://h/720.m3u8");
  v.Bandwidth = 3000000;
  v.Width = 1280;
  v.Height = 720;
  nlohmann::ordered_json j = v;
  // The comparison is on text, so the order of the keys counts too; ordered_json keeps them as
  // they were inserted. The duration was not set and is left out, while an unset estSize is
  // written as -1.
  EXPECT_EQ(j.dump(),
            R"({"url":"https://h/720.m3u8","bandwidth":3000000,"width":1280,"height":720,"codecs":"","audioGroup":"",)"
            R"("fmp4":false,"live":false,"drm":false,"estSize":-1})");
  v.Duration = 12.5;
  // A missing key would read as null here and fail the comparison, so this also shows that a set
  // duration is written.
  EXPECT_EQ(nlohmann::ordered_json(v)["duration"], 12.5);
}

}  // namespace
}  // namespace engine
