// The completion pop-up's channels: what it shows and what its buttons do ("browserRefresh" waits
// for the browser to hand over a fresh link of a failed download). Every action closes
// the pop-up, except opening a file that no program is set to open or that is gone: the answer
// says so ({"error": "noapp"} or "missing") and the pop-up offers what can be done instead.
#include "app/channels/channels.h"
#include "app/desktop/app.h"
#include "win/ui.h"

namespace app {

using nlohmann::ordered_json;

namespace {

// Replies null when the pop-up is already gone; otherwise the contents are built from a copy taken
// on the UI thread.
Reply initPopup(App& app, int64_t id) {
  std::optional<Popup> popup;
  onUI([&] {
    if (const Popup* p = app.popup(id)) popup = *p;
  });
  if (!popup) return none();
  return app.popupContents(*popup);
}

Reply act(App& app, int64_t id, const std::string& action) {
  std::optional<Popup> popup;
  onUI([&] {
    if (const Popup* p = app.popup(id)) popup = *p;
  });
  if (!popup) return none();
  const std::string& download = popup->View.ID;
  if (action == "open") {
    Reply opened = openDownload(app, download);
    if (const ordered_json& v = opened.Value; v.contains("error") && (v["error"] == "noapp" || v["error"] == "missing")) {
      return opened;
    }
  } else if (action == "openWith") {
    openDownloadWith(app, popup->Win, download);
  } else if (action == "folder") {
    openDownloadFolder(app, download);
  } else if (action == "retry") {
    app.Manager().StartImmediately(download);
  } else if (action == "browserRefresh") {
    app.waitForBrowser(download);
  }
  onUI([&] {
    if (action == "show") app.showMain();
    popup->Win->Destroy();
  });
  if (action == "show") app.sendMain("ui:select", download);
  return ordered_json{{"ok", true}};
}

}  // namespace

void registerPopupChannels(App& app, HandlerMap& map) {
  map["popup:init"] = [&app](const auto&, const Args& a) { return initPopup(app, dialogID(a, 0)); };
  map["popup:action"] = [&app](const auto&, const Args& a) { return act(app, dialogID(a, 0), a.str(1)); };
}

}  // namespace app
