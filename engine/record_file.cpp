// The download-list file's text: written record by record straight into one string, and read as a
// stream of parse events that holds one record's document at a time, so a list of 100,000
// downloads never exists as a whole JSON document in memory, neither when it is saved nor when
// it is read at start.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/json_text.h"
#include "engine/record.h"

namespace engine {

// ---- writing ----
//
// The text is exactly what the JSON library gives for the document {"downloads": [records]} with
// an indent of one space per level (each record as `to_json` makes it).

namespace {

// One object or list being written, its members one to a line at `indent` + 1 spaces. An empty one
// is written "{}" or "[]".
class Block {
 public:
  Block(std::string& out, int indent, char open) : out_(out), indent_(indent), close_(open == '{' ? '}' : ']') {
    out_ += open;
  }
  // Starts the next member of a list.
  std::string& item() {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_.append(static_cast<size_t>(indent_ + 1), ' ');
    return out_;
  }
  // Starts the next member of an object: its key, written as a plain text (the keys are ours).
  std::string& key(std::string_view name) {
    item() += '"';
    out_ += name;
    out_ += "\": ";
    return out_;
  }
  void text(std::string_view name, std::string_view value) { json::AppendString(key(name), value); }
  void number(std::string_view name, int64_t value) { json::AppendInt(key(name), value); }
  void flag(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  void null(std::string_view name) { key(name) += "null"; }
  void end() {
    if (!first_) {
      out_ += '\n';
      out_.append(static_cast<size_t>(indent_), ' ');
    }
    out_ += close_;
  }
  int inner() const { return indent_ + 1; }

 private:
  std::string& out_;
  int indent_;
  char close_;
  bool first_ = true;
};

void writeRecord(std::string& out, const Record& r, int indent) {
  Block o(out, indent, '{');
  o.text("id", r.ID);
  o.text("url", r.URL);
  o.text("finalUrl", r.FinalURL);
  o.text("type", DownloadTypeText(r.Type));
  o.text("filename", r.Filename);
  o.text("dir", r.Dir);
  o.text("category", r.Category);
  o.number("size", r.Size);
  o.flag("sizeEstimated", r.SizeEstimated);
  o.flag("resumable", r.Resumable);
  o.text("mime", r.Mime);
  o.text("status", StatusText(r.Status));
  o.text("error", r.Error);
  o.number("addedAt", r.AddedAt);
  o.number("completedAt", r.CompletedAt);
  if (r.QueuedAt != 0) o.number("queuedAt", r.QueuedAt);
  o.number("downloaded", r.Downloaded);
  {
    Block h(o.key("headers"), o.inner(), '{');
    h.text("referrer", r.Headers.Referrer);
    h.text("userAgent", r.Headers.UserAgent);
    h.end();
  }
  o.text("cookies", r.Cookies);
  if (!r.CookieJar.empty()) {
    Block jar(o.key("cookieJar"), o.inner(), '[');
    for (const Cookie& c : r.CookieJar) {
      Block k(jar.item(), jar.inner(), '{');
      k.text("name", c.Name);
      k.text("value", c.Value);
      k.text("domain", c.Domain);
      k.flag("hostOnly", c.HostOnly);
      k.text("path", c.Path);
      k.end();
    }
    jar.end();
  }
  o.number("connections", r.Connections);
  o.text("description", r.Description);
  if (r.Segments) {
    Block segs(o.key("segments"), o.inner(), '[');
    for (const SegState& s : *r.Segments) {
      Block g(segs.item(), segs.inner(), '{');
      g.number("start", s.Start);
      if (s.End) {
        g.number("end", *s.End);
      } else {
        g.null("end");
      }
      g.number("written", s.Written);
      g.end();
    }
    segs.end();
  } else {
    o.null("segments");
  }
  if (r.HLS) {
    Block h(o.key("hls"), o.inner(), '{');
    h.number("done", r.HLS->Done);
    h.number("bytes", r.HLS->Bytes);
    h.number("total", r.HLS->Total);
    h.end();
  } else {
    o.null("hls");
  }
  if (r.Elapsed != 0) o.number("elapsed", r.Elapsed);
  if (r.AvgSpeed != 0) o.number("avgSpeed", r.AvgSpeed);
  if (r.Duration != 0) json::AppendDouble(o.key("duration"), r.Duration);
  if (r.SizeChanged) o.flag("sizeChanged", true);
  if (r.GuessedName) o.flag("guessedName", true);
  if (r.AutoDir) o.flag("autoDir", true);
  if (r.RangesIgnored) o.flag("rangesIgnored", true);
  if (!r.ETag.empty()) o.text("etag", r.ETag);
  if (!r.LastModified.empty()) o.text("lastModified", r.LastModified);
  if (!r.Checksum.empty()) o.text("checksum", r.Checksum);
  if (r.SpeedLimit > 0) o.number("speedLimit", r.SpeedLimit);
  o.end();
}

}  // namespace

RecordListWriter::RecordListWriter(size_t expected) {
  out_.reserve(expected * 900 + 32);
  out_ = "{\n \"downloads\": [";
}

void RecordListWriter::Add(const Record& r) {
  out_ += count_ == 0 ? "\n  " : ",\n  ";
  ++count_;
  writeRecord(out_, r, 2);
}

std::string RecordListWriter::Finish() {
  out_ += count_ == 0 ? "]\n}" : "\n ]\n}";
  return std::move(out_);
}

std::string MarshalRecords(const std::optional<std::vector<Record>>& records) {
  if (!records) return "{\n \"downloads\": null\n}";
  RecordListWriter w(records->size());
  for (const Record& r : *records) w.Add(r);
  return w.Finish();
}

// ---- reading ----

namespace {

// Follows the parse events of the list file. Outside the list it only keeps its place; each entry
// of the list is built as a document of its own and read with `from_json`, which repairs what has
// the wrong type, then dropped. Keys of an entry that no reader looks at, and anything nested
// deeper than a record's own parts, are skipped without being kept (a key never read holds
// nothing; a value too deep for its place has the wrong type and reads as null would). An entry
// that is not an object, or whose type names no protocol, is left out and named in `skipped` (when
// given); the others are read.
class ListReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ListReader(std::vector<std::string>* skipped) : skipped_(skipped) {}

