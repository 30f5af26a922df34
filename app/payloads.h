// The two requests that add downloads: one link (`AddPayload`) or many (`BatchPayload`). Both
// arrive from the browser extension as JSON, and from the program's own sources (the clipboard,
// the command line, a list of links, another copy).
//
// Whatever comes from outside is cleaned before anything acts on it: texts are cut to their
// limits on a character boundary, a referrer that is not a web address is dropped, kind and
// source fall back to "file" and "user", batch links that are not web addresses are dropped and
// at most `MaxBatchItems` stay. Only an add request without a usable link is refused.
//
// The JSON readers are lenient the way the extension needs: a value of the wrong type is skipped
// (and reported), the rest is still read. Flags marked internal never travel in JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "engine/add_request.h"
#include "engine/link_list.h"

namespace app {

struct AddPayload {
  std::string URL;        // "url": the link
  std::string Referrer;   // "referrer": the page it came from
  std::string Cookies;    // "cookies": cookie header text for the request
  std::string UserAgent;  // "userAgent": the sending browser's user agent
  std::string Filename;   // "filename": suggested file name
  std::string Mime;       // "mime": MIME type known in advance
  int64_t Size = -1;      // "size": bytes known in advance; -1 for none
  std::string Title;      // "title": page title (description, base name for streams)
  std::string Kind;       // "kind": "file" or "hls"
  std::string Source;     // "source": "user", "clipboard" or "intercept"
  bool Rebuilt = false;   // internal: its dialog was already opened again after a page failure
};

struct BatchItem {
  std::string URL;   // "url"
  std::string Text;  // "text": the link's visible text
  // internal: what an imported list said of this download (its folder, name, headers, checksum,
  // connections, speed limit); none for links from the extension, the clipboard or a text
  std::optional<engine::LinkHints> Hints;
};

struct BatchPayload {
  std::vector<BatchItem> Items;  // "items"
  std::string Referrer;          // "referrer"
  std::string Cookies;           // "cookies"
  std::string UserAgent;         // "userAgent"
  std::string Title;             // "title"
  bool FromList = false;         // internal: links taken from text, not sent by the extension
  bool Rebuilt = false;          // internal: as in AddPayload
  std::string ListName;          // internal: the file an imported list came from; "" otherwise
  std::vector<engine::ListNotice> Notices;  // internal: what the imported list left out
};

inline constexpr size_t MaxBatchItems = 5000;
inline constexpr size_t MaxCookiesBytes = 16384;
inline constexpr size_t MaxUserAgentBytes = 512;
inline constexpr size_t MaxFilenameBytes = 255;
inline constexpr size_t MaxMimeBytes = 128;
inline constexpr size_t MaxTitleBytes = 200;
inline constexpr size_t MaxItemTextBytes = 200;

// `s` unchanged when it has at most `n` bytes; otherwise its longest prefix of at most `n` bytes
// that is valid UTF-8 (no character is split).
std::string clip(std::string_view s, size_t n);

// Cleans an add request in place; false when its link is not a valid web address (the request
// is refused then and the payload must not be used).
bool cleanAddPayload(AddPayload& p);
// Cleans a batch request in place: drops links that are not web addresses and keeps the first
// `MaxBatchItems` of the rest.
void cleanBatchPayload(BatchPayload& p);

// Reads a request body. Invalid UTF-8 and lone UTF-16 surrogate escapes are repaired to U+FFFD
// first, as a browser's page title may carry them. Keys of the wrong type are skipped; the
// answer is an error when the text is not a JSON object or any key was skipped (the payload then
// holds whatever could be read). `p` keeps its values for keys that are absent.
base::Error decodeAddPayload(std::string_view body, AddPayload& p);
base::Error decodeBatchPayload(std::string_view body, BatchPayload& p);

// The same from parsed JSON (the page channels' arguments); null reads as an empty object.
base::Error readAddPayload(const nlohmann::json& j, AddPayload& p);
base::Error readBatchPayload(const nlohmann::json& j, BatchPayload& p);

// The JSON forms, keys in the order above; internal flags are left out.
nlohmann::ordered_json addPayloadJSON(const AddPayload& p);
nlohmann::ordered_json batchPayloadJSON(const BatchPayload& p);

// For nlohmann's get_to / get<T>(): the lenient readers above, which never throw; and for
// building JSON from a payload.
void from_json(const nlohmann::json& j, AddPayload& p);
void from_json(const nlohmann::ordered_json& j, AddPayload& p);
void from_json(const nlohmann::json& j, BatchPayload& p);
void from_json(const nlohmann::ordered_json& j, BatchPayload& p);
void from_json(const nlohmann::json& j, BatchItem& item);
void from_json(const nlohmann::ordered_json& j, BatchItem& item);
void to_json(nlohmann::json& j, const AddPayload& p);
void to_json(nlohmann::ordered_json& j, const AddPayload& p);
void to_json(nlohmann::json& j, const BatchPayload& p);
void to_json(nlohmann::ordered_json& j, const BatchPayload& p);
void to_json(nlohmann::json& j, const BatchItem& item);
void to_json(nlohmann::ordered_json& j, const BatchItem& item);

// JSON text with every invalid UTF-8 sequence and every unpaired surrogate escape ("\ud800")
// inside a string replaced by U+FFFD; the rest is copied byte for byte.
std::string repairJSONText(std::string_view text);

}  // namespace app
