// Opening a download's file and folder with the desktop's programs, for the main page, the add
// dialog and the completion pop-up. A file that is there but that no program is set to open is
// told apart from a missing one: the user may then choose a program (the desktop's program
// chooser) or see the file in its folder.
#include <chrono>
#include <filesystem>

#include "app/channels/channels.h"
#include "app/desktop/app.h"
#include "app/desktop/background.h"
#include "app/i18n.h"
#include "win/files.h"
#include "win/pickers.h"
#include "win/ui.h"

namespace app {

using nlohmann::ordered_json;

namespace {

using namespace std::chrono_literals;

constexpr auto OpenWaitLimit = 4s;

bool exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

ordered_json missing() { return ordered_json{{"error", "missing"}}; }
ordered_json ok() { return ordered_json{{"ok", true}}; }

}  // namespace

Reply openDownload(App& app, const std::string& id) {
  std::string path = downloadPath(app, id);
  if (!exists(path)) return missing();
  std::optional<std::string> error = onBackground<std::string>(OpenWaitLimit, [path] { return win::OpenPath(path); });
  if (error && *error == win::NoProgram) return ordered_json{{"error", "noapp"}};
  if (error && !error->empty()) return ordered_json{{"error", *error}};
  return ok();
}

Reply openDownloadFolder(App& app, const std::string& id) {
  std::optional<engine::View> v = app.Manager().View(id);
  if (!v) return missing();
  std::string file = downloadPath(app, id);
  if (v->Status == engine::StatusCompleted && exists(file)) {
    win::Background([file] { win::ShowInFolder(file); });
    return ok();
  }
  if (exists(v->Dir)) {
    win::Background([dir = v->Dir] { win::OpenPath(dir); });
    return ok();
  }
  return missing();
}

Reply openDownloadWith(App& app, const std::shared_ptr<win::Window>& owner, const std::string& id) {
  std::string path = downloadPath(app, id);
  if (!exists(path)) return missing();
  std::string name = std::filesystem::path(path).filename().string();
  std::string title = tr::T(app.Settings().S().Language, "dlg.openWith", {"name", name});
  std::string error;
  onUI([&] { error = win::OpenWithChosen(owner, title, path); });
  return error.empty() ? ok() : ordered_json{{"error", error}};
}

}  // namespace app
