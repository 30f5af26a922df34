// The add dialog's channels: its payload, probing the link, checking and guessing names, and
// adding the download the user confirmed.
#include <filesystem>

#include "app/channels/channels.h"
#include "app/download_links.h"
#include "engine/categories.h"
#include "engine/classify.h"
#include "engine/hls_playlist.h"
#include "engine/names.h"

namespace app {

using nlohmann::ordered_json;

namespace {

// The limit handed to `App::probe` for probes that a dialog page asks for.
constexpr engine::Duration DialogProbeLimit = engine::seconds(60);

// The download the page confirms; read leniently, a key of the wrong type keeps its default.
struct Confirmed {
  std::string URL, Type, Filename, Dir, Category, Mime;
  int64_t Size = -1;  // -1 when the page sent null
  bool Resumable = false;
  bool Start = false;
  int Connections = 0;  // 0 when the user made no choice
};

// Anything but an object gives the defaults, whose empty URL makes `confirm` answer "invalid".
Confirmed readConfirmed(const ordered_json& j) {
  Confirmed c;
  if (!j.is_object()) return c;
  auto text = [&j](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto number = [&j](const char* key, double fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_number() ? it->get<double>() : fallback;
  };
  auto flag = [&j](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_boolean() && it->get<bool>();
  };
  c.URL = text("url");
  c.Type = text("type");
  c.Filename = text("filename");
  c.Dir = text("dir");
  c.Category = text("category");
  c.Mime = text("mime");
  double size = number("size", -1);
  // The bound is checked before the cast because converting a double outside the int64_t range is
  // undefined. 1536.7 becomes 1536, while -5 and 1e19 both become -1, the unknown size.
  c.Size = size >= 0 && size < 9e18 ? static_cast<int64_t>(size) : -1;
  c.Resumable = flag("resumable");
  c.Start = flag("start");
  double connections = number("connections", 0);
  // Fractions are cut off, so 8.9 gives 8; 0.5 and 2e6 lie outside the range and count as no
  // choice.
  c.Connections = connections >= 1 && connections <= 1e6 ? static_cast<int>(connections) : 0;
  return c;
}

Reply initDialog(const ChannelContext& ctx, int64_t id) {
  std::optional<AddPayload> payload = ctx.Host.AddDialog(id);
  if (!payload) return none();
  return ordered_json{{"payload", *payload}, {"settings", ctx.Core.Settings().PublicSettings()}, {"categories", categoryList()}};
}

Reply checkName(engine::Manager& manager, const std::string& dir, const std::string& name) {
  std::string clean = engine::Sanitize(name);
  if (dir.empty() || !std::filesystem::path(dir).is_absolute()) return ordered_json{{"name", clean}, {"exists", false}};
  std::string suggestion = engine::UniqueName(dir, clean, manager.ReservedPaths(""));
  return ordered_json{{"name", clean}, {"exists", suggestion != clean}, {"suggestion", suggestion}};
}

Reply guess(const std::string& url, const std::string& filename, const std::string& mime) {
  std::string name;
  // A given file name wins over the URL. With neither, the name stays empty and the category is
  // still worked out from it and the MIME type.
  if (!filename.empty()) {
    name = engine::Sanitize(filename);
  } else if (!url.empty()) {
    name = engine::DecideFilename("", url, "", mime);
  }
  return ordered_json{{"filename", name}, {"category", engine::CategoryFor(name, mime)}};
}

// The download already in the list with this link, as the page shows it: null when none is.
Reply findExisting(engine::Manager& manager, const std::string& url) {
  std::string wanted = sameLinkKey(url);
  if (wanted.empty()) return none();
  for (const engine::View& v : manager.Views()) {
    if (sameLinkKey(v.URL) != wanted) continue;
    return ordered_json{{"id", v.ID}, {"filename", v.Filename}, {"status", engine::StatusText(v.Status)}, {"error", v.Error}};
  }
  return none();
}

// The duplicate note's choices: the existing download shown in the main window, its file opened,
// or the download made again from the start; each closes the dialog, except an open that failed.
Reply useExisting(const ChannelContext& ctx, const Caller& from, int64_t dialogID, const std::string& downloadID,
                  const std::string& action) {
  engine::Manager& manager = ctx.Core.Manager();
  if (!ctx.Host.AddDialog(dialogID) || !manager.View(downloadID)) return none();
  if (action == "open") {
    Reply opened = ctx.Host.OpenDownload(from, downloadID);
    if (opened.Value.contains("error")) return opened;
  } else if (action == "again") {
    manager.Redownload(downloadID);
  } else if (action != "show") {
    return none();
  }
  if (action == "show") ctx.Host.ShowDownload(downloadID);
  ctx.Host.CloseDialog(dialogID);
  return ordered_json{{"ok", true}};
}

Reply confirm(const ChannelContext& ctx, int64_t id, const ordered_json& object) {
  std::optional<AddPayload> dialog = ctx.Host.AddDialog(id);
  Confirmed c = readConfirmed(object);
  if (c.URL.empty() || c.Dir.empty() || !std::filesystem::path(c.Dir).is_absolute()) {
    return ordered_json{{"error", "invalid"}};
  }
  engine::AddRequest req;
  req.URL = c.URL;
  req.Type = c.Type;
  req.Filename = c.Filename;
  req.Dir = c.Dir;
  req.Mime = c.Mime;
  req.Resumable = c.Resumable;
  req.Connections = c.Connections;
  req.Start = c.Start;
  req.Size = c.Size;
  if (engine::ValidCategory(c.Category)) req.Category = c.Category;
  if (dialog) {
    req.Headers = {dialog->Referrer, dialog->UserAgent};
    req.Cookies = dialog->Cookies;
    req.Description = dialog->Title;
  }
  engine::Manager& manager = ctx.Core.Manager();
  std::string newID = manager.Add(req).first;
  ctx.Core.Settings().RecordRecentDir(c.Dir);
  if (c.Start) manager.StartImmediately(newID);
  if (dialog) ctx.Host.CloseDialog(id);
  return ordered_json{{"ok", true}, {"id", newID}};
}

}  // namespace

void registerAddDialogChannels(const ChannelContext& ctx, HandlerMap& map) {
  map["add:init"] = [ctx](const auto&, const Args& a) { return initDialog(ctx, dialogID(a, 0)); };
  map["add:probe"] = [&core = ctx.Core](const auto&, const Args& a) -> Reply {
    AddPayload p;
    readAddPayload(nlohmann::json(a.at(0)), p);
    engine::Result<engine::ProbeInfo> info = core.Probe(p, DialogProbeLimit);
    if (info.Err) return ordered_json{{"error", engine::ErrMessage(info.Err)}};
    return ordered_json(info.Value);
  };
  map["add:checkName"] = [&core = ctx.Core](const auto&, const Args& a) { return checkName(core.Manager(), a.str(0), a.str(1)); };
  map["add:hlsName"] = [](const auto&, const Args& a) -> Reply {
    return ordered_json(engine::HLSBaseName(a.str(0)) + (a.boolean(1) ? ".mp4" : ".ts"));
  };
  map["add:guess"] = [](const auto&, const Args& a) { return guess(a.str(0), a.str(1), a.str(2)); };
  map["add:confirm"] = [ctx](const auto&, const Args& a) { return confirm(ctx, dialogID(a, 0), a.at(1)); };
  map["add:find"] = [&core = ctx.Core](const auto&, const Args& a) { return findExisting(core.Manager(), a.str(0)); };
  map["add:existing"] = [ctx](const Caller& from, const Args& a) {
    return useExisting(ctx, from, dialogID(a, 0), a.str(1), a.str(2));
  };
}

}  // namespace app
