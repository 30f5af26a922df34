// HLS playlists (RFC 8216): the text of one master or media playlist turned into a `Playlist`,
// and the small helpers that recognise HLS links and name their output files.
//
// The parser does no network access and is tolerant: unknown tags are ignored, malformed numbers
// read as 0 (integers beyond the 64-bit range as the nearest 64-bit limit), malformed attributes
// and byte ranges read as empty or 0, unresolvable URIs stay as written. The only error is a text
// that does not begin with the "#EXTM3U" signature. Time and memory are linear in the text.
//
// Threads: every function is pure and may be called from any thread. A `Playlist` is a plain
// value; segments share their key and map records through pointers to const.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/error.h"
#include "engine/url.h"

namespace engine {

// A sub-range of a resource: the bytes Offset .. Offset + Length - 1.
struct ByteRange {
  int64_t Length = 0;
  int64_t Offset = 0;
  bool operator==(const ByteRange&) const = default;
};

// Links in a playlist are resolved against its address once, when it is read, and carried parsed
// to their requests; a URI that cannot be resolved stays as written (a request to it fails with
// "Invalid URL").

// The encryption in force for a segment. `URL` is empty when the tag had no URI; `IV` is the IV
// attribute as written ("" when absent).
struct HLSKey {
  std::string Method;
  engine::URL URL;
  std::string IV;
  bool operator==(const HLSKey&) const = default;
};

// The initialisation section in force for a segment (fragmented MP4).
struct HLSMap {
  engine::URL URL;
  std::optional<engine::ByteRange> ByteRange;  // none = the whole resource
  bool operator==(const HLSMap&) const = default;
};

struct HLSSegment {
  engine::URL URL;
  double Duration = 0;                   // seconds, from the preceding #EXTINF
  std::shared_ptr<const HLSKey> Key;     // null = clear
  std::shared_ptr<const HLSMap> Map;     // null = no initialisation section
  std::optional<engine::ByteRange> ByteRange;  // none = the whole resource
  int64_t Seq = 0;                       // media sequence number
};

// One rendition of a master playlist. The parser fills URL to AudioGroup; link probing fills the
// rest after looking at the rendition's own playlist.
struct Variant {
  engine::URL URL;
  int64_t Bandwidth = 0;  // bits per second
  int64_t Width = 0;
  int64_t Height = 0;
  std::string Codecs;
  std::string AudioGroup;
  double Duration = 0;  // seconds
  bool FMP4 = false;
  bool Live = false;
  bool DRM = false;
  int64_t EstSize = -1;  // bytes, -1 unknown
  bool operator==(const Variant&) const = default;
};

struct Playlist {
  bool Master = false;
  // Master only: deduplicated by URL and sorted best first (greater height, then greater
  // bandwidth; ties keep playlist order).
  std::vector<Variant> Variants;
  int AudioCount = 0;  // master only: #EXT-X-MEDIA entries of TYPE AUDIO with a URI
  // Media only:
  std::vector<HLSSegment> Segments;
  bool EndList = false;      // complete (VOD); false = live
  double TotalDuration = 0;  // seconds
  bool FMP4 = false;         // an #EXT-X-MAP tag was seen
};

// Parses a playlist body fetched from `baseURL` (the URL after redirects). The only error is
// "Not an HLS playlist".
Result<Playlist> ParsePlaylist(std::string_view text, std::string_view baseURL);

// The NAME=VALUE entries of a tag's attribute list (the text after its colon). Quoted values may
// hold commas; surrounding double quotes are removed; a later duplicate name wins.
std::map<std::string, std::string> parseAttrs(std::string_view list);

// `ref` resolved against `base` by RFC 3986; `ref` unchanged when either does not parse.
std::string resolveURL(std::string_view ref, std::string_view base);

// "LENGTH[@OFFSET]"; without an offset, `defaultOffset` applies.
ByteRange parseByteRange(std::string_view text, int64_t defaultOffset);

// Any segment encrypted with a method other than AES-128 (SAMPLE-AES and the like).
bool HasDRM(const Playlist& p);

// The MIME type names an M3U playlist, or the URL's path ends in ".m3u8" (any letter case).
bool LooksLikeHLS(std::string_view url, std::string_view mime);

// The base of an output file name: the name (or "video"), sanitised, without a trailing ".m3u8",
// ".ts" or ".mp4". The caller appends ".mp4" or ".ts".
std::string HLSBaseName(std::string_view name);

// JSON form of a variant for the pages; "duration" is left out when 0.
void to_json(nlohmann::ordered_json& j, const Variant& v);

}  // namespace engine
