/*
 * Turns a snapshot of a download into the JSON that aria2's clients read. AppendStatus writes text
 * straight into the caller's string through ObjectWriter; StatusStruct and FilesList parse such
 * text back into JSON values, and UrisList picks its part out of FilesList, so these forms agree
 * on their fields. PiecesOf lays pieces over the byte ranges, or over a stream's segments, and
 * supplies the bitfield and piece counts. ServersList builds its value directly.
 */
#include "app/rpc/aria2_status.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <utility>

#include "app/i18n.h"

namespace app::rpc {

using nlohmann::json;

namespace {

std::string num(int64_t n) { return std::to_string(n); }

bool stopped(std::string_view status) { return status == "error" || status == "complete" || status == "removed"; }

// A size of zero or below counts as 0, which PiecesOf reads as "no pieces yet" for a download made
// of byte ranges.
int64_t totalOf(const engine::Details& d) { return d.Size > 0 ? d.Size : 0; }

int64_t completedOf(const DownloadFacts& f) {
  const engine::Details& d = f.Details;
  // A complete download with a known size reports that size whatever Received holds, so
  // completedLength equals totalLength.
  if (f.Status == "complete" && d.Size > 0) return d.Size;
  return std::max<int64_t>(d.Received, 0);
}

// The download has moved bytes or a connection: aria2 then shows its bitfield.
bool started(const DownloadFacts& f) {
  return f.Status == "active" || f.Status == "complete" || f.Details.Received > 0;
}

std::string path(const engine::Details& d) {
  // Without a file name the answer is "" rather than the bare directory. "/d" and "a.bin" give
  // "/d/a.bin"; so do "/d/" and "a.bin".
  if (d.Filename.empty()) return "";
  if (d.Dir.empty() || d.Dir.back() == '/') return d.Dir + d.Filename;
  return d.Dir + "/" + d.Filename;
}

// A code the pages translate ("NOTFILE", "CERT_NAME"): its English text; any other stored text as
// it is.
std::string errorText(const std::string& stored) {
  const bool code = !stored.empty() && std::all_of(stored.begin(), stored.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || c == '_';
  });
  if (!code) return stored;
  const std::string key = "err." + stored;
  std::string text = tr::T("en", key);
  // Getting the key itself back counts as having no translation, and then the stored code is
  // shown.
  return text != key ? text : stored;
}

// The byte ranges on disk, sorted and merged.
std::vector<std::pair<int64_t, int64_t>> doneRanges(const std::vector<engine::SegView>& segs) {
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (const engine::SegView& s : segs) {
    if (s.Done > 0) ranges.emplace_back(s.Start, s.Start + s.Done);
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int64_t, int64_t>> merged;
  for (const auto& r : ranges) {
    // Ranges that only touch are merged too: [0, 600000) and [600000, 1048576) become one.
    // PiecesOf looks for a single range covering a piece, so a piece split between two segments
    // would otherwise never count.
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

}  // namespace

std::string_view StatusWord(engine::DownloadStatus status) {
  switch (status) {
    case engine::StatusQueued:
      return "waiting";
    case engine::StatusPaused:
      return "paused";
    case engine::StatusError:
      return "error";
    case engine::StatusCompleted:
      return "complete";
    // Every status not listed above reads as "active", and so would one newly added to the enum
    // until it gets its own case.
    default:
      return "active";
  }
}

std::string ErrorCodeFor(std::string_view stored) {
  if (stored.empty()) return "0";
  if (stored.starts_with("HTTP ")) {
    // The rest must match a code exactly; any other, such as "HTTP 500", ends as "22".
    const std::string_view status = stored.substr(5);
    if (status == "404" || status == "410") return "3";
    if (status == "401" || status == "403" || status == "407") return "24";
    if (status == "503") return "29";
    return "22";
  }
  static const std::pair<std::string_view, std::string_view> exact[] = {
      {"Connection timed out", "2"},
      {"Too many redirects", "23"},
      {"ENOSPC", "9"},
      {"EACCES", "16"},
      {"NORANGE", "8"},
      {"CHANGED", "8"},
      {"CERT", "6"},
      {"CERT_NAME", "6"},
      {"CERT_EXPIRED", "6"},
      {"Could not connect to the server", "6"},
      {"Connection reset by the server", "6"},
      {"Connection closed", "6"},
  };
  for (const auto& [text, code] : exact) {
    if (stored == text) return std::string(code);
  }
  // These substring tests run after the exact table, and the checksum one first, so a text that
  // holds both phrases gives "32".
  if (stored.find("checksum mismatch") != std::string_view::npos) return "32";
  if (stored.find("resolve") != std::string_view::npos) return "19";
  return "1";
}

// Hex of a bit per piece, the first piece in the highest bit; `done(i)` says whether piece i is.
template <class Done>
std::string bitfieldOf(int64_t count, Done done) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(static_cast<size_t>((count + 7) / 8 * 2));
  for (int64_t byte = 0; byte * 8 < count; ++byte) {
    int value = 0;
    // Unused bits of the last byte stay zero: 10 pieces, all done, give "ffc0". The callback is
    // asked for strictly rising indexes, which PiecesOf depends on.
    for (int64_t bit = 0; bit < 8 && byte * 8 + bit < count; ++bit) {
      if (done(byte * 8 + bit)) value |= 0x80 >> bit;
    }
    out.push_back(hex[value >> 4]);
    out.push_back(hex[value & 15]);
  }
  return out;
}

Pieces PiecesOf(const engine::Details& d, bool completed) {
  Pieces p;
  const int64_t total = totalOf(d);
  if (const auto* hls = std::get_if<engine::HLSView>(&d.Segments)) {
    p.Count = hls->Total;
    // Leaves before the division below, with an empty bitfield and the default piece length.
    if (p.Count == 0) return p;
    // The average segment size rounded up: 10 bytes in 3 segments give 4. With the size unknown,
    // the default length stays.
    if (total > 0) p.Length = (total + p.Count - 1) / p.Count;
    const std::set<int> ready(hls->Ready.begin(), hls->Ready.end());
    // Segments below Done count as a finished run and Ready adds single ones: with 8 segments,
    // Done 3 and Ready {5}, the bitfield is "e4".
    p.Bitfield = bitfieldOf(p.Count, [&](int64_t i) { return completed || i < hls->Done || ready.contains(static_cast<int>(i)); });
    return p;
  }
  if (total == 0) return p;
  // Rounded up so that a short tail gets its own piece: 2.5 MiB make 3 pieces.
  p.Count = (total + PieceLength - 1) / PieceLength;
  if (completed) {
    p.Bitfield = bitfieldOf(p.Count, [](int64_t) { return true; });
    return p;
  }
  // std::get throws if the variant holds anything but the segment list here, so a new kind of
  // segments needs its own branch above.
  const auto ranges = doneRanges(std::get<std::vector<engine::SegView>>(d.Segments));
  size_t r = 0;
  // Pieces are asked in order, so one walk over the ranges serves them all.
  p.Bitfield = bitfieldOf(p.Count, [&](int64_t i) {
    // The end is cut to the total, or a last piece shorter than 1 MiB could never be covered.
    const int64_t from = i * PieceLength, to = std::min(from + PieceLength, total);
    while (r < ranges.size() && ranges[r].second <= from) ++r;
    // The walk stops at the first range that ends after `from`. Merged ranges neither touch nor
    // overlap, so no later one could cover this piece. The range is kept for the next piece, since
    // a long one covers many.
    return r < ranges.size() && ranges[r].first <= from && ranges[r].second >= to;
  });
  return p;
}

namespace {

// JSON text of a string: plain ASCII as it is, anything else through the JSON library (which
// escapes and puts U+FFFD in place of bytes that are not UTF-8).
void appendString(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f && c != '"' && c != '\\';
  });
  if (plain) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
  } else {
    out += json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

// Writes `"key":value` pairs in the order given, with the commas between them.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  // The closing brace comes from the destructor, so whatever follows the object may be appended
  // only after the writer's scope has ended.
  ~ObjectWriter() { out_.push_back('}'); }
  // The caller must append exactly one value to the returned string before asking for the next
  // key. Keys are not escaped, so they must be plain text without quotes or backslashes.
  std::string& key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(k);
    out_.append("\":");
    return out_;
  }
  void text(std::string_view k, std::string_view v) { appendString(key(k), v); }
  void number(std::string_view k, int64_t n) {
    std::string& o = key(k);
    o.push_back('"');
    o += std::to_string(n);
    o.push_back('"');
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void appendFile(std::string& out, const DownloadFacts& f) {
  ObjectWriter file(out);
  file.number("completedLength", completedOf(f));
  file.text("index", "1");
  file.number("length", totalOf(f.Details));
  file.text("path", path(f.Details));
  file.text("selected", "true");
  std::string& uris = file.key("uris");
  uris.push_back('[');
  {
    // The extra scope ends this writer, and so writes its brace, before the bracket below closes
    // the array.
    ObjectWriter uri(uris);
    uri.text("status", started(f) || stopped(f.Status) ? "used" : "waiting");
    uri.text("uri", f.Details.URL);
  }
  uris.push_back(']');
}

}  // namespace

void AppendStatus(std::string& out, const DownloadFacts& f, const KeyFilter& keys) {
  auto want = [&](std::string_view key) {
    return keys.empty() || std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  const engine::Details& d = f.Details;
  const bool isStopped = stopped(f.Status);
  const bool removed = f.Status == "removed";
  std::optional<Pieces> pieces;
  // Worked out only when a wanted key needs it, as it may sort ranges and build a long string. The
  // lines below dereference `pieces` under these same conditions; a new key that reads it must be
  // added here as well.
  if (want("pieceLength") || want("numPieces") || (want("bitfield") && started(f))) pieces = PiecesOf(d, f.Status == "complete");

  // aria2's keys, in the order it sends them.
  ObjectWriter s(out);
  if (want("bitfield") && started(f)) s.text("bitfield", pieces->Bitfield);
  if (want("completedLength")) s.number("completedLength", completedOf(f));
  // Connections and speed are shown only while active, so a figure left in the snapshot of a
  // paused or stopped download does not appear.
  if (want("connections")) s.number("connections", f.Status == "active" ? d.Connections : 0);
  if (want("dir")) s.text("dir", d.Dir);
  if (want("downloadSpeed")) s.number("downloadSpeed", f.Status == "active" ? d.Speed : 0);
  // A removed download gives "31" and an empty message whatever error it holds; a complete one
  // with no stored error gives "0".
  if (isStopped && want("errorCode")) s.text("errorCode", removed ? "31" : ErrorCodeFor(d.Error));
  if (isStopped && want("errorMessage")) s.text("errorMessage", removed ? "" : errorText(d.Error));
  if (want("files")) {
    std::string& files = s.key("files");
    files.push_back('[');
    appendFile(files, f);
    files.push_back(']');
  }
  if (want("gid")) s.text("gid", f.GID);
  if (want("numPieces")) s.number("numPieces", pieces->Count);
  if (want("pieceLength")) s.number("pieceLength", pieces->Length);
  if (want("status")) s.text("status", f.Status);
  if (want("totalLength")) s.number("totalLength", totalOf(d));
  if (want("uploadLength")) s.text("uploadLength", "0");
  if (want("uploadSpeed")) s.text("uploadSpeed", "0");
}

json StatusStruct(const DownloadFacts& f, const KeyFilter& keys) {
  std::string text;
  AppendStatus(text, f, keys);
  // The text is whole by now: the writer inside AppendStatus closed the object when that call
  // returned.
  return json::parse(text);
}

json FilesList(const DownloadFacts& f) {
  std::string text = "[";
  appendFile(text, f);
  text.push_back(']');
  return json::parse(text);
}

// Element 0 is always there, because FilesList writes exactly one file.
json UrisList(const DownloadFacts& f) { return FilesList(f)[0]["uris"]; }

json ServersList(const DownloadFacts& f) {
  const engine::Details& d = f.Details;
  const std::string current = d.FinalURL.empty() ? d.URL : d.FinalURL;
  return json::array({json{
      {"index", "1"},
      {"servers", json::array({json{{"currentUri", current}, {"downloadSpeed", num(d.Speed)}, {"uri", d.URL}}})}}});
}

}  // namespace app::rpc
