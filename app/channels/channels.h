// The pages' channels, one registration function per domain; `registerChannels`
// (registration.cpp) calls them in turn, so that file reads as the table of contents of what a
// page may ask of either host. Channels only the desktop program has (its pop-ups, opening paths
// on its computer, installing the browser extension) are in channels/desktop/.
//
// Every handler captures the context (context.h), runs on a task of its own (see
// bridge/handlers.h), and reaches the engine through the manager and the pages' windows or tabs
// only through the page host.
#pragma once

#include <cstdint>
#include <string>

#include "app/bridge/handlers.h"
#include "app/channels/context.h"

namespace app {

void registerAppChannels(const ChannelContext& ctx, HandlerMap& map);       // app:state, app:extStatus
void registerDownloadChannels(const ChannelContext& ctx, HandlerMap& map);  // dl:*
void registerQueueChannels(const ChannelContext& ctx, HandlerMap& map);     // queue:*, afterdone:cancel
// dl:setSpeedLimit, dl:copyPath, dl:moveTo
void registerRowActionChannels(const ChannelContext& ctx, HandlerMap& map);
// ui:importList, ui:exportList, settings:export, settings:import
void registerListChannels(const ChannelContext& ctx, HandlerMap& map);
void registerSettingsChannels(const ChannelContext& ctx, HandlerMap& map);  // settings:set
// ui:addUrl, ui:addLinks, ui:clipboardUrl, ui:copyText, dialog:folder, fs:folders
void registerAddingChannels(const ChannelContext& ctx, HandlerMap& map);
void registerAddDialogChannels(const ChannelContext& ctx, HandlerMap& map);    // add:*
void registerBatchDialogChannels(const ChannelContext& ctx, HandlerMap& map);  // batch:*
void registerRemoteChannels(const ChannelContext& ctx, HandlerMap& map);       // remote:*

// A dialog or pop-up id as a page passes it back: a number or its text.
int64_t dialogID(const Args& args, size_t i);

// The download's file: its folder joined with its name; "" when the manager does not know it.
std::string downloadPath(engine::Manager& manager, const std::string& id);

// The seven category names in display order.
nlohmann::ordered_json categoryList();

// The reply "null".
inline Reply none() { return Reply(nlohmann::ordered_json()); }

}  // namespace app
