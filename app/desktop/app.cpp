#include "app/desktop/app.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "app/download_list.h"
#include "app/rpc/remote_switch.h"
#include "app/extension_status.h"
#include "app/server/extension_files.h"
#include "app/server/extension_id.h"
#include "app/paths.h"
#include "base/log.h"
#include "engine/network_hooks.h"
#include "engine/proxy.h"
#include "engine/url.h"
#include "win/autostart.h"
#include "win/power.h"
#include "win/theme.h"
#include "win/tray.h"
#include "win/ui.h"

namespace app {

using nlohmann::ordered_json;

namespace {

ordered_json idList(const std::vector<std::string>& ids) {
  ordered_json list = ordered_json::array();
  for (const std::string& id : ids) list.push_back(id);
  return list;
}

}  // namespace

App::App(const AppOptions& options)
    : version_(options.Version),
      dataDir_(options.DataDir),
      extensionDir_(options.ExtensionDir),
      gecko_(options.Gecko),
      debug_(options.Debug),
      restarted_(options.Restarted),
      program_(options.Program.empty() ? paths().Program : options.Program),
      spareKept_(options.SpareKept),
      nativeHosts_(ownNativeHostIdentity(program_), options.NativeHostBrowsers),
      settings_(options.DataDir, settingsHooks(), options.SecretKeyPath) {
  BridgeHooks pages;
  pages.DataDir = options.DataDir;
  pages.Debug = options.Debug;
  pages.Theme = [this] { return settings_.Theme(); };
  pages.Language = [this] { return settings_.S().Language; };
  pages.DebugNest = [this](const std::shared_ptr<win::Window>&) { debugNest(); };
  bridge_ = std::make_unique<Bridge>(handlers_, std::move(pages));
  std::string notice;
  engine::RecordList records = LoadDownloadList(options.DataDir, &notice);
  if (!notice.empty()) base::logf("%s", notice.substr(0, notice.size() - 1).c_str());

  afterDone_ = std::make_unique<AfterDoneCountdown>(
      AfterDoneCountdown::Hooks{
          [this](const ordered_json& value) { toMain("afterdone:countdown", value); },
          [this] { win::Post([this] { showMain(); }); },
          [this](engine::AfterDoneAction action) {
            runAfterDone(action, {[this] {
                                    manager_->Shutdown();
                                    saveAll();
                                  },
                                  [this] { quit(); }});
          }},
      options.AfterDoneSecond);

  engine::InstallNetworkHooks();
  engine::ConfigureProxy([this] { return settings_.Proxy(); });

  // Whether downloads that were running resume is decided for this first load only: always after
  // the program's own restart, never right after the data moved here, else as the user set it.
  bool resume = settings_.S().ResumeOnStartup;
  if (options.Restarted) resume = true;
  if (options.MovedHere) resume = false;
  auto firstLoad = std::make_shared<std::atomic<bool>>(true);
  auto engineSettings = [this, firstLoad, resume] {
    engine::Settings e = settings_.Engine();
    if (firstLoad->load()) e.ResumeOnStartup = resume;
    return e;
  };
  // The writer exists before the manager, which may ask for a save as soon as it runs.
  dlFile_ = std::make_unique<jsonFile>(options.DataDir + "/downloads.json", [this] {
    return manager_ ? engine::Result<std::string>(manager_->MarshalRecords())
                    : engine::Result<std::string>(engine::NewError("no download list yet"));
  });
  makeRemoteControl(options.DataDir);
  manager_ = engine::NewManager(std::move(records), engineSettings, [this] { return settings_.Schedule(); },
                                remote_->Observe(events()), options.Manager);
  firstLoad->store(false);
  manager_->SetTrash(engine::MoveToTrash);
  settings_.SetManager(manager_.get());
  settings_.ApplySpeedLimit();
  if (remoteWanted_) startRemote();

  // Our extension as Chromium names it: by the key in its manifest, or, for a copy loaded from the
  // extension folder before the manifest had a key, by that folder.
  ExtOrigins origins = ownExtOrigins();
  if (!extensionDir_.empty()) origins.ChromiumIDs.push_back(chromiumIDFromPath(extensionDir_));
  server_ = std::make_unique<ExtServer>(version_, extCallbacks(), ListenerLimits{}, std::move(origins));
  server_->Start(settings_.S().Browser.Port);
  if (!extensionDir_.empty()) {
    const ExtensionFiles extension = embeddedExtension();
    writeFirefoxXPI(extension, extensionDir(extension, extensionDir_));
  }
  nativeHosts_.RegisterUsed();
}

App::~App() {
  afterDone_.reset();  // its action may still be using the manager
  {
    std::lock_guard lock(refreshMu_);
    refreshClosed_ = true;
    for (auto& [id, timer] : refreshTimers_) timer->Stop();
    refreshTimers_.clear();
  }
  if (boundsT_) boundsT_->Stop();
  if (spareT_) spareT_->Stop();
  server_->Close();  // no request reaches the application any more, and no setting restarts it
  {
    std::lock_guard lock(remoteMu_);
    remoteWanted_ = false;
  }
  remote_->Stop();
  stop_.request_stop();
  tasks_.Wait();
  remote_->Stop();  // a switch's task may have started it again before it saw the quit
  // As when quitting: the downloads stop while their events still have windows to go to (a
  // running download reports its pause to the main window).
  manager_->Shutdown();
  bridge_.reset();  // waits for the page requests still being answered
  settings_.SetManager(nullptr);
  dlFile_.reset();
  manager_.reset();
  engine::ConfigureProxy([] { return engine::ProxySettings{}; });  // the settings it read are gone
}

// The remote control and web interface: made before the manager, whose events it follows, and
// started once the manager exists when remote-control.json switches it on (the settings page may
// switch it later).
void App::makeRemoteControl(const std::string& dataDir) {
  std::string notice;
  rpc::RemoteSwitch on = rpc::LoadRemoteSwitch(dataDir, &notice);
  if (!notice.empty()) base::logf("%s", notice.substr(0, notice.size() - 1).c_str());
  remoteWanted_ = on.Enabled;
  rpc::ServiceHooks hooks;
  hooks.Shutdown = [this] { quitSoon(); };
  hooks.SaveSession = [this]() -> engine::Error {
    saveAll();
    return nullptr;
  };
  on.Options.Pages = &core_;
  remote_ = std::make_unique<rpc::RemoteControl>(settings_, on.Options, std::move(hooks));
}

RemoteState App::remoteState() {
  RemoteState s;
  s.Enabled = remote_->Running();
  s.Port = s.Enabled ? remote_->Port() : remote_->Options().Port;
  s.Token = remote_->Token();
  s.Secure = remote_->Secure();
  s.ListenAll = remote_->Options().ListenAll;
  std::lock_guard lock(remoteMu_);
  s.Error = remoteError_;
  return s;
}

RemoteState App::switchRemote(bool on) {
  std::unique_lock lock(remoteMu_);
  remoteWanted_ = on;
  remoteError_.clear();
  if (engine::Error err = rpc::SaveRemoteEnabled(dataDir_, on)) {
    base::logf("remote control: %s", err.Text().c_str());
    remoteError_ = err.Text();
  }
  lock.unlock();
  if (on) {
    startRemote();
  } else {
    // Not here: the page asking may be one of the web interface's, whose requests the stop waits
    // for. Switched on again before this ran, it serves again once stopped.
    spawn([this] {
      remote_->Stop();
      std::unique_lock again(remoteMu_);
      const bool wanted = remoteWanted_;
      again.unlock();
      if (wanted) startRemote();
    });
  }
  RemoteState s = remoteState();
  if (!on) s.Enabled = false;
  return s;
}

void App::startRemote() {
  engine::Error err = remote_->Start(*manager_);
  if (err) base::logf("remote control: %s", err.Text().c_str());
  std::lock_guard lock(remoteMu_);
  if (err) remoteError_ = err.Text();
}

engine::Events App::events() {
  engine::Events e;
  e.Tick = [this](const engine::TickEvent& t) {
    if (bridge_->hasMain()) {
      bridge_->sendMainText(ticks_.Next(t));
    } else {
      ticks_.Reset();  // a main page made later starts from whole rows
    }
    onTick(t);
  };
  e.Added = [this](const engine::View& v) { toMainView("dl:added", v); };
  e.Changed = [this](const engine::View& v) {
    toMainView("dl:changed", v);
    if (v.Status != engine::StatusError) forgetBrowserRefresh(v.ID);
  };
  e.Removed = [this](const std::vector<std::string>& ids) {
    toMain("dl:removed", idList(ids));
    for (const std::string& id : ids) forgetBrowserRefresh(id);
  };
  e.Completed = [this](const engine::View& v) {
    toMainView("dl:completed", v);
    showPopup("done", v);
  };
  e.Failed = [this](const engine::View& v) { onFailed(v); };
  e.AfterDone = [this](engine::AfterDoneAction action) { toMain("afterdone:changed", engine::AfterDoneText(action)); };
  e.AllDone = [this](engine::AfterDoneAction action) { startAfterDone(action); };
  e.Scheduled = [this](const std::string& what) {
    toMain("toast", ordered_json{{"key", "toast.scheduler." + what}});
  };
  e.SaveSoon = [this](engine::Duration delay) {
    if (dlFile_) dlFile_->SaveSoon(delay);
  };
  e.FolderFor = [this](const std::string& category) { return settings_.FolderFor(category); };
  return e;
}

void App::toMainView(const std::string& event, const engine::View& v) {
  toMain(event, v);
  ticks_.Touched(v.ID);  // after the send: the next tick's row then follows this view
}

ExtServerCallbacks App::extCallbacks() {
  ExtServerCallbacks c;
  c.getCfg = [this] { return extConfig(); };
  c.getStatus = [this] { return extensionStatus(manager_->RecentViews(StatusRunning, StatusFinished)); };
  c.onAdd = [this](AddPayload p) { onCaptured(std::move(p)); };
  c.onBatch = [this](BatchPayload p) { win::Post([this, p = std::move(p)]() mutable { openBatchDialog(std::move(p)); }); };
  c.onShow = [this](const std::string& id) {
    win::Post([this, id] {
      showMain();
      if (!id.empty()) sendMain("ui:select", id);
    });
  };
  c.onSeen = [this](const std::string& browser) { onBrowserSeen(browser); };
  return c;
}

ordered_json App::extConfig() const {
  const app::Settings s = settings_.S();
  return ordered_json{{"app", "fenwix"},
                      {"version", version_},
                      {"enabled", s.Browser.Enabled},
                      {"captureExts", s.Browser.CaptureExts},
                      {"linkButton", s.Browser.LinkButton},
                      {"videoPanel", s.Browser.VideoPanel},
                      {"captureLarge", s.Browser.CaptureLarge},
                      {"captureLargeMB", s.Browser.CaptureLargeMB},
                      {"language", s.Language},
                      {"theme", s.Theme}};
}

void App::onBrowserSeen(const std::string& browser) {
  nativeHosts_.RegisterSeen(browser);
  const auto now = BrowsersSeen::Clock::now();
  if (extSeen_.Seen(browser, now)) toMain("ext:status", ordered_json{{"connected", true}, {"browsers", extSeen_.List(now)}});
}

std::vector<std::string> App::extBrowsers() const { return extSeen_.List(BrowsersSeen::Clock::now()); }

// 0 as long as the server has not been created.
int App::serverPort() const { return server_ ? server_->Port() : 0; }


void App::startAfterDone(engine::AfterDoneAction action) { afterDone_->Start(action); }

void App::cancelAfterDone() { afterDone_->Cancel(); }

SettingsHooks App::settingsHooks() {
  SettingsHooks h;
  h.Broadcast = [this](const std::string& event, const ordered_json& value) {
    if (bridge_) bridge_->broadcast(event, value);
    if (remote_) remote_->Broadcast(event, value);
  };
  h.BuildTray = [this] { win::Post([this] { buildTray(); }); };
  h.ApplyTheme = [this] { win::Post([this] { applyTheme(); }); };
  h.SetAutostart = [](bool on, const std::string&) {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (base::Error err = win::SetAutostart(on, exe, {"--hidden"})) base::tracef("autostart: %s", err.Text().c_str());
  };
  h.SystemPrefersLight = [] { return win::SystemPrefersLight(); };
  h.RestartExtensionServer = [this](int port) {
    if (server_) server_->Restart(port);
  };
  return h;
}

void App::saveAll() {
  keepBounds();
  settings_.File().SaveNow();
  if (dlFile_) dlFile_->SaveNow();
}

bool App::beginQuit() {
  std::lock_guard lock(mu_);
  if (quitting_) return false;
  quitting_ = true;
  quitThread_ = std::this_thread::get_id();
  return true;
}

void App::quit() {
  if (!beginQuit()) return;
  stop_.request_stop();
  manager_->Shutdown();
  saveAll();
  {
    std::lock_guard lock(mu_);
    quitSaved_ = true;
  }
  quitSavedCv_.notify_all();
  // Only now the windows: the display may already be gone, and its loss ends the process.
  win::Post([this] {
    win::TrayRemove();
    for (const auto& w : bridge_->windows()) w->Destroy();
    bridge_->setMain(nullptr);
    win::KeepAwake(false);
    win::Quit();
  });
}

void App::saveWithoutDisplay() {
  if (beginQuit()) {
    stop_.request_stop();
    manager_->Shutdown();
    saveAll();
    return;
  }
  std::unique_lock lock(mu_);
  if (quitSaved_) return;
  // A quit on another thread is writing the files; one on this thread cannot be waited for (and
  // asks the display nothing before its files are written, so it is not expected here).
  if (quitThread_ != std::this_thread::get_id() &&
      quitSavedCv_.wait_for(lock, std::chrono::seconds(5), [this] { return quitSaved_; })) {
    return;
  }
  lock.unlock();
  base::logf("quit: the display went away before the files were written; writing them now");
  saveAll();
}

// Lets the caller go on at once, since quit itself waits for the downloads to stop and the files
// to be saved.
void App::quitSoon() {
  spawn([this] { quit(); });
}

void App::spawn(std::function<void()> fn) {
  // Counted before the task starts, so the destructor's Wait cannot overlook it. The function
  // given must return by itself, or the destructor would wait forever.
  tasks_.Add();
  engine::Go([this, fn = std::move(fn)] {
    fn();
    tasks_.Done();
  });
}

bool App::isQuitting() const {
  std::lock_guard lock(mu_);
  return quitting_;
}

// Any text that is not a web link, the empty one included, only brings up the main window. Both
// calls are made directly, where the server's callbacks post them, so this belongs on the UI
// thread.
void App::openFromOtherCopy(const std::string& text) {
  if (engine::IsWebLink(text)) {
    openAddDialog(AddPayload{.URL = text, .Source = "user"});
  } else {
    showMain();
  }
}

std::unique_ptr<App> newApp(const AppOptions& options) { return std::make_unique<App>(options); }

}  // namespace app
