#include "app/payloads.h"

#include <limits>
#include <optional>

#include "engine/url.h"
#include "engine/utf8.h"

namespace app {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view replacementChar = "\xEF\xBF\xBD";  // U+FFFD

// Reads one key leniently: absent or null leaves `out` alone; a value of another type is
// skipped and clears `ok`.
template <class J>
void readText(const J& j, const char* key, std::string& out, bool& ok) {
  // On a value that is not an object nlohmann's `find` returns `end()`, so the caller's text stays
  // as it was.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if (it->is_string()) {
    out = it->template get<std::string>();
  } else {
    ok = false;
  }
}

template <class J>
void readSize(const J& j, int64_t& out, bool& ok) {
  auto it = j.find("size");
  if (it == j.end() || it->is_null()) return;
  // JSON numbers above the int64_t range are held as uint64_t and would turn negative in the cast:
  // 9223372036854775808 is skipped, while 9223372036854775807 is still taken. A number written
  // with a fraction, such as 10.0, is not an integer here and is skipped too.
  if (it->is_number_integer() && !(it->is_number_unsigned() && it->template get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))) {
    out = it->template get<int64_t>();
  } else {
    ok = false;
  }
}

template <class J>
void readItem(const J& j, BatchItem& item, bool& ok) {
  // A null entry leaves the item empty and counts as no error, in line with null keys; a bare
  // string or number also leaves it empty but clears `ok`.
  if (j.is_object()) {
    readText(j, "url", item.URL, ok);
    readText(j, "text", item.Text, ok);
  } else if (!j.is_null()) {
    ok = false;
  }
}

template <class J>
void readItems(const J& j, std::vector<BatchItem>& out, bool& ok) {
  auto it = j.find("items");
  if (it == j.end() || it->is_null()) return;
  if (!it->is_array()) {
    ok = false;
    return;
  }
  // An array that is present replaces the earlier items rather than adding to them, even when it
  // is empty. A missing, null or mistyped "items" returns before this point and leaves them alone.
  out.clear();
  out.reserve(it->size());
  for (const J& item : *it) {
    BatchItem b;
    readItem(item, b, ok);
    // An entry that could not be read still takes its place as an empty item, so reading keeps the
    // array's length; dropping unusable links is left to `cleanBatchPayload`.
    out.push_back(std::move(b));
  }
}

// Only http and https addresses travel on; anything else becomes "".
std::string webReferrer(const std::string& referrer) { return engine::IsWebLink(referrer) ? referrer : std::string(); }

