/*
 * Turns download records and their parts into JSON values and back, maps statuses to their stored
 * texts, and makes record ids. The `to_json` overloads build ordered objects, the one for `Record`
 * pulling in those for headers, cookies, segments and HLS progress. Reading runs through one
 * template per type, which the `from_json` overloads at the end call for both json flavours;
 * `ListReader` in record_file.cpp hands each list entry to the `Record` one. Apart from constants
 * there is no shared state, so calls need no particular order.
 */
#include "engine/record.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <random>

#include "base/json_read.h"

namespace engine {

namespace {

// Indexed by the enumerator's value in both directions, so the order must be that of
// `DownloadStatus`: `Paused` is 4 and finds "paused" at index 4. A status added in the middle of
// only one of the two shifts the meaning of stored texts.
constexpr std::array<std::string_view, 7> kStatusTexts = {"queued", "connecting", "downloading", "finishing",
                                                           "paused", "error",  "completed"};

}  // namespace

// `at` checks the index, so a value cast from outside the enum throws `std::out_of_range` instead
// of reading past the table.
std::string_view StatusText(DownloadStatus status) { return kStatusTexts.at(static_cast<size_t>(status)); }

// Compares exactly, case included: "error" is found at index 5 and becomes `Error`, while "Error"
// or "" gives none. The caller picks the fallback.
std::optional<DownloadStatus> StatusFromText(std::string_view text) {
  for (size_t i = 0; i < kStatusTexts.size(); ++i) {
    if (kStatusTexts[i] == text) return static_cast<DownloadStatus>(i);
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, DownloadStatus status) { return out << StatusText(status); }

bool IsActive(DownloadStatus status) {
  return status == StatusConnecting || status == StatusDownloading || status == StatusFinishing;
}

// ---- writing ----

void to_json(nlohmann::ordered_json& j, const ReqHeaders& h) {
  j = nlohmann::ordered_json::object();
  j["referrer"] = h.Referrer;
  j["userAgent"] = h.UserAgent;
}

void to_json(nlohmann::ordered_json& j, const SegState& s) {
  j = nlohmann::ordered_json::object();
  j["start"] = s.Start;
  // Both arms are spelled out as json values because the conditional operator needs one common
  // type. An open-ended range is stored as null, which `readSegState` turns back into no end.
  j["end"] = s.End ? nlohmann::ordered_json(*s.End) : nlohmann::ordered_json(nullptr);
  j["written"] = s.Written;
}

void to_json(nlohmann::ordered_json& j, const HLSState& s) {
  j = nlohmann::ordered_json::object();
  j["done"] = s.Done;
  j["bytes"] = s.Bytes;
  j["total"] = s.Total;
}

void to_json(nlohmann::ordered_json& j, const Cookie& c) {
  j = nlohmann::ordered_json::object();
  j["name"] = c.Name;
  j["value"] = c.Value;
  j["domain"] = c.Domain;
  j["hostOnly"] = c.HostOnly;
  j["path"] = c.Path;
}

// `writeRecord` in record_file.cpp writes the same members as text without going through here. A
// new or renamed key therefore has to change in both, in `readRecord`, and in the key list of
// `ListReader::readKey`, which drops unlisted keys before they are read.
void to_json(nlohmann::ordered_json& j, const Record& r) {
  j = nlohmann::ordered_json::object();
  j["id"] = r.ID;
  j["url"] = r.URL;
  j["finalUrl"] = r.FinalURL;
  j["type"] = std::string(DownloadTypeText(r.Type));
  j["filename"] = r.Filename;
  j["dir"] = r.Dir;
  j["category"] = r.Category;
  j["size"] = r.Size;
  j["sizeEstimated"] = r.SizeEstimated;
  j["resumable"] = r.Resumable;
  j["mime"] = r.Mime;
  j["status"] = std::string(StatusText(r.Status));
  j["error"] = r.Error;
  j["addedAt"] = r.AddedAt;
  j["completedAt"] = r.CompletedAt;
  // Left out at zero; a missing key reads as zero, so nothing is lost.
  if (r.QueuedAt != 0) j["queuedAt"] = r.QueuedAt;
  j["downloaded"] = r.Downloaded;
  j["headers"] = r.Headers;
  j["cookies"] = r.Cookies;
  if (!r.CookieJar.empty()) j["cookieJar"] = r.CookieJar;
  j["connections"] = r.Connections;
  j["description"] = r.Description;
  // No segments gives null and an empty vector gives []; `readSegments` keeps the two apart.
  j["segments"] = r.Segments ? nlohmann::ordered_json(*r.Segments) : nlohmann::ordered_json(nullptr);
  j["hls"] = r.HLS ? nlohmann::ordered_json(*r.HLS) : nlohmann::ordered_json(nullptr);
  if (r.Elapsed != 0) j["elapsed"] = r.Elapsed;
  if (r.AvgSpeed != 0) j["avgSpeed"] = r.AvgSpeed;
  if (r.Duration != 0) j["duration"] = r.Duration;
  if (r.SizeChanged) j["sizeChanged"] = true;
  if (r.GuessedName) j["guessedName"] = true;
  if (r.AutoDir) j["autoDir"] = true;
  if (r.RangesIgnored) j["rangesIgnored"] = true;
  if (!r.ETag.empty()) j["etag"] = r.ETag;
  if (!r.LastModified.empty()) j["lastModified"] = r.LastModified;
  if (!r.Checksum.empty()) j["checksum"] = r.Checksum;
  // Tests for greater than zero, not for unequal, so a negative limit is not written; `readRecord`
  // likewise raises one to 0.
  if (r.SpeedLimit > 0) j["speedLimit"] = r.SpeedLimit;
}

nlohmann::ordered_json strPtr(const std::string& s) {
  return s.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s);
}

nlohmann::ordered_json endPtr(int64_t e) {
  return e < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e);
}

