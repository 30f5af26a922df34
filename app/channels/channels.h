// The pages' channels, one registration function per domain; `registerHandlers` (handlers.cpp)
// calls them in turn, so that file reads as the table of contents of what a page may ask.
//
// Every handler captures the application, runs on a task of its own (see bridge/handlers.h) and
// reaches windows only through the UI thread (`onUI`), the engine only through the manager.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/bridge/handlers.h"

namespace app {

class App;

void registerAppChannels(App& app, HandlerMap& map);       // app:state, app:extStatus
void registerDownloadChannels(App& app, HandlerMap& map);  // dl:*
void registerQueueChannels(App& app, HandlerMap& map);     // queue:*, afterdone:cancel
void registerRowActionChannels(App& app, HandlerMap& map); // dl:setSpeedLimit, dl:copyPath, dl:moveTo
void registerListChannels(App& app, HandlerMap& map);      // ui:importList, ui:exportList, settings:export, settings:import
void registerSettingsChannels(App& app, HandlerMap& map);  // settings:set
void registerAddingChannels(App& app, HandlerMap& map);    // ui:addUrl, ui:addLinks, ui:clipboardUrl, ui:copyText, dialog:folder
void registerAddDialogChannels(App& app, HandlerMap& map);    // add:*
void registerBatchDialogChannels(App& app, HandlerMap& map);  // batch:*
void registerPopupChannels(App& app, HandlerMap& map);        // popup:*
void registerShellChannels(App& app, HandlerMap& map);        // shell:openPath, shell:openExternal
void registerExtensionChannels(App& app, HandlerMap& map);    // ext:*

// The web site the program opens for "shell:openExternal"; no other address is opened.
inline constexpr const char* ProductSite = "https://fenwix.app/";

// Runs `fn` on the UI thread and waits for it.
void onUI(const std::function<void()>& fn);

// A dialog or pop-up id as a page passes it back: a number or its text.
int64_t dialogID(const Args& args, size_t i);

// The download's file: its folder joined with its name; "" when the manager does not know it.
std::string downloadPath(App& app, const std::string& id);

// Opening a download's file (with its program), its folder, or its file with a program the user
// chooses: {"ok": true}, or {"error": …} with "missing" (the file is gone), "noapp" (the file is
// there but no program is set for its type) or the shell's error. Any task but the UI thread's.
Reply openDownload(App& app, const std::string& id);
Reply openDownloadFolder(App& app, const std::string& id);
Reply openDownloadWith(App& app, const std::shared_ptr<win::Window>& owner, const std::string& id);

// The seven category names in display order.
nlohmann::ordered_json categoryList();

// The reply "null".
inline Reply none() { return Reply(nlohmann::ordered_json()); }

}  // namespace app
