/*
 * Holds the settings in memory behind one lock, hands out copies, and turns each change into a
 * delayed save of settings.json. A page's patch also sets off the effects of what changed: hooks
 * for tray, theme and autostart, the proxy setup and calls to the download manager. These run
 * after mu_ is released, from copies taken before and after the merge, so they can read the store
 * again. The manager pointer has a lock of its own, and slower effects run as counted background
 * tasks.
 */
#include "app/settings_store.h"

#include <cstdlib>
#include <filesystem>
#include <tuple>
#include <utility>

#include "base/log.h"
#include "engine/httpc.h"
#include "engine/proxy.h"

namespace app {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

bool sameProxy(const ProxySettings& a, const ProxySettings& b) {
  return std::tie(a.Mode, a.Type, a.Host, a.Port, a.Username, a.Password) ==
         std::tie(b.Mode, b.Type, b.Host, b.Port, b.Username, b.Password);
}

template <class Fn, class... A>
void callHook(const Fn& hook, A&&... args) {
  if (hook) hook(std::forward<A>(args)...);
}

}  // namespace

// The save callback builds its text when file_ calls it, from the settings held at that moment.
SettingsStore::SettingsStore(const std::string& dataDir, SettingsHooks hooks, std::string secretKeyPath)
    : hooks_(std::move(hooks)),
      keyPath_(std::move(secretKeyPath)),
      s_(defaultSettings()),
      file_(dataDir + "/settings.json", [this] { return fileText(); }) {
  const SettingsLoad load = loadSettingsFile(file_.Path(), s_, keyPath_);
  // Nothing the user wrote is lost to the next save: a file that could not be read is moved
  // aside, one read with repairs is copied aside.
  std::vector<std::string> kept;
  // Refused files go first and the taken one last, the order in which settingsLoadNotice matches
  // copies to files.
  for (const auto& refused : load.Refused) kept.push_back(keepDamagedCopy(refused.first, KeepAs::Move));
  if (!load.Wrong.empty()) kept.push_back(keepDamagedCopy(load.Taken, KeepAs::Copy));
  if (std::string notice = settingsLoadNotice(load, kept); !notice.empty()) base::logf("%s", notice.c_str());
}

// Background tasks capture this, so they must end before the members are destroyed.
SettingsStore::~SettingsStore() { tasks_.Wait(); }

void SettingsStore::SetManager(engine::Manager* manager) {
  // Waits for a withManager call in progress; once this returns, the previous manager is no longer
  // used through the store.
  std::lock_guard lock(managerMu_);
  manager_ = manager;
}

Settings SettingsStore::S() const {
  std::lock_guard lock(mu_);
  return s_;
}

engine::Settings SettingsStore::Engine() const { return engineSettings(S()); }

ProxySettings SettingsStore::Proxy() const {
  std::lock_guard lock(mu_);
  return s_.Proxy;
}

Scheduler SettingsStore::Schedule() const {
  std::lock_guard lock(mu_);
  return s_.Scheduler;
}

std::string SettingsStore::Theme() const {
  std::string theme;
  {
    std::lock_guard lock(mu_);
    theme = s_.Theme;
  }
  // The hook is called without mu_ held; when it is not set, "system" gives "dark".
  if (theme != "system") return theme;
  return hooks_.SystemPrefersLight && hooks_.SystemPrefersLight() ? "light" : "dark";
}

std::string SettingsStore::FolderFor(const std::string& category) const {
  std::lock_guard lock(mu_);
  if (!s_.StickyDir.empty()) return s_.StickyDir;
  return folderForCategory(s_, category);
}

ordered_json SettingsStore::PublicSettings() const { return publicSettings(S()); }

ordered_json SettingsStore::UpdateSettings(const json& patch) {
  Settings old;
  Settings now;
  {
    std::lock_guard lock(mu_);
    old = s_;
    now = mergePatch(patch, old);
    // Sanitising the merge may alter folders the patch never mentioned, so the old map is put
    // back.
    if (!patch.is_object() || !patch.contains("folders")) now.Folders = old.Folders;
    s_ = now;
  }
  file_.SaveSoon(engine::milliseconds(200));
  if (now.Language != old.Language || now.SpeedLimitEnabled != old.SpeedLimitEnabled) callHook(hooks_.BuildTray);
  if (now.Theme != old.Theme) callHook(hooks_.ApplyTheme);
  // Both sides are compared after repair, so a value sanitised back to the old one has no effect
  // here.
  if (now.SpeedLimitEnabled != old.SpeedLimitEnabled || now.SpeedLimit != old.SpeedLimit) ApplySpeedLimit();
  if (now.StartWithWindows != old.StartWithWindows) ApplyAutostart();
  if (now.Browser.Port != old.Browser.Port && hooks_.RestartExtensionServer) {
    int port = now.Browser.Port;
    spawn([this, port] { hooks_.RestartExtensionServer(port); });
  }
  if (!sameProxy(now.Proxy, old.Proxy)) {
    engine::ConfigureProxy();
    // Otherwise kept connections made under the old proxy settings could be reused.
    engine::CloseIdleConnections();
  }
  if (now.MaxConcurrent != old.MaxConcurrent || now.MaxPerHost != old.MaxPerHost) {
    spawn([this] { withManager([](engine::Manager& m) { m.Pump(); }); });
  }
  ordered_json pub = PublicSettings();
  callHook(hooks_.Broadcast, "settings:changed", pub);
  return pub;
}

void SettingsStore::RecordRecentDir(const std::string& dir) {
  {
    std::lock_guard lock(mu_);
    // The new folder leads and its older entry is skipped: recording c over a, b, c gives c, a, b.
    // With eight others stored, the last drops out.
    std::vector<std::string> list{dir};
    for (const std::string& d : s_.RecentDirs) {
      if (list.size() >= 8) break;
      if (d != dir) list.push_back(d);
    }
    s_.RecentDirs = std::move(list);
  }
  file_.SaveSoon(engine::milliseconds(1500));
}

void SettingsStore::Change(const std::function<void(Settings&)>& fn, engine::Duration delay) {
  {
    std::lock_guard lock(mu_);
    // Runs under mu_, so fn must not call back into the store. Nothing is sanitised or broadcast,
    // and no hook runs.
    fn(s_);
  }
  file_.SaveSoon(delay);
}

void SettingsStore::ApplySpeedLimit() {
  Settings s = S();
  // KiB to bytes, 512 giving 524288; widened first because 2097152 * 1024 no longer fits an int. 0
  // stands for no limit.
  int64_t rate = s.SpeedLimitEnabled ? int64_t{s.SpeedLimit} * 1024 : 0;
  withManager([rate](engine::Manager& m) { m.SetSpeedLimit(rate); });
}

void SettingsStore::ApplyAutostart() {
  if (std::getenv("FENWIX_HOME") != nullptr || !hooks_.SetAutostart) return;
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  hooks_.SetAutostart(S().StartWithWindows, "\"" + exe + "\" --hidden");
}

engine::Result<std::string> SettingsStore::fileText() const { return settingsFileText(S(), keyPath_); }

void SettingsStore::withManager(const std::function<void(engine::Manager&)>& fn) {
  std::lock_guard lock(managerMu_);
  // Without a manager the call is dropped. The lock stays held during fn, which must not re-enter
  // withManager or SetManager.
  if (manager_) fn(*manager_);
}

void SettingsStore::spawn(std::function<void()> fn) {
  // Counted before the task starts, so the destructor's Wait cannot miss it.
  tasks_.Add();
  engine::Go([this, fn = std::move(fn)] {
    fn();
    tasks_.Done();
  });
}

}  // namespace app
