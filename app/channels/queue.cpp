// The queue's channels and the after-done action.
#include "app/channels/channels.h"
#include "app/desktop/app.h"

namespace app {

void registerQueueChannels(App& app, HandlerMap& map) {
  engine::Manager& m = app.Manager();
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
  // Two steps are needed: the first ends a running countdown, the second disarms the action in the
  // manager. Stopping the count alone would leave the action armed there.
  map["afterdone:cancel"] = [&app](const auto&, const Args&) {
    app.cancelAfterDone();
    app.Manager().SetAfterDone(engine::AfterDoneAction::None);
    return none();
  };
}

}  // namespace app
