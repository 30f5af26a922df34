// Channels that bring links in: an add dialog for one link, a batch dialog for the links of a
// text, a file or the clipboard, the clipboard itself, and the folder a download goes to (picked
// on the desktop, typed and completed in a browser).
#include <filesystem>

#include "app/channels/channels.h"
#include "app/download_links.h"
#include "app/folder_completion.h"

namespace app {

using nlohmann::ordered_json;

namespace {

// The folder the picker opens in: the page's when it exists, else the download folder; cleaned.
std::string pickerStart(SettingsStore& settings, const std::string& asked) {
  std::error_code ec;
  std::string start = !asked.empty() && std::filesystem::is_directory(asked, ec) ? asked : settings.S().DownloadDir;
  std::string clean = std::filesystem::path(start).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

// The text whose links go to a batch dialog; nothing when the user cancelled the file picker.
std::optional<std::string> linkText(PageHost& host, const Caller& from, const Args& a) {
  std::string source = a.str(0);
  if (source == "clipboard") return host.ClipboardText();
  if (source == "file") return host.PickLinkFile(from);
  return a.str(1);
}

// A batch dialog for the links of `text`; false (and no dialog) when there are none.
bool openLinks(PageHost& host, const Caller& from, const std::string& text) {
  std::optional<BatchPayload> p = linksPayload(text);
  if (!p) return false;
  host.OpenBatchDialog(from, std::move(*p));
  return true;
}

}  // namespace

void registerAddingChannels(const ChannelContext& ctx, HandlerMap& map) {
  map["ui:addUrl"] = [&host = ctx.Host](const Caller& from, const Args& a) {
    AddPayload p;
    p.URL = a.str(0);
    if (p.URL.empty()) p.URL = host.ClipboardURL();
    p.Source = "user";
    host.OpenAddDialog(from, std::move(p));
    return none();
  };
  map["ui:addLinks"] = [&host = ctx.Host](const Caller& from, const Args& a) -> Reply {
    std::optional<std::string> text = linkText(host, from, a);
    if (!text) return none();
    return openLinks(host, from, *text) ? none() : ordered_json("none");
  };
  map["ui:clipboardUrl"] = [&host = ctx.Host](const auto&, const Args&) -> Reply { return ordered_json(host.ClipboardURL()); };
  map["ui:copyText"] = [&host = ctx.Host](const Caller& from, const Args& a) {
    host.CopyText(from, a.str(0));
    return none();
  };
  map["dialog:folder"] = [&core = ctx.Core, &host = ctx.Host](const Caller& from, const Args& a) -> Reply {
    std::optional<std::string> chosen = host.PickFolder(from, pickerStart(core.Settings(), a.str(0)));
    return chosen && !chosen->empty() ? ordered_json(*chosen) : ordered_json();
  };
  map["fs:folders"] = [&settings = ctx.Core.Settings()](const auto&, const Args& a) -> Reply {
    return ordered_json(completeFolder(a.str(0), allowedFolders(settings.S())));
  };
}

}  // namespace app
