// The batch dialog's channels: its links, each with a guessed name, type and category, and adding
// the links the user kept.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <unordered_set>

#include "app/channels/channels.h"
#include "base/text.h"
#include "engine/categories.h"
#include "engine/headers.h"
#include "engine/hls_playlist.h"
#include "engine/names.h"

namespace app {

using nlohmann::ordered_json;

namespace {

// The lower-cased extension of a file name: 1 to 8 ASCII letters or digits after its last dot;
// "" otherwise.
std::string shortExt(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return "";
  if (!std::all_of(ext.begin(), ext.end(), [](unsigned char c) { return std::isalnum(c); })) return "";
  return base::ToLower(ext);
}

// A link to an HLS playlist: ".m3u8" (any letter case) right before the query or the end.
bool playlistLink(std::string_view url) {
  std::string lower = base::ToLower(url);
  for (size_t at = lower.find(".m3u8"); at != std::string::npos; at = lower.find(".m3u8", at + 1)) {
    size_t after = at + 5;
    if (after == lower.size() || lower[after] == '?') return true;
  }
  return false;
}

bool webPageExt(const std::string& ext) {
  static const std::unordered_set<std::string> pages = {"htm", "html", "php", "asp", "aspx", "jsp", "cgi", "shtml"};
  return pages.contains(ext);
}

ordered_json describe(const BatchItem& item, const std::vector<std::string>& captureExts) {
  std::string filename = engine::DecideFilename("", item.URL, "", "");
  std::string ext = shortExt(filename);
  std::string category = ext == "m3u8" ? "video" : engine::CategoryFor(filename, "");
  bool downloadable;
  if (webPageExt(ext)) {
    downloadable = false;
  } else if (category != "other" || std::find(captureExts.begin(), captureExts.end(), ext) != captureExts.end()) {
    downloadable = true;
  } else {
    downloadable = playlistLink(item.URL);
  }
  return ordered_json{{"url", item.URL},           {"text", item.Text},         {"filename", filename},
                      {"ext", ext},                {"category", category},      {"downloadable", downloadable}};
}

Reply initDialog(const ChannelContext& ctx, int64_t id) {
  std::optional<BatchPayload> dialog = ctx.Host.BatchDialog(id);
  if (!dialog) return none();
  std::vector<std::string> captureExts = ctx.Core.Settings().S().Browser.CaptureExts;
  ordered_json items = ordered_json::array();
  std::unordered_set<std::string> seen;
  for (const BatchItem& item : dialog->Items) {
    if (seen.insert(item.URL).second) items.push_back(describe(item, captureExts));
  }
  return ordered_json{{"payload", {{"title", dialog->Title}, {"fromList", dialog->FromList}}},
                      {"items", std::move(items)},
                      {"settings", ctx.Core.Settings().PublicSettings()}};
}

engine::AddRequest requestFor(SettingsStore& settings, const std::string& url, const std::string& dir, bool start,
                              const BatchPayload& payload) {
  engine::AddRequest req;
  req.URL = url;
  req.Filename = engine::DecideFilename("", url, "", "");
  req.Category = engine::CategoryFor(req.Filename, "");
  bool hls = playlistLink(url);
  if (hls) {
    req.Type = std::string(engine::TypeHLS);
    req.Filename = engine::HLSBaseName(req.Filename) + ".ts";
    req.Category = "video";
  } else {
    req.Type = std::string(engine::TypeHTTP);
    req.GuessedName = true;
  }
  bool automatic = dir == "auto";
  req.Dir = automatic ? settings.FolderFor(req.Category) : dir;
  req.AutoDir = automatic && !hls;
  req.Size = -1;
  req.Start = start;
  req.Headers = {payload.Referrer, payload.UserAgent};
  req.Cookies = payload.Cookies;
  req.Description = payload.Title;
  return req;
}

Reply confirm(const ChannelContext& ctx, int64_t id, const ordered_json& object) {
  std::optional<BatchPayload> dialog = ctx.Host.BatchDialog(id);
  const ordered_json invalid = {{"error", "invalid"}};
  if (!dialog || !object.is_object() || !object.contains("items") || !object.at("items").is_array()) return invalid;
  const ordered_json& dirValue = object.contains("dir") ? object.at("dir") : ordered_json();
  std::string dir = dirValue.is_string() ? dirValue.get<std::string>() : "";
  if (dir != "auto" && (dir.empty() || !std::filesystem::path(dir).is_absolute())) return invalid;
  bool start = object.contains("start") && object.at("start").is_boolean() && object.at("start").get<bool>();
  for (const ordered_json& item : object.at("items")) {
    if (!item.is_object() || !item.contains("url") || !item.at("url").is_string()) continue;
    std::string url = item.at("url").get<std::string>();
    if (url.empty()) continue;
    ctx.Core.Manager().Add(requestFor(ctx.Core.Settings(), url, dir, start, *dialog));
  }
  if (dir != "auto") ctx.Core.Settings().RecordRecentDir(dir);
  ctx.Host.CloseDialog(id);
  return ordered_json{{"ok", true}};
}

}  // namespace

void registerBatchDialogChannels(const ChannelContext& ctx, HandlerMap& map) {
  map["batch:init"] = [ctx](const auto&, const Args& a) { return initDialog(ctx, dialogID(a, 0)); };
  map["batch:confirm"] = [ctx](const auto&, const Args& a) { return confirm(ctx, dialogID(a, 0), a.at(1)); };
}

}  // namespace app
