// What the pages see of a download: `View` (one row of the list), `Details` (the details drawer)
// with its range or stream progress (`SegView`, `HLSView`), and the twice-a-second `TickEvent`.
//
// These are snapshots: the manager fills them from a record under its lock and hands out copies,
// so they can be read and serialised on any thread without locks. Their JSON forms are written
// only (the pages never send them back); key order is fixed, so they serialise to
// `nlohmann::ordered_json`.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/record.h"

namespace engine {

// Snapshot of one download. Fields up to `Description` are copies of the record (`Referrer` is
// its `headers.referrer`); from `Received` to `Elapsed` they are derived while the download runs;
// `QueueTime` (the record's queue time: `queuedAt`, else `addedAt`) and `SpeedLimit` (its own
// limit, bytes per second, 0 = none) come from the record again.
// JSON: `error` is null when "", `completedAt` null unless > 0.
struct View {
  std::string ID;
  std::string URL;
  DownloadType Type = DownloadType::HTTP;
  std::string Filename;
  std::string Dir;
  std::string Category;
  int64_t Size = 0;
  bool SizeEstimated = false;
  bool Resumable = false;
  std::string Mime;
  DownloadStatus Status = StatusPaused;
  std::string Error;
  int64_t AddedAt = 0;
  int64_t CompletedAt = 0;
  std::string Referrer;
  std::string Description;
  int64_t Received = 0;
  int64_t Speed = 0;  // bytes per second
  bool Stalled = false;
  int64_t ETA = -1;  // seconds; -1 unknown
  int Connections = 0;
  int64_t AvgSpeed = 0;
  int64_t Elapsed = 0;  // ms
  int64_t QueueTime = 0;   // orders the waiting downloads, with the list order among equal times
  int64_t SpeedLimit = 0;  // bytes per second; 0 = none
  bool operator==(const View&) const = default;
};

// One byte range as shown: `End` is the last byte, -1 for open-ended (JSON null); `Done` the
// bytes of the range received; `Active` whether a connection is transferring into it.
struct SegView {
  int64_t Start = 0;
  int64_t End = -1;
  int64_t Done = 0;
  bool Active = false;
  bool operator==(const SegView&) const = default;
};

// Progress of a stream download. `Ready` (fetched, waiting to be written in order) and `Inflight`
// (being fetched) hold segment numbers in ascending order. JSON adds "kind": "hls".
struct HLSView {
  int Total = 0;
  int Done = 0;
  std::vector<int> Ready;
  std::vector<int> Inflight;
  bool operator==(const HLSView&) const = default;
};

// What a downloader reports as its progress detail: ranges for HTTP, a stream view for HLS.
using SegmentsView = std::variant<std::vector<SegView>, HLSView>;

// A view plus what the details drawer needs. JSON: the view's keys at the top level, then
// `finalUrl`, `segments`, `history` (speed samples, oldest first, at most 90), `maxConnections`.
struct Details : View {
  std::string FinalURL;
  SegmentsView Segments;
  std::vector<int64_t> History;
  int MaxConnections = 0;
  bool operator==(const Details&) const = default;
};

// The periodic progress event: views of the running downloads and their total speed. `Active`
// (how many run) is for the application only and not part of the JSON form.
struct TickEvent {
  std::vector<View> Updates;
  int64_t Speed = 0;
  int Active = 0;
};

void to_json(nlohmann::ordered_json& j, const View& v);
void to_json(nlohmann::ordered_json& j, const SegView& s);
void to_json(nlohmann::ordered_json& j, const HLSView& h);
void to_json(nlohmann::ordered_json& j, const SegmentsView& s);
void to_json(nlohmann::ordered_json& j, const Details& d);
void to_json(nlohmann::ordered_json& j, const TickEvent& t);

// Appends a view's JSON object to `out`, written straight as text for the twice-a-second tick.
// Without `before` it is the whole view, the same object as `to_json`; with `before` (an earlier
// view of the same download) it holds "id" and only the keys whose values differ, so a page that
// holds `before` merges it in. Texts that are not UTF-8 have the bad bytes replaced.
void AppendViewJSON(std::string& out, const View& now, const View* before);

}  // namespace engine
