// The table of contents of the pages' channels: each domain registers its own.
#include <filesystem>

#include "app/channels/channels.h"
#include "engine/categories.h"

namespace app {

void registerChannels(const ChannelContext& ctx, HandlerMap& map) {
  registerAppChannels(ctx, map);
  registerDownloadChannels(ctx, map);
  registerQueueChannels(ctx, map);
  registerRowActionChannels(ctx, map);
  registerListChannels(ctx, map);
  registerSettingsChannels(ctx, map);
  registerAddingChannels(ctx, map);
  registerAddDialogChannels(ctx, map);
  registerBatchDialogChannels(ctx, map);
  registerRemoteChannels(ctx, map);
}

int64_t dialogID(const Args& args, size_t i) {
  double n = args.num(i);
  return n >= 1 && n < 9e18 ? static_cast<int64_t>(n) : 0;
}

nlohmann::ordered_json categoryList() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::string_view c : engine::Categories) list.push_back(c);
  return list;
}

std::string downloadPath(engine::Manager& manager, const std::string& id) {
  std::optional<engine::View> v = manager.View(id);
  if (!v) return "";
  return (std::filesystem::path(v->Dir) / v->Filename).string();
}

}  // namespace app
