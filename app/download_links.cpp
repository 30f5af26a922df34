/*
 * Splits text at white space, judges each piece as a link and turns lists into batch requests. The
 * list test builds on the single-link test, so both agree on what counts as a download. Only
 * linksPayload leaves the finding of links to the engine, which lets it take them out of running
 * text. Files are read up to a fixed size and decoded before their text is returned.
 */
#include "app/download_links.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/json_file.h"
#include "app/payloads.h"
#include "base/log.h"
#include "base/text.h"
#include "engine/headers.h"
#include "engine/links.h"
#include "engine/names.h"
#include "engine/url.h"

namespace app {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The pieces are views into `text` and must not outlive it. Runs of white space give no empty
// pieces.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string sameLinkKey(std::string_view url) {
  std::string_view text = base::TrimSpace(url);
  if (size_t hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
  if (!engine::IsWebLink(text)) return "";
  std::string key(text);
  size_t hostStart = key.find("://");
  size_t hostEnd = key.find_first_of("/?", hostStart + 3);
  // A link with neither path nor query is host to its end, so all of it is lowered.
  if (hostEnd == std::string::npos) hostEnd = key.size();
  for (size_t i = 0; i < hostEnd; ++i) key[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[i])));
  return key;
}

bool isDownloadLink(std::string_view text, const std::vector<std::string>& captureExts) {
  text = base::TrimSpace(text);
  if (text.empty() || text.size() > engine::MaxLinkBytes) return false;
  if (text.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  if (!engine::IsWebLink(text)) return false;
  auto parts = engine::ParseURL(text);
  std::string path = base::ToLower(parts->Path);
  // Streams count whether or not the user captures that extension.
  if (endsWith(path, ".m3u8")) return true;
  // Only the last path segment is searched, so the dot in "/v1.2/file" does not pass for an
  // extension.
  std::string_view last = path;
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  std::string ext = engine::ExtOf(last);
  return !ext.empty() && std::find(captureExts.begin(), captureExts.end(), ext) != captureExts.end();
}

bool isLinkList(std::string_view text, const std::vector<std::string>& captureExts) {
  std::vector<std::string_view> list = fields(text);
  if (list.size() < 2) return false;
  // A single ordinary word among the links makes the text prose, not a list.
  if (!std::all_of(list.begin(), list.end(), [](std::string_view f) { return engine::IsWebLink(f); })) return false;
  return std::any_of(list.begin(), list.end(),
                     [&](std::string_view f) { return isDownloadLink(f, captureExts); });
}

std::optional<BatchPayload> linksPayload(const std::string& text) {
  std::vector<std::string> links = engine::ExtractLinks(text);
  if (links.empty()) return std::nullopt;
  if (links.size() > MaxBatchItems) links.resize(MaxBatchItems);
  BatchPayload p;
  p.FromList = true;
  p.Items.reserve(links.size());
  for (std::string& url : links) p.Items.push_back(BatchItem{std::move(url), ""});
  return p;
}

std::string readTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    base::logf("links: cannot read the file: %s: %s", path.c_str(), std::strerror(errno));
    return "";
  }
  std::string bytes;
  char chunk[64 << 10];
  while (bytes.size() < MaxLinkFileBytes && in) {
    // The last read is shortened to what is left of the limit, so the total never passes it.
    in.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, MaxLinkFileBytes - bytes.size())));
    bytes.append(chunk, static_cast<size_t>(in.gcount()));
  }
  // Reaching the end of the file also sets the fail bit, so only bad() marks a real read error.
  if (in.bad()) {
    base::logf("links: cannot read the file: %s: read error", path.c_str());
    return "";
  }
  return engine::DecodeText(bytes);
}

}  // namespace app
