// What the main page reads first and whenever it needs the whole picture: the program's state,
// whether the browser extension is connected, and whether the desktop tells the program of copies
// made elsewhere (clipboardWatch: not under Wayland without the data-control protocol).
#include "app/channels/channels.h"
#include "app/desktop/app.h"
#include "win/clipboard.h"

namespace app {

using nlohmann::ordered_json;

void registerAppChannels(App& app, HandlerMap& map) {
  map["app:state"] = [&app](const auto&, const Args&) -> Reply {
    std::vector<std::string> browsers = app.extBrowsers();
    ordered_json head;
    head["version"] = app.Version();
    head["settings"] = app.Settings().PublicSettings();
    ordered_json tail;
    tail["categories"] = categoryList();
    tail["dataDir"] = app.DataDir();
    tail["extensionDir"] = app.ExtensionDir();
    tail["extConnected"] = !browsers.empty();
    tail["extBrowsers"] = browsers;
    tail["serverPort"] = app.serverPort();
    tail["afterDone"] = engine::AfterDoneText(app.Manager().AfterDone());
    tail["clipboardWatch"] = win::ClipboardWatchable();
    tail["browserRefresh"] = app.browserRefreshState();
    // {head…, "downloads": […], tail…}: the keys in this order.
    // The list of views is written straight as text (100,000 downloads as a document took a
    // second and several hundred megabytes) and the rest goes around it.
    std::string front = head.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    front.back() = ',';
    front += "\"downloads\":";
    std::string text = app.Manager().ViewsJSON();
    text.insert(0, front);
    text += ',';
    text.append(tail.dump(-1, ' ', false, ordered_json::error_handler_t::replace), 1);
    return Reply::Written(std::move(text));
  };
  map["app:extStatus"] = [&app](const auto&, const Args&) -> Reply {
    std::vector<std::string> browsers = app.extBrowsers();
    return ordered_json{{"connected", !browsers.empty()}, {"browsers", browsers}, {"port", app.serverPort()}};
  };
}

}  // namespace app
