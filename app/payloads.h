// Requests to add downloads: one link (`AddPayload`) or many (`BatchPayload`). They come from the
// browser extension (as the bodies of its add and batch requests), from the clipboard, from the
// command line, from pages and from the debug server, and travel to the add and batch dialogs.
//
// Reading JSON is lenient: a key that is missing or of the wrong type keeps the record's value,
// so a partly broken payload still opens a dialog with what could be read. The internal flags
// (`Rebuilt`, `FromList`) are never read from or written to JSON.
//
// Threads: plain values; nothing is shared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

struct AddPayload {
  std::string URL;
  std::string Referrer;   // page the link came from
  std::string Cookies;    // Cookie header text for the request
  std::string UserAgent;  // of the browser that sent the link
  std::string Filename;   // suggested file name
  std::string Mime;       // MIME type known in advance
  int64_t Size = 0;       // bytes known in advance; -1 (or 0 until a dialog fills defaults) for none
  std::string Title;      // page title: the download's description, a base name for streams
  std::string Kind;       // "file" or "hls"
  std::string Source;     // "user", "clipboard" or "intercept"
  bool Rebuilt = false;   // its dialog was already opened again after a page failure
};

struct BatchItem {
  std::string URL;
  std::string Text;  // the link's visible text
};

struct BatchPayload {
  std::vector<BatchItem> Items;
  std::string Referrer;
  std::string Cookies;
  std::string UserAgent;
  std::string Title;
  bool FromList = false;  // extracted from text (a pasted list, a file, the clipboard)
  bool Rebuilt = false;
};

void to_json(nlohmann::ordered_json& j, const AddPayload& p);
void from_json(const nlohmann::ordered_json& j, AddPayload& p);
void to_json(nlohmann::ordered_json& j, const BatchItem& i);
void from_json(const nlohmann::ordered_json& j, BatchItem& i);
void to_json(nlohmann::ordered_json& j, const BatchPayload& p);
void from_json(const nlohmann::ordered_json& j, BatchPayload& p);

// A web link: it parses as a URL, its scheme is "http" or "https" in any letter case, and it has
// a host.
bool validURL(std::string_view text);

}  // namespace app
