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
    ordered_json state;
    state["version"] = app.Version();
    state["settings"] = app.Settings().PublicSettings();
    state["downloads"] = app.Manager().Views();
    state["categories"] = categoryList();
    state["dataDir"] = app.DataDir();
    state["extensionDir"] = app.ExtensionDir();
    state["extConnected"] = !browsers.empty();
    state["extBrowsers"] = browsers;
    state["serverPort"] = app.serverPort();
    state["afterDone"] = engine::AfterDoneText(app.Manager().AfterDone());
    state["clipboardWatch"] = win::ClipboardWatchable();
    return state;
  };
  map["app:extStatus"] = [&app](const auto&, const Args&) -> Reply {
    std::vector<std::string> browsers = app.extBrowsers();
    return ordered_json{{"connected", !browsers.empty()}, {"browsers", browsers}, {"port", app.serverPort()}};
  };
}

}  // namespace app
