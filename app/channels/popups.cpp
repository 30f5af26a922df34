// The completion pop-up's channels: what it shows and what its buttons do. Every action closes
// the pop-up.
#include <filesystem>

#include "app/channels/channels.h"
#include "app/desktop/app.h"
#include "win/files.h"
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

// An action whose file is missing, or a name not handled here, still closes the pop-up. The file
// is looked up by the download's id at this moment, so a rename since the pop-up opened is
// respected.
void act(App& app, int64_t id, const std::string& action) {
  std::optional<Popup> popup;
  onUI([&] {
    if (const Popup* p = app.popup(id)) popup = *p;
  });
  if (!popup) return;
  std::string path = downloadPath(app, popup->View.ID);
  std::error_code ec;
  bool exists = !path.empty() && std::filesystem::exists(path, ec);
  if (action == "open" && exists) win::Background([path] { win::OpenPath(path); });
  if (action == "folder" && exists) win::Background([path] { win::ShowInFolder(path); });
  onUI([&] {
    if (action == "show") app.showMain();
    popup->Win->Destroy();
  });
  // Sent only after onUI has returned, so the main window has been shown before it is told which
  // download to select.
  if (action == "show") app.sendMain("ui:select", popup->View.ID);
}

}  // namespace

void registerPopupChannels(App& app, HandlerMap& map) {
  map["popup:init"] = [&app](const auto&, const Args& a) { return initPopup(app, dialogID(a, 0)); };
  map["popup:action"] = [&app](const auto&, const Args& a) {
    act(app, dialogID(a, 0), a.str(1));
    return none();
  };
}

}  // namespace app
