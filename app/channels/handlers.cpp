// The table of contents of the pages' channels: each domain registers its own.
#include <filesystem>

#include "app/channels/channels.h"
#include "app/desktop/app.h"
#include "engine/categories.h"
#include "engine/manager.h"
#include "win/ui.h"

namespace app {

void registerHandlers(App& app) {
  HandlerMap& map = app.Handlers();
  map.clear();
  registerAppChannels(app, map);
  registerDownloadChannels(app, map);
  registerQueueChannels(app, map);
  registerRowActionChannels(app, map);
  registerListChannels(app, map);
  registerSettingsChannels(app, map);
  registerAddingChannels(app, map);
  registerAddDialogChannels(app, map);
  registerBatchDialogChannels(app, map);
  registerPopupChannels(app, map);
  registerShellChannels(app, map);
  registerExtensionChannels(app, map);
}

// The wait is part of the contract: callers hand in lambdas that write to their own local
// variables.
void onUI(const std::function<void()>& fn) { win::Call(fn); }

int64_t dialogID(const Args& args, size_t i) {
  // The limits keep the cast within int64_t, whose maximum is about 9.22e18. A fraction is cut
  // off, so 2.7 gives 2, while 0, negatives and NaN give 0.
  double n = args.num(i);
  return n >= 1 && n < 9e18 ? static_cast<int64_t>(n) : 0;
}

nlohmann::ordered_json categoryList() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::string_view c : engine::Categories) list.push_back(c);
  return list;
}

std::string downloadPath(App& app, const std::string& id) {
  std::optional<engine::View> v = app.Manager().View(id);
  if (!v) return "";
  return (std::filesystem::path(v->Dir) / v->Filename).string();
}

}  // namespace app
