#include "engine/hls_playlist.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "base/text.h"
#include "engine/headers.h"
#include "engine/names.h"
#include "engine/url.h"

namespace engine {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// A decimal integer with an optional sign; 0 when malformed, the nearest limit when out of range.
int64_t parseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  constexpr uint64_t maxPositive = std::numeric_limits<int64_t>::max();
  const uint64_t limit = negative ? maxPositive + 1 : maxPositive;
  uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) {
      v = limit;
      break;
    }
    v = v * 10 + d;
  }
  if (!negative) return static_cast<int64_t>(v);
  return v == maxPositive + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
}

// a + b, held at the 64-bit limits instead of overflowing (numbers near them come from playlists).
int64_t addSaturated(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// A decimal float with an optional sign; 0 when malformed, not finite or negative (a duration).
double parseDuration(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < 0) return 0;
  return v;
}

// Lines without their ends and surrounding white space; empty lines dropped.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = base::TrimSpace(text.substr(0, nl));
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string_view after(std::string_view line, std::string_view tag) { return line.substr(tag.size()); }

std::string attr(const std::map<std::string, std::string>& attrs, const std::string& name) {
  auto it = attrs.find(name);
  return it == attrs.end() ? std::string() : it->second;
}

// A URI of the playlist as a parsed link: resolved against the playlist's address; without a
// usable address, an absolute URI as it stands; otherwise the text as written.
URL linkOf(std::string_view uri, const URLResolver& base) {
  std::optional<URL> resolved = base.Resolve(uri);
  return resolved ? std::move(*resolved) : URL::FromText(uri);
}

Playlist parseMedia(const std::vector<std::string_view>& lines, const URLResolver& base) {
  Playlist p;
  // Every line that is not a tag is a segment: sized once, the segments are never moved.
  p.Segments.reserve(static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [](std::string_view l) { return !l.starts_with("#"); })));
  std::shared_ptr<const HLSKey> key;
  std::shared_ptr<const HLSMap> map;
  std::optional<ByteRange> pendingRange;
  double pendingDuration = 0;
  int64_t mediaSequence = 0;
  int64_t rangeEnd = 0;
  bool sawMap = false;

  for (std::string_view line : lines) {
    if (line.starts_with("#EXT-X-MEDIA-SEQUENCE:")) {
      mediaSequence = parseInt(base::TrimSpace(after(line, "#EXT-X-MEDIA-SEQUENCE:")));
    } else if (line.starts_with("#EXT-X-ENDLIST") || line.starts_with("#EXT-X-PLAYLIST-TYPE:VOD")) {
      p.EndList = true;
    } else if (line.starts_with("#EXTINF:")) {
      std::string_view rest = after(line, "#EXTINF:");
      pendingDuration = parseDuration(base::TrimSpace(rest.substr(0, rest.find(','))));
    } else if (line.starts_with("#EXT-X-BYTERANGE:")) {
      pendingRange = parseByteRange(after(line, "#EXT-X-BYTERANGE:"), rangeEnd);
    } else if (line.starts_with("#EXT-X-KEY:")) {
      auto attrs = parseAttrs(after(line, "#EXT-X-KEY:"));
      key.reset();
      std::string method = attr(attrs, "METHOD");
      if (!method.empty() && method != "NONE") {
        auto k = std::make_shared<HLSKey>();
        k->Method = method;
        k->IV = attr(attrs, "IV");
        if (std::string uri = attr(attrs, "URI"); !uri.empty()) k->URL = linkOf(uri, base);
        key = std::move(k);
      }
    } else if (line.starts_with("#EXT-X-MAP:")) {
      auto attrs = parseAttrs(after(line, "#EXT-X-MAP:"));
      auto m = std::make_shared<HLSMap>();
      m->URL = linkOf(attr(attrs, "URI"), base);
      if (std::string range = attr(attrs, "BYTERANGE"); !range.empty()) m->ByteRange = parseByteRange(range, 0);
      map = std::move(m);
      sawMap = true;
    } else if (!line.starts_with("#")) {
      HLSSegment s;
      s.URL = linkOf(line, base);
      s.Duration = pendingDuration;
      s.Key = key;
      s.Map = map;
      s.ByteRange = pendingRange;
      s.Seq = addSaturated(mediaSequence, static_cast<int64_t>(p.Segments.size()));
      if (s.ByteRange) rangeEnd = addSaturated(s.ByteRange->Offset, s.ByteRange->Length);
      p.TotalDuration += s.Duration;
      p.Segments.push_back(std::move(s));
      pendingRange.reset();
      pendingDuration = 0;
    }
  }
  // Finite durations can still add up beyond the largest double; hold the sum there.
  if (!std::isfinite(p.TotalDuration)) p.TotalDuration = std::numeric_limits<double>::max();
  p.FMP4 = sawMap;
  return p;
}

