/*
 * Carries requests from the pages' channels to the application, the download manager and the
 * shell. The core half forwards straight to the application, while the page half also chooses the
 * thread. Work on windows is posted to the UI thread when no answer is needed, and run there
 * through `onUI` when the caller needs the result. Opening files and reading the clipboard go to
 * the background worker, so a slow outside program does not hold up the UI thread. Results come
 * back as JSON replies or as optionals that are empty when there is nothing to give.
 */
#include "app/desktop/desktop_pages.h"

#include <chrono>
#include <filesystem>

#include "app/channels/channels.h"
#include "app/desktop/app.h"
#include "app/desktop/background.h"
#include "app/desktop/clipboard_monitor.h"
#include "app/download_links.h"
#include "app/i18n.h"
#include "win/clipboard.h"
#include "win/files.h"
#include "win/pickers.h"
#include "win/ui.h"

namespace app {

using nlohmann::ordered_json;

namespace {

using namespace std::chrono_literals;

constexpr auto OpenWaitLimit = 4s;

// False for an empty path, and also when the file system reports an error: the `error_code`
// overload is used so that an unreadable folder does not throw into the channel.
bool exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

ordered_json missing() { return ordered_json{{"error", "missing"}}; }
ordered_json ok() { return ordered_json{{"ok", true}}; }

// Returns only once `fn` has run on the UI thread; callers rely on this, as their lambdas write to
// locals captured by reference.
void onUI(const std::function<void()>& fn) { win::Call(fn); }

}  // namespace

// ---- the core

engine::Manager& DesktopCore::Manager() { return app_.Manager(); }

SettingsStore& DesktopCore::Settings() { return app_.Settings(); }

ProgramFacts DesktopCore::Facts() {
  return ProgramFacts{app_.Version(),     app_.DataDir(),           app_.ExtensionDir(),          app_.serverPort(),
                      app_.extBrowsers(), win::ClipboardWatchable(), app_.browserRefreshState()};
}

engine::Result<engine::ProbeInfo> DesktopCore::Probe(const AddPayload& payload, engine::Duration limit) {
  return app_.probe(payload, limit);
}

void DesktopCore::CancelAfterDone() { app_.cancelAfterDone(); }

RemoteState DesktopCore::Remote() { return app_.remoteState(); }

RemoteState DesktopCore::SwitchRemote(bool on) { return app_.switchRemote(on); }

bool DesktopCore::WaitForBrowser(const std::string& id) { return app_.waitForBrowser(id); }

void DesktopCore::StopWaitingForBrowser(const std::string& id) { app_.stopWaitingForBrowser(id); }

// ---- dialogs

void DesktopPages::OpenAddDialog(const Caller&, AddPayload payload) {
  win::Post([this, p = std::move(payload)]() mutable { app_.openAddDialog(std::move(p)); });
}

void DesktopPages::OpenBatchDialog(const Caller&, BatchPayload payload) {
  win::Post([this, p = std::move(payload)]() mutable { app_.openBatchDialog(std::move(p)); });
}

// The payload is copied while still on the UI thread, because the dialog belongs to that thread
// and may be gone once the lambda ends. Empty when no add dialog has this id.
std::optional<AddPayload> DesktopPages::AddDialog(int64_t id) {
  std::optional<AddPayload> payload;
  onUI([&] {
    if (const app::AddDialog* d = app_.addDialog(id)) payload = d->Payload;
  });
  return payload;
}

std::optional<BatchPayload> DesktopPages::BatchDialog(int64_t id) {
  std::optional<BatchPayload> payload;
  onUI([&] {
    if (const app::BatchDialog* d = app_.batchDialog(id)) payload = d->Payload;
  });
  return payload;
}

// Dialogs and pop-ups draw their ids from one counter, so an id matches at most one of the three
// and the other lookups do nothing.
void DesktopPages::CloseDialog(int64_t id) {
  win::Post([this, id] {
    if (const app::AddDialog* d = app_.addDialog(id)) d->Win->Destroy();
    if (const app::BatchDialog* d = app_.batchDialog(id)) d->Win->Destroy();
    app_.closePopup(id);
  });
}

void DesktopPages::ShowDownload(const std::string& id) {
  // Waits rather than posts, so that `showMain` has returned before the selection event is sent.
  onUI([this] { app_.showMain(); });
  app_.sendMain("ui:select", id);
}

// ---- files

Reply DesktopPages::OpenDownload(const Caller&, const std::string& id) {
  std::string path = downloadPath(app_.Manager(), id);
  if (!exists(path)) return missing();
  // A timeout leaves `error` empty and counts as success: an opener still busy after 4 s gives an
  // ok reply, and whatever it returns later is dropped. The path is captured by value because that
  // work can outlive this call.
  std::optional<std::string> error = onBackground<std::string>(OpenWaitLimit, [path] { return win::OpenPath(path); });
  if (error && *error == win::NoProgram) return ordered_json{{"error", "noapp"}};
  if (error && !error->empty()) return ordered_json{{"error", *error}};
  return ok();
}

Reply DesktopPages::OpenDownloadFolder(const Caller&, const std::string& id) {
  std::optional<engine::View> v = app_.Manager().View(id);
  if (!v) return missing();
  std::string file = downloadPath(app_.Manager(), id);
  // Only a completed download whose file still exists is selected in its folder; an unfinished
  // one, or one whose file was moved, falls through to opening the folder itself. Neither is
  // waited for, so ok means only that the request was handed over.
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

Reply DesktopPages::OpenDownloadWith(const Caller& from, const std::string& id) {
  std::string path = downloadPath(app_.Manager(), id);
  if (!exists(path)) return missing();
  std::string name = std::filesystem::path(path).filename().string();
  std::string title = tr::T(app_.Settings().S().Language, "dlg.openWith", {"name", name});
  std::string error;
  onUI([&] { error = win::OpenWithChosen(from.Window, title, path); });
  return error.empty() ? ok() : ordered_json{{"error", error}};
}

// ---- pickers and the clipboard

std::optional<std::string> DesktopPages::PickFolder(const Caller& from, const std::string& start) {
  const std::string lang = app_.Settings().S().Language;
  const std::string title = tr::T(lang, "dlg.chooseFolder");
  const std::string accept = tr::T(lang, "dlg.selectFolder");
  std::string chosen;
  onUI([&] { chosen = win::PickFolder(from.Window, title, start, accept); });
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

std::optional<std::string> DesktopPages::PickLinkFile(const Caller& from) {
  const std::string lang = app_.Settings().S().Language;
  const std::string title = tr::T(lang, "dlg.chooseTextFile");
  const std::vector<win::FileFilter> filters = {{tr::T(lang, "dlg.textFiles"), "*.txt;*.lst;*.list;*.csv"},
                                                {tr::T(lang, "dlg.allFiles"), "*.*"}};
  const std::string accept = tr::T(lang, "dlg.openFile");
  std::string chosen;
  onUI([&] { chosen = win::PickFile(from.Window, title, filters, accept); });
  if (chosen.empty()) return std::nullopt;
  // Read after `onUI` has returned, so a large file is loaded on the calling thread and not the UI
  // thread.
  return readTextFile(chosen);
}

std::optional<std::string> DesktopPages::PickPath(const Caller& from, const PathPick& pick) {
  std::vector<win::FileFilter> filters;
  for (const auto& [label, patterns] : pick.Filters) filters.push_back({label, patterns});
  std::string chosen;
  // The open-file picker does not use `Start`, and the folder picker does not use the filters. A
  // `What` outside these cases leaves `chosen` empty, which gives the same result as a cancelled
  // picker.
  onUI([&] {
    switch (pick.What) {
      case PathPick::Kind::OpenFile:
        chosen = win::PickFile(from.Window, pick.Title, filters, pick.Accept);
        break;
      case PathPick::Kind::SaveFile:
        chosen = win::PickSaveFile(from.Window, pick.Title, pick.Start, pick.Name, filters, pick.Accept);
        break;
      case PathPick::Kind::Folder:
        chosen = win::PickFolder(from.Window, pick.Title, pick.Start, pick.Accept);
        break;
    }
  });
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

// An empty string stands both for a clipboard without text and for an owner that did not answer in
// time.
std::string DesktopPages::ClipboardText() { return clipboardText().value_or(""); }

std::string DesktopPages::ClipboardURL() { return app_.clipboardURL(); }

void DesktopPages::CopyText(const Caller&, const std::string& text) { app_.copyText(text); }

}  // namespace app
