/*
 * Turns download views into JSON along two routes. The to_json overloads build nlohmann objects,
 * with Details extending the object built for its View base, while AppendViewJSON writes text
 * straight onto a string through ViewWriter and can leave out members that equal those of an
 * earlier view. Both routes list the same View members under the same names and in the same order,
 * so a member added to one belongs in the other too.
 */
#include "engine/view.h"

#include <algorithm>

#include "engine/json_text.h"
#include "engine/record.h"

namespace engine {

namespace {

// Writes the members of a view object one by one, each only when it differs from the earlier
// view (or always, without one).
class ViewWriter {
 public:
  // Keeps references and a pointer, not copies, so the string and both views must outlive the
  // writer.
  ViewWriter(std::string& out, const View& now, const View* before) : out_(out), now_(now), before_(before) {}

  template <class T>
  void field(const char* name, T View::*member) {
    const T& value = now_.*member;
    if (before_ && before_->*member == value) return;
    key(name);
    write(value);
  }
  // A text written as null when empty.
  void textOrNull(const char* name, std::string View::*member) {
    const std::string& value = now_.*member;
    if (before_ && before_->*member == value) return;
    key(name);
    if (value.empty()) {
      out_ += "null";
    } else {
      write(value);
    }
  }
  // A time written as null unless positive.
  void timeOrNull(const char* name, int64_t View::*member) {
    const int64_t value = now_.*member;
    // Both sides are clamped at 0 because zero and negative times all print as null: going from -1
    // to 0 writes nothing, going from 0 to 50 writes 50.
    if (before_ && std::max<int64_t>(before_->*member, 0) == std::max<int64_t>(value, 0)) return;
    key(name);
    if (value > 0) {
      write(value);
    } else {
      out_ += "null";
    }
  }
  void status() {
    if (before_ && before_->Status == now_.Status) return;
    key("status");
    out_ += '"';
    out_ += StatusText(now_.Status);
    out_ += '"';
  }

 private:
  // The leading comma is unconditional, so another member must already be in the object. The name
  // is not escaped and has to be plain text.
  void key(const char* name) {
    out_ += ",\"";
    out_ += name;
    out_ += "\":";
  }
  void write(const std::string& text) { json::AppendString(out_, text); }
  void write(DownloadType type) { json::AppendString(out_, DownloadTypeText(type)); }
  void write(bool b) { out_ += b ? "true" : "false"; }
  void write(int64_t n) { json::AppendInt(out_, n); }
  // Without this overload an int argument would be ambiguous between the bool and int64_t ones.
  void write(int n) { write(static_cast<int64_t>(n)); }

  std::string& out_;
  const View& now_;
  const View* before_;
};

}  // namespace

void to_json(nlohmann::ordered_json& j, const View& v) {
  j = nlohmann::ordered_json::object();
  j["id"] = v.ID;
  j["url"] = v.URL;
  j["type"] = std::string(DownloadTypeText(v.Type));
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
  // Both branches are wrapped as JSON values because the conditional operator needs one common
  // type for a number and null.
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
  j["queueTime"] = v.QueueTime;
  j["speedLimit"] = v.SpeedLimit;
}

// Appends to `out` without clearing it. The id is written first and never compared, so an update
// still names its download: if only Received went from 100 to 250, the object holds just the id
// and "received":250.
void AppendViewJSON(std::string& out, const View& now, const View* before) {
  out += "{\"id\":";
  json::AppendString(out, now.ID);
  ViewWriter w(out, now, before);
  w.field("url", &View::URL);
  w.field("type", &View::Type);
  w.field("filename", &View::Filename);
  w.field("dir", &View::Dir);
  w.field("category", &View::Category);
  w.field("size", &View::Size);
  w.field("sizeEstimated", &View::SizeEstimated);
  w.field("resumable", &View::Resumable);
  w.field("mime", &View::Mime);
  w.status();
  w.textOrNull("error", &View::Error);
  w.field("addedAt", &View::AddedAt);
  w.timeOrNull("completedAt", &View::CompletedAt);
  w.field("referrer", &View::Referrer);
  w.field("description", &View::Description);
  w.field("received", &View::Received);
  w.field("speed", &View::Speed);
  w.field("stalled", &View::Stalled);
  w.field("eta", &View::ETA);
  w.field("connections", &View::Connections);
  w.field("avgSpeed", &View::AvgSpeed);
  w.field("elapsed", &View::Elapsed);
  w.field("queueTime", &View::QueueTime);
  w.field("speedLimit", &View::SpeedLimit);
  out += '}';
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
  // The alternative held by the variant picks the conversion, so the shape of the JSON follows it.
  std::visit([&j](const auto& v) { j = v; }, s);
}

void to_json(nlohmann::ordered_json& j, const Details& d) {
  // The cast selects the View overload; without it this function would call itself forever. It
  // must run first, since that overload resets `j` to an empty object.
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
