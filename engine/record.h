// Download records: the persisted form of one download and the download-list file.
//
// A `Record` is plain data. The manager owns every record and guards all of them with its lock;
// a downloader reads and writes its record only while holding that lock (`Env::RecMu`). Nothing
// here locks: the functions below work on values the caller already owns or copied.
//
// JSON: records are written with `nlohmann::ordered_json` so the keys keep the order of the file.
// Reading accepts either json flavour, ignores unknown keys, gives missing keys their zero values
// and repairs a value of the wrong type to its zero value (see `UnmarshalRecords` for what is
// refused instead). Times are Unix milliseconds, sizes and offsets signed 64-bit bytes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/download_type.h"
#include "engine/error.h"

namespace engine {

// The status of a download. The download list and the pages carry it as its text ("queued", …);
// in the program it is this type, so a misspelt status does not compile.
enum class DownloadStatus : uint8_t { Queued, Connecting, Downloading, Finishing, Paused, Error, Completed };
inline constexpr DownloadStatus StatusQueued = DownloadStatus::Queued;
inline constexpr DownloadStatus StatusConnecting = DownloadStatus::Connecting;
inline constexpr DownloadStatus StatusDownloading = DownloadStatus::Downloading;
inline constexpr DownloadStatus StatusFinishing = DownloadStatus::Finishing;
inline constexpr DownloadStatus StatusPaused = DownloadStatus::Paused;
inline constexpr DownloadStatus StatusError = DownloadStatus::Error;
inline constexpr DownloadStatus StatusCompleted = DownloadStatus::Completed;

// "queued", "connecting", "downloading", "finishing", "paused", "error", "completed".
std::string_view StatusText(DownloadStatus status);
// The status a text names; none for any other text.
std::optional<DownloadStatus> StatusFromText(std::string_view text);
// Writes the text (test messages, logs).
std::ostream& operator<<(std::ostream& out, DownloadStatus status);

// True for the statuses of a download that holds a running downloader:
// "connecting", "downloading", "finishing".
bool IsActive(DownloadStatus status);

// Referrer and user agent sent with every request of a download. An empty user agent means the
// user-agent setting applies (or the built-in default when that is empty too).
struct ReqHeaders {
  std::string Referrer;
  std::string UserAgent;
  bool operator==(const ReqHeaders&) const = default;
};

// One byte range of an HTTP download. `End` is the last byte, inclusive; none means open-ended
// (the length is unknown). `Written` counts bytes of this range on disk from `Start`.
struct SegState {
  int64_t Start = 0;
  std::optional<int64_t> End;
  int64_t Written = 0;
  bool operator==(const SegState&) const = default;
};

// Progress of an HLS download: media segments written, bytes written, segments in the playlist.
struct HLSState {
  int Done = 0;
  int64_t Bytes = 0;
  int Total = 0;
  bool operator==(const HLSState&) const = default;
};

// A stored cookie. `Domain` is lower case without a leading dot; `HostOnly` restricts it to the
// exact host.
struct Cookie {
  std::string Name;
  std::string Value;
  std::string Domain;
  bool HostOnly = false;
  std::string Path;
  bool operator==(const Cookie&) const = default;
};

// One download as stored in the download list. Members are in file order.
struct Record {
  std::string ID;        // from newID; never changes
  std::string URL;       // the link as added (or as refreshed by the user)
  std::string FinalURL;  // after redirects of the latest successful request; "" when unknown
  DownloadType Type = DownloadType::HTTP;
  std::string Filename;  // without folder
  std::string Dir;
  std::string Category;
  int64_t Size = 0;  // -1 unknown, 0 empty or not yet known
  bool SizeEstimated = false;
  bool Resumable = false;
  std::string Mime;
  DownloadStatus Status = StatusPaused;  // the file's text; a text that names no status reads as paused
  std::string Error;  // text or code of the latest failure; "" when none
  int64_t AddedAt = 0;
  int64_t CompletedAt = 0;  // 0 when not completed
  int64_t QueuedAt = 0;     // orders the queue; 0 when never re-queued
  int64_t Downloaded = 0;   // bytes on disk as of the latest progress save
  ReqHeaders Headers;
  std::string Cookies;             // Cookie header value given when added
  std::vector<Cookie> CookieJar;   // the download's jar as last saved
  int Connections = 0;             // per-download limit; < 1 means the setting applies
  std::string Description;
  std::optional<std::vector<SegState>> Segments;  // HTTP progress; none when there is none
  std::optional<HLSState> HLS;                    // HLS progress; none when there is none
  int64_t Elapsed = 0;   // accumulated active time, ms
  int64_t AvgSpeed = 0;  // bytes per second, computed at completion
  double Duration = 0;   // media seconds of an HLS download
  bool SizeChanged = false;
  bool GuessedName = false;
  bool AutoDir = false;
  // The server claimed byte ranges but answered one in the middle of the file with the whole file:
  // later runs fetch it on one connection instead of splitting and restarting from zero again.
  bool RangesIgnored = false;
  // The version of the file the saved bytes belong to (a strong ETag, the Last-Modified date);
  // "" when the server named none. A resumed run asks for ranges of this version only.
  std::string ETag;
  std::string LastModified;
  // "ALGO=HEX" the finished file must match, e.g. "sha-256=9f86…"; "" = not checked.
  std::string Checksum;
  int64_t SpeedLimit = 0;  // this download's own limit, bytes per second; 0 = none
  bool operator==(const Record&) const = default;
};

// The time the record's place in the queue counts from: when it was last queued, else when it was
// added. The queue takes the earliest first, the list order among equal times.
inline int64_t QueueTime(const Record& r) { return r.QueuedAt != 0 ? r.QueuedAt : r.AddedAt; }

void to_json(nlohmann::ordered_json& j, const ReqHeaders& h);
void to_json(nlohmann::ordered_json& j, const SegState& s);
void to_json(nlohmann::ordered_json& j, const HLSState& s);
void to_json(nlohmann::ordered_json& j, const Cookie& c);
void to_json(nlohmann::ordered_json& j, const Record& r);

void from_json(const nlohmann::json& j, ReqHeaders& h);
void from_json(const nlohmann::json& j, SegState& s);
void from_json(const nlohmann::json& j, HLSState& s);
void from_json(const nlohmann::json& j, Cookie& c);
void from_json(const nlohmann::json& j, Record& r);
void from_json(const nlohmann::ordered_json& j, ReqHeaders& h);
void from_json(const nlohmann::ordered_json& j, SegState& s);
void from_json(const nlohmann::ordered_json& j, HLSState& s);
void from_json(const nlohmann::ordered_json& j, Cookie& c);
void from_json(const nlohmann::ordered_json& j, Record& r);

// A new id: 16 bytes from the cryptographic random source as a version-4, RFC 4122 variant UUID
// in lower-case hex, 36 characters ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx"). Thread-safe.
std::string newID();

// JSON null for "", else the text.
nlohmann::ordered_json strPtr(const std::string& s);
// JSON null for e < 0, else the number.
nlohmann::ordered_json endPtr(int64_t e);

// The content of the download-list file: {"downloads": …} indented one space per level.
// A list that was never filled (none) writes null, an emptied one []. Text that is not valid
// UTF-8 is written with U+FFFD in place of the bad bytes, so this never fails.
std::string MarshalRecords(const std::optional<std::vector<Record>>& records);

// Writes the same content one record at a time, for a list that is not held as a vector.
class RecordListWriter {
 public:
  explicit RecordListWriter(size_t expected);
  void Add(const Record& r);
  // The whole text (a list with no record added is written []).
  std::string Finish();

 private:
  std::string out_;
  size_t count_ = 0;
};

// Reads the download-list file. `downloads` null, [] or absent give an empty list. Values of the
// wrong type inside a record are repaired to zero values (a `segments` value that is not a list of
// objects reads as none, so the download starts afresh rather than trusting broken progress). An
// entry of the list that is not an object, or whose "type" is a text that names no download type,
// is left out, and `skipped` (when given) hears one line for it ("entry 3 is not an object",
// "entry 4 has an unknown download type \"dash\""); the other entries are read. The file is refused with an
// error when it is not JSON, is not an object, or its `downloads` is neither a list nor null; the
// reader then falls back to its backup.
Result<std::vector<Record>> UnmarshalRecords(std::string_view text, std::vector<std::string>* skipped = nullptr);

// The download list as the file holds it: none when `downloads` is null or absent (a list never
// filled), else the records, possibly none (an emptied list, written back as []).
using RecordList = std::optional<std::vector<Record>>;
// As UnmarshalRecords, keeping the difference between a null and an empty list.
Result<RecordList> UnmarshalRecordList(std::string_view text, std::vector<std::string>* skipped = nullptr);

}  // namespace engine