Playlist parseMaster(const std::vector<std::string_view>& lines, const URLResolver& base) {
  Playlist p;
  p.Master = true;
  // uriAfter[i]: the first line at or after i that is not a tag (lines.size() when none), so
  // finding each variant's URI line costs O(1) however many tags stand in between.
  std::vector<size_t> uriAfter(lines.size() + 1, lines.size());
  for (size_t i = lines.size(); i-- > 0;) uriAfter[i] = lines[i].starts_with("#") ? uriAfter[i + 1] : i;

  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.starts_with("#EXT-X-STREAM-INF:")) {
      size_t uriLine = uriAfter[i + 1];
      if (uriLine == lines.size()) continue;
      auto attrs = parseAttrs(after(line, "#EXT-X-STREAM-INF:"));
      Variant v;
      v.URL = linkOf(lines[uriLine], base);
      v.Codecs = attr(attrs, "CODECS");
      v.AudioGroup = attr(attrs, "AUDIO");
      std::string average = attr(attrs, "AVERAGE-BANDWIDTH");
      v.Bandwidth = parseInt(!average.empty() ? average : attr(attrs, "BANDWIDTH"));
      std::string resolution = attr(attrs, "RESOLUTION");
      if (size_t x = resolution.find('x'); x != std::string::npos) {
        v.Width = parseInt(std::string_view(resolution).substr(0, x));
        v.Height = parseInt(std::string_view(resolution).substr(x + 1));
      }
      if (seen.insert(v.URL.String()).second) p.Variants.push_back(std::move(v));
      i = uriLine;
    } else if (line.starts_with("#EXT-X-MEDIA:")) {
      auto attrs = parseAttrs(after(line, "#EXT-X-MEDIA:"));
      if (attr(attrs, "TYPE") == "AUDIO" && !attr(attrs, "URI").empty()) ++p.AudioCount;
    }
  }
  std::stable_sort(p.Variants.begin(), p.Variants.end(), [](const Variant& a, const Variant& b) {
    if (a.Height != b.Height) return a.Height > b.Height;
    return a.Bandwidth > b.Bandwidth;
  });
  return p;
}

}  // namespace

Result<Playlist> ParsePlaylist(std::string_view text, std::string_view baseURL) {
  if (text.starts_with(kBOM)) text.remove_prefix(kBOM.size());
  // Splitting at LF and trimming each line also removes the CR of every CR LF.
  std::vector<std::string_view> lines = splitLines(text);
  if (lines.empty() || lines.front().size() < 7 || !lines.front().starts_with("#EXTM3U")) {
    return NewError("Not an HLS playlist");
  }
  bool master = std::any_of(lines.begin(), lines.end(), [](std::string_view l) { return l.starts_with("#EXT-X-STREAM-INF"); });
  const URLResolver base(baseURL);
  return master ? parseMaster(lines, base) : parseMedia(lines, base);
}

std::map<std::string, std::string> parseAttrs(std::string_view list) {
  // A quoted value is tried first, so commas inside quotes stay in the value.
  static const RE2 entry(R"(([A-Z0-9-]+)=("[^"]*"|[^,]*))");
  std::map<std::string, std::string> out;
  re2::StringPiece input(list.data(), list.size());
  std::string name, value;
  while (RE2::FindAndConsume(&input, entry, &name, &value)) {
    size_t first = value.find_first_not_of('"');
    value = first == std::string::npos ? std::string() : value.substr(first, value.find_last_not_of('"') - first + 1);
    out[name] = value;
  }
  return out;
}

std::string resolveURL(std::string_view ref, std::string_view base) { return linkOf(ref, URLResolver(base)).String(); }

ByteRange parseByteRange(std::string_view text, int64_t defaultOffset) {
  ByteRange r;
  size_t at = text.find('@');
  r.Length = parseInt(base::TrimSpace(text.substr(0, at)));
  r.Offset = at == std::string_view::npos ? defaultOffset : parseInt(base::TrimSpace(text.substr(at + 1)));
  return r;
}

bool HasDRM(const Playlist& p) {
  return std::any_of(p.Segments.begin(), p.Segments.end(),
                     [](const HLSSegment& s) { return s.Key && s.Key->Method != "AES-128"; });
}

bool LooksLikeHLS(std::string_view url, std::string_view mime) {
  if (base::ToLower(mime).find("mpegurl") != std::string::npos) return true;
  static const RE2 m3u8(R"((?i)\.m3u8(\?|#|$))");
  return RE2::PartialMatch(re2::StringPiece(url.data(), url.size()), m3u8);
}

std::string HLSBaseName(std::string_view name) {
  std::string base = Sanitize(name.empty() ? std::string_view("video") : name);
  for (std::string_view ext : {".m3u8", ".ts", ".mp4"}) {
    if (base.size() >= ext.size() && base::EqualFold(std::string_view(base).substr(base.size() - ext.size()), ext)) {
      base.resize(base.size() - ext.size());
      break;
    }
  }
  // "x/.ts" sanitises to ".ts"; without its extension nothing would be left to name the file.
  return base.empty() ? "video" : base;
}

void to_json(nlohmann::ordered_json& j, const Variant& v) {
  j = nlohmann::ordered_json{{"url", v.URL.String()},       {"bandwidth", v.Bandwidth}, {"width", v.Width},
                             {"height", v.Height}, {"codecs", v.Codecs},       {"audioGroup", v.AudioGroup}};
  if (v.Duration != 0) j["duration"] = v.Duration;
  j["fmp4"] = v.FMP4;
  j["live"] = v.Live;
  j["drm"] = v.DRM;
  j["estSize"] = v.EstSize;
}

}  // namespace engine
