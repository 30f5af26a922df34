// The batch dialog's channels: its links, each with a guessed name, type and category, and adding
// the links the user kept.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "app/channels/channels.h"
#include "base/text.h"
#include "engine/add_request.h"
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

// Expects an extension already lower-cased, as shortExt returns it; "HTML" would not be found.
bool webPageExt(const std::string& ext) {
  static const std::unordered_set<std::string> pages = {"htm", "html", "php", "asp", "aspx", "jsp", "cgi", "shtml"};
  return pages.contains(ext);
}

ordered_json describe(const BatchItem& item, const std::vector<std::string>& captureExts) {
  const bool named = item.Hints && !item.Hints->Filename.empty();
  std::string filename = named ? engine::Sanitize(item.Hints->Filename) : engine::DecideFilename("", item.URL, "", "");
  std::string ext = shortExt(filename);
  std::string category = ext == "m3u8" ? "video" : engine::CategoryFor(filename, "");
  bool downloadable;
  if (named) {
    downloadable = true;  // the list named the file to save
  } else if (webPageExt(ext)) {
    downloadable = false;
  } else if (category != "other" || std::find(captureExts.begin(), captureExts.end(), ext) != captureExts.end()) {
    downloadable = true;
  } else {
    downloadable = playlistLink(item.URL);
  }
  ordered_json j{{"url", item.URL},           {"text", item.Text},         {"filename", filename},
                 {"ext", ext},                {"category", category},      {"downloadable", downloadable}};
  if (item.Hints && !item.Hints->Dir.empty()) j["dir"] = item.Hints->Dir;
  return j;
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
  ordered_json payload{{"title", dialog->Title}, {"fromList", dialog->FromList}};
  if (!dialog->ListName.empty()) payload["listName"] = dialog->ListName;
  if (!dialog->Notices.empty()) {
    ordered_json notices = ordered_json::array();
    for (const engine::ListNotice& n : dialog->Notices) {
      notices.push_back({{"line", n.Line}, {"kind", n.Kind}, {"name", n.Name}, {"text", n.Text}});
    }
    payload["notices"] = std::move(notices);
  }
  return ordered_json{{"payload", std::move(payload)},
                      {"items", std::move(items)},
                      {"settings", ctx.Core.Settings().PublicSettings()}};
}

// The folder a list's own folder names: absolute as it is, relative under the folder the user
// chose in the dialog (the download folder when the dialog places files by category).
std::string listFolder(SettingsStore& settings, const std::string& listed, const std::string& chosen) {
  namespace fs = std::filesystem;
  if (listed.empty()) return "";
  fs::path dir(listed);
  if (!dir.is_absolute()) dir = fs::path(chosen == "auto" ? settings.S().DownloadDir : chosen) / dir;
  std::string clean = dir.lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

// What the dialog adds for one link: the page's hints (referrer, cookies and agent of the page
// the links came from), with whatever an imported list said of this link on top.
engine::AddRequest requestFor(SettingsStore& settings, const BatchItem& item, const std::string& dir, bool start,
                              const BatchPayload& payload) {
  engine::LinkHints hints = item.Hints.value_or(engine::LinkHints{});
  hints.URL = item.URL;
  hints.Dir = listFolder(settings, hints.Dir, dir);
  if (hints.Dir.empty() && dir != "auto") hints.Dir = dir;
  if (hints.Headers.Referrer.empty()) hints.Headers.Referrer = payload.Referrer;
  if (hints.Headers.UserAgent.empty()) hints.Headers.UserAgent = payload.UserAgent;
  if (hints.Cookies.empty()) hints.Cookies = payload.Cookies;
  hints.Description = payload.Title;
  hints.Start = start;
  return engine::RequestFor(hints, nullptr, [&settings](const std::string& category) { return settings.FolderFor(category); });
}

Reply confirm(const ChannelContext& ctx, int64_t id, const ordered_json& object) {
  std::optional<BatchPayload> dialog = ctx.Host.BatchDialog(id);
  const ordered_json invalid = {{"error", "invalid"}};
  if (!dialog || !object.is_object() || !object.contains("items") || !object.at("items").is_array()) return invalid;
  const ordered_json& dirValue = object.contains("dir") ? object.at("dir") : ordered_json();
  std::string dir = dirValue.is_string() ? dirValue.get<std::string>() : "";
  if (dir != "auto" && (dir.empty() || !std::filesystem::path(dir).is_absolute())) return invalid;
  bool start = object.contains("start") && object.at("start").is_boolean() && object.at("start").get<bool>();
  std::unordered_map<std::string, const BatchItem*> known;
  for (const BatchItem& item : dialog->Items) known.emplace(item.URL, &item);
  for (const ordered_json& item : object.at("items")) {
    if (!item.is_object() || !item.contains("url") || !item.at("url").is_string()) continue;
    std::string url = item.at("url").get<std::string>();
    if (url.empty()) continue;
    auto listed = known.find(url);
    BatchItem chosen = listed != known.end() ? *listed->second : BatchItem{url, "", std::nullopt};
    ctx.Core.Manager().Add(requestFor(ctx.Core.Settings(), chosen, dir, start, *dialog));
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
