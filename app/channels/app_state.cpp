// What the main page reads first and whenever it needs the whole picture: the program's state,
// whether the browser extension is connected, and whether the desktop tells the program of copies
// made elsewhere (clipboardWatch: not under Wayland without the data-control protocol).
#include "app/channels/channels.h"

namespace app {

using nlohmann::ordered_json;

void registerAppChannels(const ChannelContext& ctx, HandlerMap& map) {
  map["app:state"] = [&core = ctx.Core](const auto&, const Args&) -> Reply {
    ProgramFacts facts = core.Facts();
    ordered_json head;
    head["version"] = facts.Version;
    head["settings"] = core.Settings().PublicSettings();
    ordered_json tail;
    tail["categories"] = categoryList();
    tail["dataDir"] = facts.DataDir;
    tail["extensionDir"] = facts.ExtensionDir;
    tail["extConnected"] = !facts.ExtensionBrowsers.empty();
    tail["extBrowsers"] = facts.ExtensionBrowsers;
    tail["serverPort"] = facts.ExtensionPort;
    tail["afterDone"] = engine::AfterDoneText(core.Manager().AfterDone());
    if (facts.ClipboardWatch) tail["clipboardWatch"] = *facts.ClipboardWatch;
    if (!facts.BrowserRefresh.is_null()) tail["browserRefresh"] = std::move(facts.BrowserRefresh);
    // {head…, "downloads": […], tail…}: the keys in this order.
    // The list of views is written straight as text (100,000 downloads as a document took a
    // second and several hundred megabytes) and the rest goes around it.
    std::string front = head.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    front.back() = ',';
    front += "\"downloads\":";
    std::string text = core.Manager().ViewsJSON();
    text.insert(0, front);
    text += ',';
    text.append(tail.dump(-1, ' ', false, ordered_json::error_handler_t::replace), 1);
    return Reply::Written(std::move(text));
  };
  map["app:extStatus"] = [&core = ctx.Core](const auto&, const Args&) -> Reply {
    ProgramFacts facts = core.Facts();
    return ordered_json{{"connected", !facts.ExtensionBrowsers.empty()}, {"browsers", facts.ExtensionBrowsers}, {"port", facts.ExtensionPort}};
  };
}

}  // namespace app