  // The outcome after the parse: the records, or why the file is refused.
  RecordList list;
  std::string error;

  bool null() override { return scalar(nlohmann::json()); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t& v) override { return scalar(std::move(v)); }
  bool binary(binary_t&) override { return scalar(nlohmann::json()); }

  bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
  bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    if (at_ == At::Top) {
      topKey_ = k;
      return true;
    }
    // Inside an entry.
    if (open_.size() == 1 && !readKey(k)) {
      skipNext_ = true;
      return true;
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    if (error.empty()) error = "not valid JSON";
    return false;
  }

 private:
  enum class At { Start, Top, List, End };
  // Deepest nesting inside an entry that a reader looks at: the entry, a list of ranges or cookies,
  // one range or cookie.
  static constexpr size_t maxDepth = 3;

  static bool readKey(std::string_view k) {
    static constexpr std::string_view keys[] = {
        "id", "url", "finalUrl", "type", "filename", "dir", "category", "size", "sizeEstimated", "resumable",
        "mime", "status", "error", "addedAt", "completedAt", "queuedAt", "downloaded", "headers", "cookies",
        "cookieJar", "connections", "description", "segments", "hls", "elapsed", "avgSpeed", "duration",
        "sizeChanged", "guessedName", "autoDir", "rangesIgnored", "etag", "lastModified", "checksum", "speedLimit"};
    for (std::string_view known : keys) {
      if (known == k) return true;
    }
    return false;
  }

  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }

