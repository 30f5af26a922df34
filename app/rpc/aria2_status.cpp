#include "app/rpc/aria2_status.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "app/i18n.h"

namespace app::rpc {

using nlohmann::json;

namespace {

std::string num(int64_t n) { return std::to_string(n); }

bool stopped(std::string_view status) { return status == "error" || status == "complete" || status == "removed"; }

int64_t totalOf(const engine::Details& d) { return d.Size > 0 ? d.Size : 0; }

int64_t completedOf(const DownloadFacts& f) {
  const engine::Details& d = f.Details;
  if (f.Status == "complete" && d.Size > 0) return d.Size;
  return std::max<int64_t>(d.Received, 0);
}

// The download has moved bytes or a connection: aria2 then shows its bitfield.
bool started(const DownloadFacts& f) {
  return f.Status == "active" || f.Status == "complete" || f.Details.Received > 0;
}

std::string path(const engine::Details& d) {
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
  return text != key ? text : stored;
}

std::string hexOf(const std::vector<bool>& bits) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve((bits.size() + 7) / 8 * 2);
  for (size_t byte = 0; byte * 8 < bits.size(); ++byte) {
    int value = 0;
    for (size_t bit = 0; bit < 8; ++bit) {
      const size_t i = byte * 8 + bit;
      if (i < bits.size() && bits[i]) value |= 0x80 >> bit;
    }
    out.push_back(hex[value >> 4]);
    out.push_back(hex[value & 15]);
  }
  return out;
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
    if (!merged.empty() && r.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

json uriEntries(const DownloadFacts& f) {
  const char* state = started(f) || stopped(f.Status) ? "used" : "waiting";
  return json::array({json{{"status", state}, {"uri", f.Details.URL}}});
}

json fileEntry(const DownloadFacts& f) {
  return json{{"completedLength", num(completedOf(f))}, {"index", "1"},       {"length", num(totalOf(f.Details))},
              {"path", path(f.Details)},                {"selected", "true"}, {"uris", uriEntries(f)}};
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
    default:
      return "active";
  }
}

std::string ErrorCodeFor(std::string_view stored) {
  if (stored.empty()) return "0";
  if (stored.starts_with("HTTP ")) {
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
  if (stored.find("checksum mismatch") != std::string_view::npos) return "32";
  if (stored.find("resolve") != std::string_view::npos) return "19";
  return "1";
}

Pieces PiecesOf(const engine::Details& d, bool completed) {
  Pieces p;
  const int64_t total = totalOf(d);
  if (const auto* hls = std::get_if<engine::HLSView>(&d.Segments)) {
    p.Count = hls->Total;
    if (p.Count == 0) return p;
    if (total > 0) p.Length = (total + p.Count - 1) / p.Count;
    std::vector<bool> bits(static_cast<size_t>(p.Count), completed);
    for (int i = 0; i < std::min(hls->Done, hls->Total); ++i) bits[static_cast<size_t>(i)] = true;
    for (int i : hls->Ready) {
      if (i >= 0 && i < hls->Total) bits[static_cast<size_t>(i)] = true;
    }
    p.Bitfield = hexOf(bits);
    return p;
  }
  if (total == 0) return p;
  p.Count = (total + PieceLength - 1) / PieceLength;
  std::vector<bool> bits(static_cast<size_t>(p.Count), completed);
  if (!completed) {
    const auto ranges = doneRanges(std::get<std::vector<engine::SegView>>(d.Segments));
    size_t r = 0;
    for (int64_t i = 0; i < p.Count; ++i) {
      const int64_t from = i * PieceLength, to = std::min(from + PieceLength, total);
      while (r < ranges.size() && ranges[r].second <= from) ++r;
      bits[static_cast<size_t>(i)] = r < ranges.size() && ranges[r].first <= from && ranges[r].second >= to;
    }
  }
  p.Bitfield = hexOf(bits);
  return p;
}

json StatusStruct(const DownloadFacts& f, const KeyFilter& keys) {
  auto want = [&](std::string_view key) {
    return keys.empty() || std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  const engine::Details& d = f.Details;
  json s = json::object();
  if (want("gid")) s["gid"] = f.GID;
  if (want("status")) s["status"] = f.Status;
  if (want("totalLength")) s["totalLength"] = num(totalOf(d));
  if (want("completedLength")) s["completedLength"] = num(completedOf(f));
  if (want("uploadLength")) s["uploadLength"] = "0";
  if (want("downloadSpeed")) s["downloadSpeed"] = num(f.Status == "active" ? d.Speed : 0);
  if (want("uploadSpeed")) s["uploadSpeed"] = "0";
  if (want("connections")) s["connections"] = num(f.Status == "active" ? d.Connections : 0);
  if (want("dir")) s["dir"] = d.Dir;
  if (want("files")) s["files"] = json::array({fileEntry(f)});
  if (want("pieceLength") || want("numPieces") || want("bitfield")) {
    const Pieces p = PiecesOf(d, f.Status == "complete");
    if (want("pieceLength")) s["pieceLength"] = num(p.Length);
    if (want("numPieces")) s["numPieces"] = num(p.Count);
    if (want("bitfield") && started(f)) s["bitfield"] = p.Bitfield;
  }
  if (stopped(f.Status)) {
    const std::string stored = f.Status == "removed" ? std::string() : d.Error;
    if (want("errorCode")) s["errorCode"] = f.Status == "removed" ? "31" : ErrorCodeFor(stored);
    if (want("errorMessage")) s["errorMessage"] = f.Status == "removed" ? "Download removed." : errorText(stored);
  }
  return s;
}

json FilesList(const DownloadFacts& f) { return json::array({fileEntry(f)}); }

json UrisList(const DownloadFacts& f) { return uriEntries(f); }

json ServersList(const DownloadFacts& f) {
  const engine::Details& d = f.Details;
  const std::string current = d.FinalURL.empty() ? d.URL : d.FinalURL;
  return json::array({json{
      {"index", "1"},
      {"servers", json::array({json{{"currentUri", current}, {"downloadSpeed", num(d.Speed)}, {"uri", d.URL}}})}}});
}

}  // namespace app::rpc
