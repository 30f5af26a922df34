// Channels that bring links in: an add dialog for one link, a batch dialog for the links of a
// text, a file or the clipboard, the clipboard itself and the folder picker.
#include <filesystem>

#include "app/channels/channels.h"
#include "app/desktop/app.h"
#include "app/desktop/clipboard_monitor.h"
#include "app/download_links.h"
#include "app/i18n.h"
#include "win/pickers.h"
#include "win/ui.h"

namespace app {

using nlohmann::ordered_json;

namespace {

std::string language(App& app) { return app.Settings().S().Language; }

// The folder the picker opens in: the page's when it exists, else the download folder; cleaned.
std::string pickerStart(App& app, const std::string& asked) {
  std::error_code ec;
  std::string start = !asked.empty() && std::filesystem::is_directory(asked, ec) ? asked : app.Settings().S().DownloadDir;
  std::string clean = std::filesystem::path(start).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

Reply pickFolder(App& app, const std::shared_ptr<win::Window>& from, const std::string& asked) {
  std::string start = pickerStart(app, asked);
  std::string title = tr::T(language(app), "dlg.chooseFolder");
  std::string accept = tr::T(language(app), "dlg.selectFolder");
  std::string chosen;
  onUI([&] { chosen = win::PickFolder(from, title, start, accept); });
  return chosen.empty() ? ordered_json() : ordered_json(chosen);
}

// The text whose links go to a batch dialog; nothing when the user cancelled the file picker.
std::optional<std::string> linkText(App& app, const std::shared_ptr<win::Window>& from, const Args& a) {
  std::string source = a.str(0);
  if (source == "clipboard") return clipboardText().value_or("");
  if (source != "file") return a.str(1);
  std::string lang = language(app);
  std::string title = tr::T(lang, "dlg.chooseTextFile");
  std::vector<win::FileFilter> filters = {{tr::T(lang, "dlg.textFiles"), "*.txt;*.lst;*.list;*.csv"},
                                          {tr::T(lang, "dlg.allFiles"), "*.*"}};
  std::string accept = tr::T(lang, "dlg.openFile");
  std::string chosen;
  onUI([&] { chosen = win::PickFile(from, title, filters, accept); });
  if (chosen.empty()) return std::nullopt;
  return readTextFile(chosen);
}

}  // namespace

void registerAddingChannels(App& app, HandlerMap& map) {
  map["ui:addUrl"] = [&app](const auto&, const Args& a) {
    AddPayload p;
    p.URL = a.str(0);
    if (p.URL.empty()) p.URL = app.clipboardURL();
    p.Source = "user";
    win::Post([&app, p = std::move(p)]() mutable { app.openAddDialog(std::move(p)); });
    return none();
  };
  map["ui:addLinks"] = [&app](const auto& from, const Args& a) -> Reply {
    std::optional<std::string> text = linkText(app, from, a);
    if (!text) return none();
    return app.openLinks(*text) ? none() : ordered_json("none");
  };
  map["ui:clipboardUrl"] = [&app](const auto&, const Args&) -> Reply { return ordered_json(app.clipboardURL()); };
  map["ui:copyText"] = [&app](const auto&, const Args& a) {
    app.copyText(a.str(0));
    return none();
  };
  map["dialog:folder"] = [&app](const auto& from, const Args& a) { return pickFolder(app, from, a.str(0)); };
}

}  // namespace app
