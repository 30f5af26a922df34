// The queue's channels: starting and stopping it, the order of the waiting downloads, and the
// after-done action.
#include <map>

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
  // The waiting downloads among the ids move together: "top", "up", "down" or "bottom".
  map["queue:move"] = [&m](const auto&, const Args& a) -> Reply {
    static const std::map<std::string, engine::QueueStep> steps = {
        {"top", engine::QueueStep::Top}, {"up", engine::QueueStep::Up},
        {"down", engine::QueueStep::Down}, {"bottom", engine::QueueStep::Bottom}};
    auto step = steps.find(a.str(1));
    if (step == steps.end()) return nlohmann::ordered_json(false);
    return nlohmann::ordered_json(m.MoveInQueue(a.strs(0), step->second));
  };
  // Rows dropped before the waiting download named ("" = at the end).
  map["queue:moveBefore"] = [&m](const auto&, const Args& a) -> Reply {
    return nlohmann::ordered_json(m.MoveInQueueBefore(a.strs(0), a.str(1)));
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
