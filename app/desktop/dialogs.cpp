// The add and batch dialogs: opening them on their pages, keeping them by id until their windows
// are destroyed, and opening one once more when its page fails.
#include "app/desktop/dialogs.h"

#include <algorithm>
#include <chrono>

#include "app/desktop/app.h"
#include "app/download_links.h"
#include "base/log.h"
#include "engine/links.h"
#include "win/ui.h"

namespace app {

namespace {

// The link the debug message "dbg:nest" opens the add dialog with.
constexpr const char* DebugNestLink = "http://127.0.0.1:8080/fenwix-nested-loop-test.bin";

}  // namespace

win::Options addDialogOptions() {
  win::Options o;
  o.Title = AppName;
  o.Width = 600;
  o.Height = 470;
  o.Minimizable = true;
  o.Topmost = true;
  return o;
}

win::Options batchDialogOptions() {
  win::Options o;
  o.Title = AppName;
  o.Width = 820;
  o.Height = 600;
  o.MinWidth = 640;
  o.MinHeight = 440;
  o.Minimizable = true;
  o.Topmost = true;
  return o;
}

// Repeats itself through OnTop when it is not on the UI thread yet, so the search of adds_ and the
// change to it further down need no lock.
void App::openAddDialog(AddPayload p) {
  if (!win::InTop()) {
    win::OnTop([this, p = std::move(p)]() mutable { openAddDialog(std::move(p)); });
    return;
  }
  if (isQuitting()) return;
  if (p.Kind.empty()) p.Kind = "file";
  if (p.Source.empty()) p.Source = "user";
  // A size of 0 counts as not given, like the empty fields above, and is kept as -1.
  if (p.Size == 0) p.Size = -1;
  // With the dialog switched off, an intercepted link goes to quickAdd on a task of its own and no
  // window opens. Links from other sources get the dialog whatever the setting.
  if (p.Source == "intercept" && !settings_.S().ShowAddDialog) {
    spawn([this, p] { quickAdd(p); });
    return;
  }
  // One dialog per link: asking again for a link whose dialog is open brings that dialog forward
  // (the clipboard opened one and the user pressed Add, which takes the same link).
  if (const std::string key = sameLinkKey(p.URL); !key.empty()) {
    for (auto& [openID, d] : adds_) {
      // A record stays in adds_ until OnDestroyed erases it, so one whose window is already
      // destroyed is passed over and a fresh dialog opens.
      if (sameLinkKey(d.Payload.URL) != key || d.Win->Destroyed()) continue;
      base::tracef("add dialog: %s is open already (id %lld)", p.URL.c_str(), static_cast<long long>(openID));
      d.Win->Show();
      d.Win->Focus();
      return;
    }
  }
  int64_t id = nextID();
  base::tracef("add dialog: %s (from %s, id %lld)", p.URL.c_str(), p.Source.c_str(), static_cast<long long>(id));
  // Holds its own copy of the payload, because p is moved into adds_ below. The copy is marked
  // before it is opened again, so the second dialog's rebuild returns at once and a page that
  // keeps failing is not reopened forever.
  auto rebuild = [this, p]() mutable {
    if (p.Rebuilt) return;
    p.Rebuilt = true;
    openAddDialog(std::move(p));
  };
  std::shared_ptr<win::Window> w =
      bridge_->newWindow(PageKind::Add, dialogQuery(id), rebuild, addDialogOptions());
  // addDialog(id) finds the payload through this record, so it is stored before the window is
  // shown.
  adds_[id] = AddDialog{w, std::move(p)};
  w->OnDestroyed = [this, id] { adds_.erase(id); };
  w->Show();
}

std::vector<std::pair<std::string, std::string>> App::dialogQuery(int64_t id) const {
  return {{"id", std::to_string(id)}, {"lang", language()}, {"theme", settings_.Theme()}};
}

// Unlike openAddDialog, this looks for no dialog that is already open: each call that gets past
// the quitting check makes a new window.
void App::openBatchDialog(BatchPayload p) {
  if (!win::InTop()) {
    win::OnTop([this, p = std::move(p)]() mutable { openBatchDialog(std::move(p)); });
    return;
  }
  if (isQuitting()) return;
  int64_t id = nextID();
  base::tracef("batch dialog: %zu links (id %lld)", p.Items.size(), static_cast<long long>(id));
  auto rebuild = [this, p]() mutable {
    if (p.Rebuilt) return;
    p.Rebuilt = true;
    openBatchDialog(std::move(p));
  };
  std::shared_ptr<win::Window> w =
      bridge_->newWindow(PageKind::Batch, dialogQuery(id), rebuild, batchDialogOptions());
  batches_[id] = BatchDialog{w, std::move(p)};
  w->OnDestroyed = [this, id] { batches_.erase(id); };
  w->Show();
}

// The pointer leads into adds_ and dangles once the window's OnDestroyed erases the record, so it
// must not be kept across a return to the UI loop.
const AddDialog* App::addDialog(int64_t id) const {
  auto it = adds_.find(id);
  return it == adds_.end() ? nullptr : &it->second;
}

// Ids grow with each dialog, so the last key of adds_ or batches_ is the newest one. The result is
// null when no window of a dialog or pop-up kind is open.
std::shared_ptr<win::Window> App::newestWindow(PageKind kind) const {
  switch (kind) {
    case PageKind::Add:
      return adds_.empty() ? nullptr : adds_.rbegin()->second.Win;
    case PageKind::Batch:
      return batches_.empty() ? nullptr : batches_.rbegin()->second.Win;
    case PageKind::Popup:
      return popups_.empty() ? nullptr : popups_.back().Win;
    case PageKind::Main:
      break;
  }
  return mainWindow();
}

const BatchDialog* App::batchDialog(int64_t id) const {
  auto it = batches_.find(id);
  return it == batches_.end() ? nullptr : &it->second;
}

// True means only that the text gave a payload; the dialog itself opens later, when the UI loop
// reaches the posted call.
bool App::openLinks(const std::string& text) {
  std::optional<BatchPayload> p = linksPayload(text);
  if (!p) return false;
  win::Post([this, p = std::move(*p)]() mutable { openBatchDialog(std::move(p)); });
  return true;
}

// The dialog is posted before PumpFor starts, so it is the loop pumped here for three seconds that
// opens it, nested in the caller's.
void App::debugNest() {
  AddPayload p;
  p.URL = DebugNestLink;
  p.Source = "user";
  win::Post([this, p = std::move(p)]() mutable { openAddDialog(std::move(p)); });
  win::PumpFor(std::chrono::seconds(3));
  base::logf("debugNest: nested loop finished");
}

}  // namespace app
