// The settings channel: a page's partial settings object is merged, saved and broadcast to every
// page as "settings:changed" (see settings_store.h).
#include "app/channels/channels.h"

namespace app {

void registerSettingsChannels(const ChannelContext& ctx, HandlerMap& map) {
  map["settings:set"] = [&settings = ctx.Core.Settings()](const auto&, const Args& a) -> Reply {
    return settings.UpdateSettings(nlohmann::json(a.at(0)));
  };
}

}  // namespace app
