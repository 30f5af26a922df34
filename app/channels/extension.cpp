// The browser extension's channels for Firefox-family browsers. This build embeds no Firefox
// package, so each answers as for a package that could not be written: no path, no browsers,
// "missing".
#include "app/channels/channels.h"
#include "app/desktop/app.h"

namespace app {

using nlohmann::ordered_json;

void registerExtensionChannels(App&, HandlerMap& map) {
  map["ext:firefox"] = [](const auto&, const Args&) -> Reply {
    return ordered_json{{"xpi", ""}, {"browsers", ordered_json::array()}};
  };
  map["ext:installGecko"] = [](const auto&, const Args&) -> Reply { return ordered_json("missing"); };
  map["ext:showXpi"] = [](const auto&, const Args&) -> Reply { return ordered_json("missing"); };
}

}  // namespace app