std::optional<json> parseObject(std::string_view body) {
  // The repair has to come first, because nlohmann's parser rejects the whole text over one
  // invalid byte or lone surrogate. With exceptions turned off, a syntax error gives a discarded
  // value instead of a throw.
  json j = json::parse(repairJSONText(body), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of a "\uXXXX" escape starting at text[i] (the backslash), or -1.
long escapeUnit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(text[k]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

// Both range tests are false for -1, so a result of "no escape" needs no check of its own.
bool highSurrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool lowSurrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// With `ordered_json` the keys come out in the order assigned here, with plain `json` they come
// out sorted. `Rebuilt` is left out on purpose: it is internal, so a payload sent through JSON
// comes back with the flag at its default.
template <class J>
J addJSON(const AddPayload& p) {
  J j;
  j["url"] = p.URL;
  j["referrer"] = p.Referrer;
  j["cookies"] = p.Cookies;
  j["userAgent"] = p.UserAgent;
  j["filename"] = p.Filename;
  j["mime"] = p.Mime;
  j["size"] = p.Size;
  j["title"] = p.Title;
  j["kind"] = p.Kind;
  j["source"] = p.Source;
  return j;
}

template <class J>
J batchJSON(const BatchPayload& p) {
  J items = J::array();
  for (const BatchItem& item : p.Items) {
    J one;
    one["url"] = item.URL;
    one["text"] = item.Text;
    items.push_back(std::move(one));
  }
  J j;
  j["items"] = std::move(items);
  j["referrer"] = p.Referrer;
  j["cookies"] = p.Cookies;
  j["userAgent"] = p.UserAgent;
  j["title"] = p.Title;
  return j;
}

template <class J>
bool readAdd(const J& j, AddPayload& p) {
  // Null stands for a request without keys: it succeeds and leaves `p` untouched. Other values
  // that are not objects fail, also without touching `p`.
  if (!j.is_object()) return j.is_null();
  bool ok = true;
  readText(j, "url", p.URL, ok);
  readText(j, "referrer", p.Referrer, ok);
  readText(j, "cookies", p.Cookies, ok);
  readText(j, "userAgent", p.UserAgent, ok);
  readText(j, "filename", p.Filename, ok);
  readText(j, "mime", p.Mime, ok);
  readSize(j, p.Size, ok);
  readText(j, "title", p.Title, ok);
  readText(j, "kind", p.Kind, ok);
  readText(j, "source", p.Source, ok);
  return ok;
}

template <class J>
bool readBatch(const J& j, BatchPayload& p) {
  if (!j.is_object()) return j.is_null();
  bool ok = true;
  readItems(j, p.Items, ok);
  readText(j, "referrer", p.Referrer, ok);
  readText(j, "cookies", p.Cookies, ok);
  readText(j, "userAgent", p.UserAgent, ok);
  readText(j, "title", p.Title, ok);
  return ok;
}

base::Error notAnObject() { return base::NewError("not a JSON object"); }

// The answer of a read that went `ok` or not.
base::Error readVerdict(const json& j, bool ok) {
  if (ok) return nullptr;
  return j.is_object() ? base::NewError("a value of the wrong type") : notAnObject();
}

}  // namespace

std::string clip(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  size_t end = 0;
  // Steps over whole characters and stops before the one that would pass `n`, or at the first
  // invalid sequence. "aé" is 3 bytes; with n = 2 the "a" brings `end` to 1, "é" would bring it to
  // 3, so "a" is returned. Text that already fits has returned above without its UTF-8 being
  // checked.
  while (end < s.size()) {
    const size_t len = engine::utf8SequenceLength(s, end);
    if (len == 0 || end + len > n) break;
    end += len;
  }
  return std::string(s.substr(0, end));
}

bool cleanAddPayload(AddPayload& p) {
  // The link is tested before anything is changed, so a refused payload is left as it came,
  // uncleaned.
  if (!engine::IsWebLink(p.URL)) return false;
  p.Referrer = webReferrer(p.Referrer);
  p.Cookies = clip(p.Cookies, MaxCookiesBytes);
  p.UserAgent = clip(p.UserAgent, MaxUserAgentBytes);
  p.Filename = clip(p.Filename, MaxFilenameBytes);
  p.Mime = clip(p.Mime, MaxMimeBytes);
  // -1 is the one way to say "unknown"; a negative size is no size at all.
  if (p.Size < 0) p.Size = -1;
  p.Title = clip(p.Title, MaxTitleBytes);
  if (p.Kind != "hls") p.Kind = "file";
  if (p.Source != "intercept") p.Source = "user";
  return true;
}

void cleanBatchPayload(BatchPayload& p) {
  std::vector<BatchItem> kept;
  kept.reserve(std::min(p.Items.size(), MaxBatchItems));
  for (BatchItem& item : p.Items) {
    // The limit counts kept links, not entries looked at: unusable links ahead of good ones do not
    // use up places. Kept items are moved out of `p.Items`, which is why the whole vector is
    // replaced afterwards.
    if (kept.size() == MaxBatchItems) break;
    if (!engine::IsWebLink(item.URL)) continue;
    item.Text = clip(item.Text, MaxItemTextBytes);
    kept.push_back(std::move(item));
  }
  p.Items = std::move(kept);
  p.Referrer = webReferrer(p.Referrer);
  p.Cookies = clip(p.Cookies, MaxCookiesBytes);
  p.UserAgent = clip(p.UserAgent, MaxUserAgentBytes);
  p.Title = clip(p.Title, MaxTitleBytes);
}

base::Error readAddPayload(const json& j, AddPayload& p) { return readVerdict(j, readAdd(j, p)); }
base::Error readBatchPayload(const json& j, BatchPayload& p) { return readVerdict(j, readBatch(j, p)); }

base::Error decodeAddPayload(std::string_view body, AddPayload& p) {
  std::optional<json> j = parseObject(body);
  return j ? readAddPayload(*j, p) : notAnObject();
}

base::Error decodeBatchPayload(std::string_view body, BatchPayload& p) {
  std::optional<json> j = parseObject(body);
  return j ? readBatchPayload(*j, p) : notAnObject();
}

ordered_json addPayloadJSON(const AddPayload& p) { return addJSON<ordered_json>(p); }
ordered_json batchPayloadJSON(const BatchPayload& p) { return batchJSON<ordered_json>(p); }

// The conversions drop the reader's answer, so a caller of `get_to` cannot tell that a key was
// skipped. Use `readAddPayload` or `readBatchPayload` where that matters.
void from_json(const json& j, AddPayload& p) { readAdd(j, p); }
void from_json(const ordered_json& j, AddPayload& p) { readAdd(j, p); }
void from_json(const json& j, BatchPayload& p) { readBatch(j, p); }
void from_json(const ordered_json& j, BatchPayload& p) { readBatch(j, p); }
void from_json(const json& j, BatchItem& item) {
  bool ok = true;
  readItem(j, item, ok);
}
void from_json(const ordered_json& j, BatchItem& item) {
  bool ok = true;
  readItem(j, item, ok);
}
void to_json(json& j, const AddPayload& p) { j = addJSON<json>(p); }
void to_json(json& j, const BatchPayload& p) { j = batchJSON<json>(p); }
void to_json(ordered_json& j, const AddPayload& p) { j = addJSON<ordered_json>(p); }
void to_json(ordered_json& j, const BatchPayload& p) { j = batchJSON<ordered_json>(p); }
void to_json(json& j, const BatchItem& item) { j = json{{"url", item.URL}, {"text", item.Text}}; }
void to_json(ordered_json& j, const BatchItem& item) { j = ordered_json{{"url", item.URL}, {"text", item.Text}}; }

std::string repairJSONText(std::string_view text) {
  std::string out;
  size_t kept = 0;  // text[kept, i) is still to be copied as it stands
  // Copies the untouched stretch before `i`, appends the substitute and moves `kept` past the
  // `len` bytes it stands for. Calls must come with rising `i`, or text would be copied twice.
  auto replace = [&](size_t i, size_t len, std::string_view with) {
    if (out.empty()) out.reserve(text.size() + 16);
    out.append(text.substr(kept, i - kept)).append(with);
    kept = i + len;
  };
  bool inString = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Bytes from 0x80 up are checked both inside and outside strings. An invalid one is replaced
    // alone and the scan goes on at the next byte, so a bad lead byte does not swallow valid text
    // after it.
    if (static_cast<unsigned char>(c) >= 0x80) {
      const size_t len = engine::utf8SequenceLength(text, i);
      if (len == 0) replace(i, 1, replacementChar);
      i += len == 0 ? 1 : len;
      continue;
    }
    if (c == '"') inString = !inString;
    if (!inString || c != '\\') {
      ++i;
      continue;
    }
    // An escape inside a string: a surrogate pair stays, a lone surrogate becomes U+FFFD.
    const long unit = escapeUnit(text, i);
    if (highSurrogate(unit) && lowSurrogate(escapeUnit(text, i + 6))) {
      i += 12;
    } else if (highSurrogate(unit) || lowSurrogate(unit)) {
      replace(i, 6, "\\ufffd");
      i += 6;
    } else {
      // The backslash and an ASCII character after it; anything else is looked at on its own.
      ++i;
      if (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    }
  }
  // Each replacement sets `kept` to at least 1, so 0 means that nothing was replaced.
  if (kept == 0) return std::string(text);
  return out.append(text.substr(kept));
}

}  // namespace app
