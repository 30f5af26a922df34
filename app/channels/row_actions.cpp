// A download row's own actions beyond the queue commands: its speed limit, copying its file's path
// and moving a finished file to another folder the user picks.
#include <algorithm>
#include <filesystem>

#include "app/channels/channels.h"
#include "app/desktop/app.h"
#include "app/i18n.h"
#include "win/pickers.h"

namespace app {

using nlohmann::ordered_json;

namespace {

// The largest limit a page may set: far above any link, far below an overflow.
constexpr double MaxSpeedLimit = 1e12;

// The page's name for why a move failed.
std::string moveFailure(const engine::Error& err) {
  if (err.Is(engine::ErrFolderNotWritable)) return "unwritable";
  if (err.Is(engine::ErrFileMissing)) return "missing";
  if (err.Is(engine::ErrNotCompleted)) return "unfinished";
  return "failed";
}

Reply moveTo(App& app, const std::shared_ptr<win::Window>& from, const std::string& id, const std::string& given) {
  std::optional<engine::View> v = app.Manager().View(id);
  if (!v) return ordered_json{{"error", "missing"}};
  if (v->Status != engine::StatusCompleted) return ordered_json{{"error", "unfinished"}};
  std::string dir = given;
  if (dir.empty()) {
    const std::string lang = app.Settings().S().Language;
    const std::string title = tr::T(lang, "dlg.moveTo", {"name", v->Filename});
    const std::string accept = tr::T(lang, "dlg.moveHere");
    onUI([&] { dir = win::PickFolder(from, title, v->Dir, accept); });
    if (dir.empty()) return none();  // cancelled
  }
  if (!std::filesystem::path(dir).is_absolute()) return ordered_json{{"error", "unwritable"}};
  if (engine::Error err = app.Manager().MoveFile(id, dir)) {
    return ordered_json{{"error", moveFailure(err)}, {"detail", err.Text()}};
  }
  return ordered_json{{"ok", true}, {"dir", app.Manager().View(id).value_or(engine::View{}).Dir}};
}

}  // namespace

void registerRowActionChannels(App& app, HandlerMap& map) {
  map["dl:setSpeedLimit"] = [&app](const auto&, const Args& a) {
    const double bytes = std::clamp(a.num(1), 0.0, MaxSpeedLimit);
    app.Manager().SetDownloadSpeedLimit(a.str(0), static_cast<int64_t>(bytes));
    return none();
  };
  map["dl:copyPath"] = [&app](const auto&, const Args& a) -> Reply {
    const std::string path = downloadPath(app, a.str(0));
    if (path.empty()) return ordered_json(false);
    app.copyText(path);
    return ordered_json(true);
  };
  // The folder is picked here; a test or the debug server may name it as the second argument.
  map["dl:moveTo"] = [&app](const auto& from, const Args& a) { return moveTo(app, from, a.str(0), a.str(1)); };
}

}  // namespace app
