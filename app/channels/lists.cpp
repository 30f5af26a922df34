// Lists in and out of the program: importing a text of links or an aria2 input file into the batch
// dialog, exporting downloads as links or as an aria2 input file, and exporting and importing the
// settings file. Each picks its file with the host's picker (a browser has none of the program's
// files: there the pick answers as cancelled); a test or the debug server may name the file as the
// last argument instead.
//
// An import that cannot be read answers {"error": …, "line": N, "text": …} and changes nothing;
// a written file answers {"ok": true, "path": …}; a cancelled picker answers null.
#include <filesystem>
#include <fstream>

#include "app/channels/channels.h"
#include "app/download_links.h"
#include "app/i18n.h"
#include "app/settings_transfer.h"
#include "engine/link_list.h"

namespace app {

using nlohmann::ordered_json;

namespace {

namespace fs = std::filesystem;

using Filters = std::vector<std::pair<std::string, std::string>>;

std::string language(const ChannelContext& ctx) { return ctx.Core.Settings().S().Language; }

std::string pickOpen(const ChannelContext& ctx, const Caller& from, const std::string& titleKey, Filters filters) {
  const std::string lang = language(ctx);
  PathPick pick;
  pick.What = PathPick::Kind::OpenFile;
  pick.Title = tr::T(lang, titleKey);
  pick.Accept = tr::T(lang, "dlg.openFile");
  pick.Filters = std::move(filters);
  return ctx.Host.PickPath(from, pick).value_or("");
}

std::string pickSave(const ChannelContext& ctx, const Caller& from, const std::string& titleKey, const std::string& name,
                     Filters filters) {
  const std::string lang = language(ctx);
  PathPick pick;
  pick.What = PathPick::Kind::SaveFile;
  pick.Title = tr::T(lang, titleKey);
  pick.Accept = tr::T(lang, "dlg.save");
  pick.Start = ctx.Core.Settings().S().DownloadDir;
  pick.Name = name;
  pick.Filters = std::move(filters);
  return ctx.Host.PickPath(from, pick).value_or("");
}

Filters listFilters(const ChannelContext& ctx) {
  const std::string lang = language(ctx);
  return {{tr::T(lang, "dlg.linkLists"), "*.txt;*.lst;*.list;*.csv;*.aria2;*.input"}, {tr::T(lang, "dlg.allFiles"), "*.*"}};
}

Filters settingsFilters(const ChannelContext& ctx) {
  const std::string lang = language(ctx);
  return {{tr::T(lang, "dlg.settingsFiles"), "*.json"}, {tr::T(lang, "dlg.allFiles"), "*.*"}};
}

// A file named by the caller rather than picked: absolute paths only.
bool namedPathOK(const std::string& path) { return path.empty() || fs::path(path).is_absolute(); }

ordered_json written(const std::string& path) { return ordered_json{{"ok", true}, {"path", path}}; }

ordered_json writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return ordered_json{{"error", "unwritable"}, {"path", path}};
  return written(path);
}

// An import that cannot be read: on which line, what kind of problem (for the page's own words),
// the option or key it concerns, and the English text.
ordered_json unreadable(int line, const std::string& kind, const std::string& name, const std::string& text) {
  return ordered_json{{"error", kind}, {"line", line}, {"name", name}, {"text", text}};
}

// The batch dialog's request for an imported list: its downloads with what the list said of each.
BatchPayload batchOf(const engine::LinkList& list, const std::string& path) {
  BatchPayload p;
  p.FromList = true;
  p.ListName = fs::path(path).filename().string();
  for (const engine::ListEntry& e : list.Entries) {
    if (p.Items.size() >= MaxBatchItems) break;
    p.Items.push_back(BatchItem{e.Hints.URL, "", e.Hints});
  }
  p.Notices = list.Notices;
  if (list.Entries.size() > MaxBatchItems) {
    p.Notices.push_back({0, "many", std::to_string(MaxBatchItems), "only the first " + std::to_string(MaxBatchItems) + " downloads are taken"});
  }
  return p;
}

Reply importList(const ChannelContext& ctx, const Caller& from, const std::string& given) {
  if (!namedPathOK(given)) return unreadable(0, "notFile", "", "not a file");
  const std::string path = given.empty() ? pickOpen(ctx, from, "dlg.importList", listFilters(ctx)) : given;
  if (path.empty()) return none();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return unreadable(0, "notFile", "", "not a file");
  auto list = engine::ReadLinkList(readTextFile(path));
  if (!list.Ok()) {
    const auto* e = list.Err.As<engine::ListError>();
    if (!e) return unreadable(0, "unreadable", "", list.Err.Text());
    return unreadable(e->Line, e->Kind, e->Name, e->Msg);
  }
  ctx.Host.OpenBatchDialog(from, batchOf(list.Value, path));
  return ordered_json{{"ok", true}, {"count", list.Value.Entries.size()}};
}

// The records of `ids` in the list's order; every record when `ids` is empty.
std::vector<engine::Record> recordsOf(engine::Manager& m, const std::vector<std::string>& ids) {
  std::vector<engine::Record> out;
  std::vector<std::string> all = ids;
  if (all.empty()) {
    for (const engine::View& v : m.Views()) all.push_back(v.ID);
  }
  for (const std::string& id : all) {
    if (auto r = m.Get(id)) out.push_back(std::move(*r));
  }
  return out;
}

Reply exportList(const ChannelContext& ctx, const Caller& from, const Args& a) {
  const bool aria2 = a.str(1) == "aria2";
  if (!namedPathOK(a.str(2))) return ordered_json{{"error", "unwritable"}};
  std::vector<engine::Record> records = recordsOf(ctx.Core.Manager(), a.strs(0));
  if (records.empty()) return ordered_json{{"error", "empty"}};
  const std::string name = aria2 ? "downloads.aria2.txt" : "links.txt";
  const std::string path = a.str(2).empty() ? pickSave(ctx, from, "dlg.exportList", name, listFilters(ctx)) : a.str(2);
  if (path.empty()) return none();
  return writeText(path, aria2 ? engine::WriteAria2Input(records) : engine::WriteLinks(records));
}

Reply exportSettings(const ChannelContext& ctx, const Caller& from, const std::string& given) {
  if (!namedPathOK(given)) return ordered_json{{"error", "unwritable"}};
  auto text = ctx.Core.Settings().FileText();
  if (!text.Ok()) return ordered_json{{"error", "failed"}, {"text", text.Err.Text()}};
  const std::string path = given.empty() ? pickSave(ctx, from, "dlg.exportSettings", "fenwix-settings.json", settingsFilters(ctx)) : given;
  if (path.empty()) return none();
  return writeText(path, text.Value);
}

Reply importSettings(const ChannelContext& ctx, const Caller& from, const std::string& given) {
  if (!namedPathOK(given)) return unreadable(0, "notFile", "", "not a file");
  const std::string path = given.empty() ? pickOpen(ctx, from, "dlg.importSettings", settingsFilters(ctx)) : given;
  if (path.empty()) return none();
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char chunk[64 << 10];
  while (in && text.size() <= MaxSettingsFileBytes) {
    in.read(chunk, sizeof chunk);
    text.append(chunk, static_cast<size_t>(in.gcount()));
  }
  if (text.size() > MaxSettingsFileBytes) return unreadable(0, "tooLarge", "", "larger than any settings file");
  if (!in.eof()) return unreadable(0, "unreadable", "", "cannot be read");
  SettingsImport read = readSettingsImport(text, ctx.Core.Settings().KeyPath());
  if (!read.Error.empty()) return unreadable(read.Line, read.Kind, read.Name, read.Error);
  return ordered_json{{"ok", true}, {"settings", ctx.Core.Settings().UpdateSettings(read.Patch)}};
}

}  // namespace

void registerListChannels(const ChannelContext& ctx, HandlerMap& map) {
  map["ui:importList"] = [ctx](const Caller& from, const Args& a) { return importList(ctx, from, a.str(0)); };
  map["ui:exportList"] = [ctx](const Caller& from, const Args& a) { return exportList(ctx, from, a); };
  map["settings:export"] = [ctx](const Caller& from, const Args& a) { return exportSettings(ctx, from, a.str(0)); };
  map["settings:import"] = [ctx](const Caller& from, const Args& a) { return importSettings(ctx, from, a.str(0)); };
}

}  // namespace app
