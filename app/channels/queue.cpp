// The queue's channels and the after-done action.
#include "app/channels/channels.h"

namespace app {

void registerQueueChannels(const ChannelContext& ctx, HandlerMap& map) {
  engine::Manager& m = ctx.Core.Manager();
  map["queue:start"] = [&m](const auto&, const Args&) {
    m.StartQueue();
    return none();
  };
  map["queue:stop"] = [&m](const auto&, const Args&) {
    m.StopQueue();
    return none();
  };
  map["queue:afterDone"] = [&m](const auto&, const Args& a) {
    m.SetAfterDone(engine::AfterDoneFromText(a.str(0)));
    return none();
  };
  map["afterdone:cancel"] = [&core = ctx.Core](const auto&, const Args&) {
    core.CancelAfterDone();
    core.Manager().SetAfterDone(engine::AfterDoneAction::None);
    return none();
  };
}

}  // namespace app