  // Why an entry that is an object cannot be taken: a type that names no protocol (a list written
  // by a later version, or edited by hand) is not taken for another one. A missing or
  // wrong-typed "type" reads as its zero value, "http", like every other field.
  static std::optional<std::string> refusal(const nlohmann::json& entry) {
    auto it = entry.find("type");
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    if (DownloadTypeFromText(text)) return std::nullopt;
    const std::string shown = nlohmann::json(text.substr(0, 60)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "has an unknown download type " + shown;
  }

  // An entry of the list that is not an object: left out, the entries after it still read.
  void skipEntry() {
    if (skipped_) skipped_->push_back("entry " + std::to_string(entries_) + " is not an object");
    ++entries_;
  }

  // Puts a finished value where it belongs inside the entry being read.
  void place(nlohmann::json v) {
    nlohmann::json& into = *open_.back();
    if (into.is_object()) {
      into[key_] = std::move(v);
    } else {
      into.push_back(std::move(v));
    }
  }

  bool scalar(nlohmann::json v) {
    if (skip_ > 0) return true;
    switch (at_) {
      case At::Start:
        return fail("not a JSON object");
      case At::Top:
        if (topKey_ != "downloads") return true;
        if (!v.is_null()) return fail("\"downloads\" is not a list");
        list.reset();
        return true;
      case At::List:
        if (open_.empty()) {
          skipEntry();
          return true;
        }
        if (std::exchange(skipNext_, false)) return true;
        place(std::move(v));
        return true;
      case At::End:
        return true;
    }
    return true;
  }

  bool open(nlohmann::json empty) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    switch (at_) {
      case At::Start:
        if (!empty.is_object()) return fail("not a JSON object");
        at_ = At::Top;
        return true;
      case At::Top:
        if (topKey_ != "downloads") {
          skip_ = 1;
          return true;
        }
        if (!empty.is_array()) return fail("\"downloads\" is not a list");
        list.emplace();  // a second "downloads" replaces the first, as in a document
        entries_ = 0;
        at_ = At::List;
        return true;
      case At::List:
        if (open_.empty()) {
          if (!empty.is_object()) {
            skipEntry();
            skip_ = 1;
            return true;
          }
          entry_ = nlohmann::json::object();
          open_.push_back(&entry_);
          return true;
        }
        if (std::exchange(skipNext_, false)) {
          skip_ = 1;
          return true;
        }
        if (open_.size() >= maxDepth) {
          place(nullptr);
          skip_ = 1;
          return true;
        }
        place(std::move(empty));
        {
          nlohmann::json& into = *open_.back();
          open_.push_back(into.is_object() ? &into[key_] : &into.back());
        }
        return true;
      case At::End:
        return true;
    }
    return true;
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    switch (at_) {
      case At::Top:
        at_ = At::End;
        return true;
      case At::List:
        if (open_.empty()) {  // the list ends
          at_ = At::Top;
          topKey_.clear();
          return true;
        }
        open_.pop_back();
        if (open_.empty()) {
          if (std::optional<std::string> why = refusal(entry_)) {
            if (skipped_) skipped_->push_back("entry " + std::to_string(entries_) + " " + *why);
          } else {
            from_json(entry_, list->emplace_back());
          }
          entry_ = nullptr;
          ++entries_;
        }
        return true;
      default:
        return true;
    }
  }

  At at_ = At::Start;
  std::string topKey_;             // the latest key of the top-level object
  size_t skip_ = 0;                // depth of a value being skipped; 0 when none
  bool skipNext_ = false;          // the next value of the entry belongs to a key no reader looks at
  nlohmann::json entry_;           // the entry being read
  std::vector<nlohmann::json*> open_;  // the entry and its open parts, innermost last
  std::string key_;                // the latest key inside the entry
  size_t entries_ = 0;
  std::vector<std::string>* skipped_;  // may be null
};

}  // namespace

Result<std::vector<Record>> UnmarshalRecords(std::string_view text, std::vector<std::string>* skipped) {
  auto list = UnmarshalRecordList(text, skipped);
  if (!list.Ok()) return list.Err;
  return list.Value ? std::move(*list.Value) : std::vector<Record>{};
}

Result<RecordList> UnmarshalRecordList(std::string_view text, std::vector<std::string>* skipped) {
  ListReader reader(skipped);
  bool ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, /*strict=*/true);
  if (!ok || !reader.error.empty()) {
    return NewError("download list: " + (reader.error.empty() ? std::string("not valid JSON") : reader.error));
  }
  return std::move(reader.list);
}

}  // namespace engine
