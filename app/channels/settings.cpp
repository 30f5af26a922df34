// The settings channel: a page's partial settings object is merged, saved and broadcast to every
// window as "settings:changed" (see settings_store.h).
#include "app/channels/channels.h"
#include "app/desktop/app.h"

namespace app {

void registerSettingsChannels(App& app, HandlerMap& map) {
  map["settings:set"] = [&app](const auto&, const Args& a) -> Reply {
    return app.Settings().UpdateSettings(nlohmann::json(a.at(0)));
  };
}

}  // namespace app
