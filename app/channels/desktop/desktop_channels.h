// The channels only the desktop program has: its completion pop-ups, opening paths and the
// product's site with the desktop's programs, and installing the browser extension into the
// browsers of this computer. `registerHandlers` (registration.cpp) puts them beside every shared
// channel (channels/channels.h) over the desktop's context.
#pragma once

#include "app/bridge/handlers.h"

namespace app {

class App;

void registerPopupChannels(App& app, HandlerMap& map);      // popup:*
void registerShellChannels(App& app, HandlerMap& map);      // shell:openPath, shell:openExternal
void registerExtensionChannels(App& app, HandlerMap& map);  // ext:*

// The web site the program opens for "shell:openExternal"; no other address is opened.
inline constexpr const char* ProductSite = "https://fenwix.app/";

}  // namespace app
