// The desktop program's channel table: every shared channel over the desktop's context, and the
// channels of its own.
#include "app/channels/context.h"
#include "app/channels/desktop/desktop_channels.h"
#include "app/desktop/app.h"

namespace app {

void registerHandlers(App& app) {
  HandlerMap& map = app.Handlers();
  map.clear();
  registerChannels(ChannelContext{app.Core(), app.Pages()}, map);
  registerPopupChannels(app, map);
  registerShellChannels(app, map);
  registerExtensionChannels(app, map);
}

}  // namespace app
