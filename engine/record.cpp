#include "engine/record.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>

namespace engine {

namespace {

constexpr std::array<std::string_view, 7> kStatusTexts = {"queued", "connecting", "downloading", "finishing",
                                                           "paused", "error",  "completed"};

}  // namespace

std::string_view StatusText(DownloadStatus status) { return kStatusTexts.at(static_cast<size_t>(status)); }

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
  if (r.QueuedAt != 0) j["queuedAt"] = r.QueuedAt;
  j["downloaded"] = r.Downloaded;
  j["headers"] = r.Headers;
  j["cookies"] = r.Cookies;
  if (!r.CookieJar.empty()) j["cookieJar"] = r.CookieJar;
  j["connections"] = r.Connections;
  j["description"] = r.Description;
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
// Every reader takes the object and a key and answers the zero value when the key is missing or
// its value has the wrong type, so a damaged field never throws or loses its neighbours.

namespace {

template <class J>
const J* field(const J& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A whole number within int64, written as an integer or as a float with no fraction; else none.
template <class J>
std::optional<int64_t> wholeNumber(const J& v) {
  if (v.is_number_unsigned()) {
    auto u = v.template get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.template get<int64_t>();
  if (v.is_number_float()) {
    double d = v.template get<double>();
    // 2^63 is exactly representable; the valid range is [-2^63, 2^63).
    constexpr double limit = 9223372036854775808.0;
    if (std::isfinite(d) && d == std::trunc(d) && d >= -limit && d < limit) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

template <class J>
int64_t readInt64(const J& obj, const char* key) {
  const J* v = field(obj, key);
  return v ? wholeNumber(*v).value_or(0) : 0;
}

template <class J>
int readInt(const J& obj, const char* key) {
  int64_t n = readInt64(obj, key);
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(n);
}

template <class J>
double readNumber(const J& obj, const char* key) {
  const J* v = field(obj, key);
  return v && v->is_number() ? v->template get<double>() : 0;
}

template <class J>
bool readBool(const J& obj, const char* key) {
  const J* v = field(obj, key);
  return v && v->is_boolean() && v->template get<bool>();
}

template <class J>
std::string readString(const J& obj, const char* key) {
  const J* v = field(obj, key);
  return v && v->is_string() ? v->template get<std::string>() : std::string();
}

template <class J>
void readHeaders(const J& j, ReqHeaders& h) {
  h = ReqHeaders{};
  h.Referrer = readString(j, "referrer");
  h.UserAgent = readString(j, "userAgent");
}

template <class J>
void readSegState(const J& j, SegState& s) {
  s = SegState{};
  s.Start = readInt64(j, "start");
  // A negative end cannot be a last byte; it reads as open-ended.
  if (const J* end = field(j, "end")) {
    if (auto e = wholeNumber(*end); e && *e >= 0) s.End = *e;
  }
  s.Written = readInt64(j, "written");
}

template <class J>
void readHLSState(const J& j, HLSState& s) {
  s = HLSState{};
  s.Done = readInt(j, "done");
  s.Bytes = readInt64(j, "bytes");
  s.Total = readInt(j, "total");
}

template <class J>
void readCookie(const J& j, Cookie& c) {
  c = Cookie{};
  c.Name = readString(j, "name");
  c.Value = readString(j, "value");
  c.Domain = readString(j, "domain");
  c.HostOnly = readBool(j, "hostOnly");
  c.Path = readString(j, "path");
}

template <class J>
std::optional<std::vector<SegState>> readSegments(const J& obj) {
  const J* v = field(obj, "segments");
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
std::vector<Cookie> readCookieJar(const J& obj) {
  std::vector<Cookie> jar;
  const J* v = field(obj, "cookieJar");
  if (!v || !v->is_array()) return jar;
  for (const J& item : *v) {
    if (item.is_object()) readCookie(item, jar.emplace_back());
  }
  return jar;
}

template <class J>
void readRecord(const J& j, Record& r) {
  r = Record{};
  r.ID = readString(j, "id");
  r.URL = readString(j, "url");
  r.FinalURL = readString(j, "finalUrl");
  // The list reader leaves out an entry whose type names no protocol (RefusedEntry).
  r.Type = DownloadTypeFromText(readString(j, "type")).value_or(DownloadType::HTTP);
  r.Filename = readString(j, "filename");
  r.Dir = readString(j, "dir");
  r.Category = readString(j, "category");
  r.Size = readInt64(j, "size");
  r.SizeEstimated = readBool(j, "sizeEstimated");
  r.Resumable = readBool(j, "resumable");
  r.Mime = readString(j, "mime");
  r.Status = StatusFromText(readString(j, "status")).value_or(StatusPaused);
  r.Error = readString(j, "error");
  r.AddedAt = readInt64(j, "addedAt");
  r.CompletedAt = readInt64(j, "completedAt");
  r.QueuedAt = readInt64(j, "queuedAt");
  r.Downloaded = readInt64(j, "downloaded");
  if (const J* h = field(j, "headers")) readHeaders(*h, r.Headers);
  r.Cookies = readString(j, "cookies");
  r.CookieJar = readCookieJar(j);
  r.Connections = readInt(j, "connections");
  r.Description = readString(j, "description");
  r.Segments = readSegments(j);
  if (const J* h = field(j, "hls"); h && h->is_object()) readHLSState(*h, r.HLS.emplace());
  r.Elapsed = readInt64(j, "elapsed");
  r.AvgSpeed = readInt64(j, "avgSpeed");
  r.Duration = readNumber(j, "duration");
  r.SizeChanged = readBool(j, "sizeChanged");
  r.GuessedName = readBool(j, "guessedName");
  r.AutoDir = readBool(j, "autoDir");
  r.RangesIgnored = readBool(j, "rangesIgnored");
  r.ETag = readString(j, "etag");
  r.LastModified = readString(j, "lastModified");
  r.Checksum = readString(j, "checksum");
  r.SpeedLimit = std::max<int64_t>(readInt64(j, "speedLimit"), 0);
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
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // The OpenSSL generator failed to seed; the system source behind random_device still gives
    // unpredictable ids, and an id must never be refused.
    std::random_device rd;
    for (auto& byte : b) byte = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (size_t i = 0; i < b.size(); i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += hex[b[i] >> 4];
    id += hex[b[i] & 0x0f];
  }
  return id;
}

}  // namespace engine
