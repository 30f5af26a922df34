// The downloads' channels: the user's commands on downloads go straight to the manager, which
// ignores ids it does not know; opening files and folders and the clipboard go through the
// shell's background worker.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app/channels/channels.h"
#include "app/desktop/app.h"
#include "app/desktop/background.h"
#include "engine/url.h"
#include "win/files.h"
#include "win/ui.h"

namespace app {

using nlohmann::ordered_json;

namespace {

using namespace std::chrono_literals;

constexpr auto OpenWaitLimit = 4s;

bool exists(const std::string& path) {
  // The error_code overload reports a failed lookup as false where the plain one would throw.
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

ordered_json missing() { return ordered_json{{"error", "missing"}}; }
ordered_json ok() { return ordered_json{{"ok", true}}; }

// Opens the download's file with its program: the shell's error, or success also when the shell
// has not answered within 4 s.
Reply openDownload(App& app, const std::string& id) {
  std::string path = downloadPath(app, id);
  if (!exists(path)) return missing();
  // The path is captured by value because the worker may still be using it after the wait has run
  // out and this function has returned.
  std::optional<std::string> error = onBackground<std::string>(OpenWaitLimit, [path] { return win::OpenPath(path); });
  // An empty optional means that no answer came in time and an empty string means success; only a
  // non-empty text is an error for the page.
  if (error && !error->empty()) return ordered_json{{"error", *error}};
  return ok();
}

// Shows the file in its folder when the download is completed and still on disk, otherwise opens
// the folder itself, and replies "missing" when neither can be done. The reply does not wait for
// the file manager, so a failure there is not reported to the page.
Reply openDownloadFolder(App& app, const std::string& id) {
  std::optional<engine::View> v = app.Manager().View(id);
  if (!v) return missing();
  std::string file = downloadPath(app, id);
  if (v->Status == engine::StatusCompleted && exists(file)) {
    win::Background([file] { win::ShowInFolder(file); });
    return ok();
  }
  if (exists(v->Dir)) {
    // Copies the folder into the lambda, since the view it comes from ends with this function.
    win::Background([dir = v->Dir] { win::OpenPath(dir); });
    return ok();
  }
  return missing();
}

}  // namespace

void registerDownloadChannels(App& app, HandlerMap& map) {
  // Most handlers below keep this reference instead of asking the application again, so the
  // manager must exist before registration and outlive the handlers.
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
    // The reply false tells the page that the text is not a web link; the download keeps its old
    // address.
    if (!engine::IsWebLink(url)) return ordered_json(false);
    m.RefreshURL(a.str(0), url);
    return ordered_json(true);
  };
  map["dl:rename"] = [&m](const auto&, const Args& a) -> Reply { return ordered_json(m.Rename(a.str(0), a.str(1))); };
  map["dl:setConnections"] = [&m](const auto&, const Args& a) {
    // Converting a double outside the range of int is undefined, so the value is limited first:
    // 1e12 becomes 1000000.
    double n = std::clamp(a.num(1), -1e6, 1e6);
    m.SetConnections(a.str(0), static_cast<int>(n));
    return none();
  };
  map["dl:details"] = [&m](const auto&, const Args& a) -> Reply {
    std::optional<engine::Details> d = m.Details(a.str(0));
    // An unknown id gives null, which the page can tell from a details object.
    return d ? ordered_json(*d) : ordered_json();
  };
  map["dl:open"] = [&app](const auto&, const Args& a) { return openDownload(app, a.str(0)); };
  map["dl:openFolder"] = [&app](const auto&, const Args& a) { return openDownloadFolder(app, a.str(0)); };
  map["dl:copyUrl"] = [&app](const auto&, const Args& a) {
    // For an unknown id the clipboard is left as it was.
    if (std::optional<engine::View> v = app.Manager().View(a.str(0))) app.copyText(v->URL);
    return none();
  };
}

}  // namespace app
