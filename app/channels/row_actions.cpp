// A download row's own actions beyond the queue commands: its speed limit, copying its file's path
// and moving a finished file to another folder the user picks (with the host's picker; a test or
// the debug server may name the folder instead).
#include <algorithm>
#include <filesystem>

#include "app/channels/channels.h"
#include "app/i18n.h"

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

Reply moveTo(const ChannelContext& ctx, const Caller& from, const std::string& id, const std::string& given) {
  engine::Manager& m = ctx.Core.Manager();
  std::optional<engine::View> v = m.View(id);
  if (!v) return ordered_json{{"error", "missing"}};
  if (v->Status != engine::StatusCompleted) return ordered_json{{"error", "unfinished"}};
  std::string dir = given;
  if (dir.empty()) {
    const std::string lang = ctx.Core.Settings().S().Language;
    PathPick pick;
    pick.What = PathPick::Kind::Folder;
    pick.Title = tr::T(lang, "dlg.moveTo", {"name", v->Filename});
    pick.Accept = tr::T(lang, "dlg.moveHere");
    pick.Start = v->Dir;
    std::optional<std::string> picked = ctx.Host.PickPath(from, pick);
    if (!picked || picked->empty()) return none();  // cancelled, or no picker
    dir = *picked;
  }
  if (!std::filesystem::path(dir).is_absolute()) return ordered_json{{"error", "unwritable"}};
  if (engine::Error err = m.MoveFile(id, dir)) {
    return ordered_json{{"error", moveFailure(err)}, {"detail", err.Text()}};
  }
  return ordered_json{{"ok", true}, {"dir", m.View(id).value_or(engine::View{}).Dir}};
}

}  // namespace

void registerRowActionChannels(const ChannelContext& ctx, HandlerMap& map) {
  map["dl:setSpeedLimit"] = [&m = ctx.Core.Manager()](const auto&, const Args& a) {
    const double bytes = std::clamp(a.num(1), 0.0, MaxSpeedLimit);
    m.SetDownloadSpeedLimit(a.str(0), static_cast<int64_t>(bytes));
    return none();
  };
  map["dl:copyPath"] = [ctx](const Caller& from, const Args& a) -> Reply {
    const std::string path = downloadPath(ctx.Core.Manager(), a.str(0));
    if (path.empty()) return ordered_json(false);
    ctx.Host.CopyText(from, path);
    return ordered_json(true);
  };
  map["dl:moveTo"] = [ctx](const Caller& from, const Args& a) { return moveTo(ctx, from, a.str(0), a.str(1)); };
}

}  // namespace app