// ---- reading ----
//
// Every field reads leniently: a key that is missing, or whose value has the wrong type, reads as
// the zero value, so a damaged field never throws or loses its neighbours.

namespace {

using base::json::Mode;
using base::json::Reader;

// A template because `json` and `ordered_json` are distinct types. Like the readers below, it
// resets its target first, so an object used before keeps no old values.
template <class J>
void readHeaders(const J& j, ReqHeaders& h) {
  Reader in(j, Mode::Lenient);
  h = ReqHeaders{};
  h.Referrer = in.Text("referrer");
  h.UserAgent = in.Text("userAgent");
}

template <class J>
void readSegState(const J& j, SegState& s) {
  Reader in(j, Mode::Lenient);
  s = SegState{};
  s.Start = in.Int64("start");
  // A negative end cannot be a last byte; it reads as open-ended.
  if (const J* end = in.Field("end")) {
    // Zero is a valid last byte: start 0 with end 0 is a range of one byte.
    if (auto e = base::json::WholeNumber(*end); e && *e >= 0) s.End = *e;
  }
  s.Written = in.Int64("written");
}

template <class J>
void readHLSState(const J& j, HLSState& s) {
  Reader in(j, Mode::Lenient);
  s = HLSState{};
  s.Done = in.Int("done");
  s.Bytes = in.Int64("bytes");
  s.Total = in.Int("total");
}

template <class J>
void readCookie(const J& j, Cookie& c) {
  Reader in(j, Mode::Lenient);
  c = Cookie{};
  c.Name = in.Text("name");
  c.Value = in.Text("value");
  c.Domain = in.Text("domain");
  c.HostOnly = in.Bool("hostOnly");
  c.Path = in.Text("path");
}

// All or nothing: a single item that is not an object discards the whole list, since progress with
// a range missing would misstate what is on disk. An empty list stays a present, empty vector.
template <class J>
std::optional<std::vector<SegState>> readSegments(const J* v) {
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<SegState> segs;
  segs.reserve(v->size());
  for (const J& item : *v) {
    if (!item.is_object()) return std::nullopt;
    readSegState(item, segs.emplace_back());
  }
  return segs;
}

template <class J>
std::vector<Cookie> readCookieJar(const J* v) {
  std::vector<Cookie> jar;
  if (!v || !v->is_array()) return jar;
  for (const J& item : *v) {
    // Unlike segments, cookies stand alone, so a bad item is passed over and the others are kept.
    if (item.is_object()) readCookie(item, jar.emplace_back());
  }
  return jar;
}

template <class J>
void readRecord(const J& j, Record& r) {
  Reader in(j, Mode::Lenient);
  r = Record{};
  r.ID = in.Text("id");
  r.URL = in.Text("url");
  r.FinalURL = in.Text("finalUrl");
  // The list reader leaves out an entry whose type names no protocol (RefusedEntry).
  r.Type = DownloadTypeFromText(in.Text("type")).value_or(DownloadType::HTTP);
  r.Filename = in.Text("filename");
  r.Dir = in.Text("dir");
  r.Category = in.Text("category");
  r.Size = in.Int64("size");
  r.SizeEstimated = in.Bool("sizeEstimated");
  r.Resumable = in.Bool("resumable");
  r.Mime = in.Text("mime");
  // An unknown status falls back to paused, which `IsActive` does not count as running.
  r.Status = StatusFromText(in.Text("status")).value_or(StatusPaused);
  r.Error = in.Text("error");
  r.AddedAt = in.Int64("addedAt");
  r.CompletedAt = in.Int64("completedAt");
  r.QueuedAt = in.Int64("queuedAt");
  r.Downloaded = in.Int64("downloaded");
  if (const J* h = in.Field("headers")) readHeaders(*h, r.Headers);
  r.Cookies = in.Text("cookies");
  r.CookieJar = readCookieJar(in.Field("cookieJar"));
  r.Connections = in.Int("connections");
  r.Description = in.Text("description");
  r.Segments = readSegments(in.Field("segments"));
  // The object check comes before `emplace`, because a stored null would otherwise become HLS
  // progress of all zeros instead of none.
  if (const J* h = in.Field("hls"); h && h->is_object()) readHLSState(*h, r.HLS.emplace());
  r.Elapsed = in.Int64("elapsed");
  r.AvgSpeed = in.Int64("avgSpeed");
  r.Duration = in.Number("duration");
  r.SizeChanged = in.Bool("sizeChanged");
  r.GuessedName = in.Bool("guessedName");
  r.AutoDir = in.Bool("autoDir");
  r.RangesIgnored = in.Bool("rangesIgnored");
  r.ETag = in.Text("etag");
  r.LastModified = in.Text("lastModified");
  r.Checksum = in.Text("checksum");
  r.SpeedLimit = std::max<int64_t>(in.Int64("speedLimit"), 0);
}

}  // namespace

