// The browser extension's channels for Firefox-family browsers: the package on disk, the browsers
// that can install it, and opening it in one of them or in the file manager.
#include "app/channels/channels.h"
#include "app/channels/desktop/desktop_channels.h"
#include "app/desktop/app.h"
#include "app/server/extension_files.h"
#include "app/server/extension_gecko.h"
#include "win/files.h"
#include "win/process.h"
#include "win/ui.h"

namespace app {

using nlohmann::ordered_json;

namespace {

// Writes the package into the extension folder when it is missing or different; "" when this
// build carries none (or the program has no extension folder).
std::string firefoxPackage(const App& app) {
  if (app.ExtensionDir().empty()) return "";
  return writeFirefoxXPI(embeddedExtension(), app.ExtensionDir());
}

}  // namespace

void registerExtensionChannels(App& app, HandlerMap& map) {
  map["ext:firefox"] = [&app](const auto&, const Args&) -> Reply {
    ordered_json browsers = ordered_json::array();
    for (const geckoBrowser& b : geckoBrowsers(app.Gecko())) browsers.push_back(b);
    return ordered_json{{"xpi", firefoxPackage(app)}, {"browsers", std::move(browsers)}};
  };
  map["ext:installGecko"] = [&app](const auto&, const Args& a) -> Reply {
    return ordered_json(installInGecko(a.str(0), firefoxPackage(app), app.Gecko(), win::RunHidden));
  };
  map["ext:showXpi"] = [&app](const auto&, const Args&) -> Reply {
    std::string xpi = firefoxPackage(app);
    if (xpi.empty()) return ordered_json("missing");
    win::Background([xpi] { win::ShowInFolder(xpi); });
    return ordered_json("");
  };
}

}  // namespace app
