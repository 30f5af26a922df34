// The application object: one per process, joining the download engine to the shell and, as they
// come, to the windows and pages.
//
// `newApp` loads settings.json and downloads.json from the data folder, wires every engine event,
// gives the proxy layer its settings source and starts the download manager, which resumes
// downloads as the settings say. `quit` ends the program once: the manager stops its downloads
// (queuing them again for the next start), both files are written, and the UI loop ends.
//
// Engine events arrive on engine threads. Events meant for a page are turned into JSON there and
// posted to the UI thread (the bridge), and dropped before that while there is no main window;
// events that open windows post the whole action.
//
// Threads: `mu_` (the application lock) guards `quitting_`; it is never held while calling the
// engine, the shell or a page. The settings store's own lock belongs to the application lock.
// `quit` and `saveAll` may be called from any thread; the windows belong to the UI thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/bridge/bridge.h"
#include "app/bridge/handlers.h"
#include "app/json_file.h"
#include "app/payloads.h"
#include "app/server/extension_seen.h"
#include "app/server/extension_server.h"
#include "app/settings_store.h"
#include "engine/manager.h"

namespace app {

inline constexpr const char* AppVersion = "2.0.40";

struct AppOptions {
  std::string DataDir;
  std::string ExtensionDir;  // the extension home: where the browser extension is unpacked
  std::string Version = AppVersion;
  bool Debug = false;
  bool Restarted = false;  // started with "--restarted": downloads resume
  bool MovedHere = false;  // the data was just moved here from another folder: nothing resumes
  std::string SecretKeyPath = DefaultSecretKeyPath();
};

inline constexpr const char* AppName = "Fenwix";

class App {
 public:
  explicit App(const AppOptions& options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Writes both data files now.
  void saveAll();
  // Ends the program: the first call shuts the manager down, saves, closes what is open and ends
  // the UI loop; later calls do nothing.
  void quit();
  // `quit` on a task of its own, for callers that must not wait for it.
  void quitSoon();
  bool isQuitting() const;

  // The hand-over from another copy: a link opens the add dialog, anything else shows the main
  // window.
  void openFromOtherCopy(const std::string& text);
  // Opens the add dialog for one link, or the batch dialog for many.
  void openAddDialog(AddPayload payload);
  void openBatchDialog(BatchPayload payload);
  // Creates the main window, shown unless `hidden` (UI thread).
  void createMain(bool hidden);
  // Shows the main window, creating it when there is none (UI thread).
  void showMain();
  std::shared_ptr<win::Window> mainWindow() const { return bridge_->main(); }

  // The pages: opening windows on them, replies and events.
  Bridge& bridge() { return *bridge_; }
  void sendMain(const std::string& event, const nlohmann::ordered_json& value) { bridge_->sendMain(event, value); }
  void broadcast(const std::string& event, const nlohmann::ordered_json& value) { bridge_->broadcast(event, value); }
  // Opens a completion ("done") or failure ("failed") pop-up for a download; set on the UI thread
  // by the windows.
  using PopupSink = std::function<void(const std::string& kind, const std::string& id)>;
  void SetPopupSink(PopupSink sink) { popupSink_ = std::move(sink); }

  // The extension server's side: browsers whose extension was heard from in the last 5 minutes
  // (sorted), and the port the server listens on (0 when it does not).
  std::vector<std::string> extBrowsers() const;
  int serverPort() const;
  const std::string& ExtensionDir() const { return extensionDir_; }

  engine::Manager& Manager() { return *manager_; }
  SettingsStore& Settings() { return settings_; }
  HandlerMap& Handlers() { return handlers_; }
  const std::string& Version() const { return version_; }
  bool Debug() const { return debug_; }

 private:
  engine::Events events();
  SettingsHooks settingsHooks();
  ExtServerCallbacks extCallbacks();
  nlohmann::ordered_json extConfig() const;
  void onBrowserSeen(const std::string& browser);
  // Sends an event to the main window's page; dropped, before it is even turned into JSON, while
  // there is no main window.
  template <class T>
  void toMain(const std::string& event, const T& value) {
    if (bridge_->hasMain()) bridge_->sendMain(event, nlohmann::ordered_json(value));
  }
  void showPopup(const std::string& kind, const engine::View& v);
  void startAfterDone(const std::string& action);

  const std::string version_;
  const std::string extensionDir_;
  const bool debug_;
  mutable std::mutex mu_;  // the application lock, a leaf: guards quitting_
  bool quitting_ = false;
  bool mainRebuilt_ = false;  // UI thread only: the main page was built once more after a failure
  PopupSink popupSink_;  // UI thread only
  std::once_flag quitOnce_;
  engine::WaitGroup tasks_;  // quitSoon's task
  HandlerMap handlers_;  // filled by registerHandlers before the first window, then only read
  BrowsersSeen extSeen_;
  std::unique_ptr<extServer> server_;  // before the settings: their tasks restart it
  SettingsStore settings_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<engine::Manager> manager_;
  std::unique_ptr<jsonFile> dlFile_;  // last: its writes read the manager, so it goes first
};

// Builds the application (see the header's opening).
std::unique_ptr<App> newApp(const AppOptions& options);

// Fills the application's table of page channels.
void registerHandlers(App& app);

}  // namespace app
