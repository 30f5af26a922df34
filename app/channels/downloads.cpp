// The downloads' channels: the user's commands on downloads go straight to the manager, which
// ignores ids it does not know; opening files and folders (opening.cpp) and the clipboard go
// through the shell's background worker.
#include <algorithm>

#include "app/channels/channels.h"
#include "app/desktop/app.h"
#include "engine/url.h"

namespace app {

using nlohmann::ordered_json;

void registerDownloadChannels(App& app, HandlerMap& map) {
  engine::Manager& m = app.Manager();
  map["dl:resume"] = [&m](const auto&, const Args& a) {
    m.Resume(a.strs(0));
    return none();
  };
  map["dl:pause"] = [&m](const auto&, const Args& a) {
    m.Pause(a.strs(0));
    return none();
  };
  map["dl:startNow"] = [&m](const auto&, const Args& a) {
    m.StartImmediately(a.str(0));
    return none();
  };
  map["dl:remove"] = [&m](const auto&, const Args& a) {
    m.Remove(a.strs(0), a.boolean(1));
    return none();
  };
  map["dl:redownload"] = [&m](const auto&, const Args& a) {
    m.Redownload(a.str(0));
    return none();
  };
  map["dl:refreshUrl"] = [&m](const auto&, const Args& a) -> Reply {
    std::string url = a.str(1);
    if (!engine::IsWebLink(url)) return ordered_json(false);
    m.RefreshURL(a.str(0), url);
    return ordered_json(true);
  };
  // Waiting for the browser to hand over a fresh link (browser_refresh.h): false when the
  // download's failure is not one a new link mends.
  map["dl:refreshFromBrowser"] = [&app](const auto&, const Args& a) -> Reply { return ordered_json(app.waitForBrowser(a.str(0))); };
  map["dl:stopWaitingForBrowser"] = [&app](const auto&, const Args& a) {
    app.stopWaitingForBrowser(a.str(0));
    return none();
  };
  map["dl:rename"] = [&m](const auto&, const Args& a) -> Reply { return ordered_json(m.Rename(a.str(0), a.str(1))); };
  map["dl:setConnections"] = [&m](const auto&, const Args& a) {
    double n = std::clamp(a.num(1), -1e6, 1e6);
    m.SetConnections(a.str(0), static_cast<int>(n));
    return none();
  };
  map["dl:details"] = [&m](const auto&, const Args& a) -> Reply {
    std::optional<engine::Details> d = m.Details(a.str(0));
    return d ? ordered_json(*d) : ordered_json();
  };
  map["dl:open"] = [&app](const auto&, const Args& a) { return openDownload(app, a.str(0)); };
  map["dl:openFolder"] = [&app](const auto&, const Args& a) { return openDownloadFolder(app, a.str(0)); };
  map["dl:openWith"] = [&app](const auto& from, const Args& a) { return openDownloadWith(app, from, a.str(0)); };
  map["dl:copyUrl"] = [&app](const auto&, const Args& a) {
    if (std::optional<engine::View> v = app.Manager().View(a.str(0))) app.copyText(v->URL);
    return none();
  };
}

}  // namespace app
