/*
 * Turns download snapshots into JSON objects for the pages. Keys come out in the order they are
 * assigned here, since ordered_json keeps insertion order. Nested fields reach their own overloads
 * by argument-dependent lookup, so the segments of a Details value go through the variant
 * overload.
 */
#include "engine/view.h"

#include "engine/record.h"

namespace engine {

void to_json(nlohmann::ordered_json& j, const View& v) {
  j = nlohmann::ordered_json::object();
  j["id"] = v.ID;
  j["url"] = v.URL;
  j["type"] = v.Type;
  j["filename"] = v.Filename;
  j["dir"] = v.Dir;
  j["category"] = v.Category;
  j["size"] = v.Size;
  j["sizeEstimated"] = v.SizeEstimated;
  j["resumable"] = v.Resumable;
  j["mime"] = v.Mime;
  j["status"] = std::string(StatusText(v.Status));
  j["error"] = strPtr(v.Error);
  j["addedAt"] = v.AddedAt;
  // Both arms are ordered_json because the conditional operator needs one common type.
  j["completedAt"] = v.CompletedAt > 0 ? nlohmann::ordered_json(v.CompletedAt) : nlohmann::ordered_json(nullptr);
  j["referrer"] = v.Referrer;
  j["description"] = v.Description;
  j["received"] = v.Received;
  j["speed"] = v.Speed;
  j["stalled"] = v.Stalled;
  j["eta"] = v.ETA;
  j["connections"] = v.Connections;
  j["avgSpeed"] = v.AvgSpeed;
  j["elapsed"] = v.Elapsed;
}

void to_json(nlohmann::ordered_json& j, const SegView& s) {
  j = nlohmann::ordered_json::object();
  j["start"] = s.Start;
  j["end"] = endPtr(s.End);
  j["done"] = s.Done;
  j["active"] = s.Active;
}

void to_json(nlohmann::ordered_json& j, const HLSView& h) {
  j = nlohmann::ordered_json::object();
  j["kind"] = "hls";
  j["total"] = h.Total;
  j["done"] = h.Done;
  j["ready"] = h.Ready;
  j["inflight"] = h.Inflight;
}

void to_json(nlohmann::ordered_json& j, const SegmentsView& s) {
  // Assigns whichever alternative is held: ranges become an array, a stream view an object with
  // "kind".
  std::visit([&j](const auto& v) { j = v; }, s);
}

void to_json(nlohmann::ordered_json& j, const Details& d) {
  // The cast selects the View overload; without it this call would recurse without end. It must
  // come first, as that overload replaces `j`.
  to_json(j, static_cast<const View&>(d));
  j["finalUrl"] = d.FinalURL;
  j["segments"] = d.Segments;
  j["history"] = d.History;
  j["maxConnections"] = d.MaxConnections;
}

void to_json(nlohmann::ordered_json& j, const TickEvent& t) {
  j = nlohmann::ordered_json::object();
  j["updates"] = t.Updates;
  j["speed"] = t.Speed;
}

}  // namespace engine