void from_json(const nlohmann::json& j, ReqHeaders& h) { readHeaders(j, h); }
void from_json(const nlohmann::json& j, SegState& s) { readSegState(j, s); }
void from_json(const nlohmann::json& j, HLSState& s) { readHLSState(j, s); }
void from_json(const nlohmann::json& j, Cookie& c) { readCookie(j, c); }
void from_json(const nlohmann::json& j, Record& r) { readRecord(j, r); }
void from_json(const nlohmann::ordered_json& j, ReqHeaders& h) { readHeaders(j, h); }
void from_json(const nlohmann::ordered_json& j, SegState& s) { readSegState(j, s); }
void from_json(const nlohmann::ordered_json& j, HLSState& s) { readHLSState(j, s); }
void from_json(const nlohmann::ordered_json& j, Cookie& c) { readCookie(j, c); }
void from_json(const nlohmann::ordered_json& j, Record& r) { readRecord(j, r); }

// ---- ids ----

std::string newID() {
  std::array<unsigned char, 16> b{};
  // `RAND_bytes` returns 1 only on success.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // The OpenSSL generator failed to seed; the system source behind random_device still gives
    // unpredictable ids, and an id must never be refused.
    std::random_device rd;
    // Each call yields a wider number, of which the cast keeps the low eight bits.
    for (auto& byte : b) byte = static_cast<unsigned char>(rd());
  }
  // The high half of byte 6 becomes the version digit 4, the low half stays random: 0xab turns
  // into 0x4b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // The top two bits of byte 8 become binary 10: 0xff turns into 0xbf and 0x00 into 0x80, so its
  // first digit is 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (size_t i = 0; i < b.size(); i++) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4 dashes,
    // the 36 characters reserved above.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += hex[b[i] >> 4];
    id += hex[b[i] & 0x0f];
  }
  return id;
}

}  // namespace engine
