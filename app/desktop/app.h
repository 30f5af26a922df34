// The application object: one per process, joining the download engine to the shell and, as they
// come, to the windows and pages.
//
// `newApp` loads settings.json and downloads.json from the data folder, wires every engine event,
// gives the proxy layer its settings source and starts the download manager, which resumes
// downloads as the settings say. `quit` ends the program once: the manager stops its downloads
// (queuing them again for the next start), both files are written, and only then are the windows
// closed and the UI loop ended. Nothing on the way to the written files asks the window system
// anything (the main window's bounds are kept from its own move and size events), so a quit at
// the end of the desktop session, when the display goes away at any moment, still saves.
//
// Engine events arrive on engine threads. Events meant for a page are turned into JSON there and
// posted to the UI thread (the bridge), and dropped before that while there is no main window;
// events that open windows post the whole action.
//
// Threads: `mu_` (the application lock) guards `quitting_`, the quit's progress and the main
// window's unsaved bounds; it is never held while calling the engine, the shell or a page. The
// settings store's own lock belongs to the application lock. `quit`, `saveAll` and
// `saveWithoutDisplay` may be called from any thread; the windows belong to the UI thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/bridge/bridge.h"
#include "app/bridge/handlers.h"
#include "app/bridge/page_kind.h"
#include "app/browser_refresh.h"
#include "app/desktop/desktop_pages.h"
#include "app/desktop/dialogs.h"
#include "app/desktop/after_done.h"
#include "app/json_file.h"
#include "app/payloads.h"
#include "app/rpc/remote_control.h"
#include "app/server/extension_gecko.h"
#include "app/server/extension_seen.h"
#include "app/server/extension_server.h"
#include "app/server/native_host.h"
#include "app/settings_store.h"
#include "app/tick_feed.h"
#include "app/version.h"
#include "engine/manager.h"
#include "engine/probe.h"

namespace app {

struct AppOptions {
  std::string DataDir;
  std::string ExtensionDir;  // the extension home: where the browser extension is unpacked
  GeckoPlaces Gecko = systemGeckoPlaces();  // where Firefox-family browsers are looked for
  std::string Version = AppVersion;
  bool Debug = false;
  bool Restarted = false;  // started with "--restarted": downloads resume
  bool MovedHere = false;  // the data was just moved here from another folder: nothing resumes
  std::string SecretKeyPath = DefaultSecretKeyPath();
  std::chrono::milliseconds AfterDoneSecond{1000};  // one step of the after-done countdown
  std::chrono::milliseconds SpareKept{30000};  // the spare pop-up is let go this long after the last download ran
  std::string Program;  // what a restart starts: this program (paths().Program when empty)
  // The browsers the native-messaging host beside the program is registered with (native_host.h);
  // none by default, so that a test writes nothing into the user's browsers.
  std::vector<NativeHostBrowser> NativeHostBrowsers;
  // The download manager's clocks, downloaders and timers; benchmarks drive a manager of stand-in
  // downloaders without its timers.
  engine::ManagerHooks Manager;
};

inline constexpr const char* AppName = "Fenwix";

class App {
 public:
  explicit App(const AppOptions& options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Writes both data files now, with the main window's last bounds; asks the display nothing.
  void saveAll();
  // Ends the program: the first call shuts the manager down, saves, closes what is open and ends
  // the UI loop; later calls, and calls once a restart began, do nothing.
  void quit();
  // The display went away (called from the shell's handler, which then ends the process): the
  // downloads stop and both files are written without a call to the window system. When a quit
  // is already under way on another thread it waits for that quit's files (a few seconds at most).
  void saveWithoutDisplay();
  // `quit` on a task of its own, for callers that must not wait for it.
  void quitSoon();
  bool isQuitting() const;

  // The hand-over from another copy: a link opens the add dialog, anything else shows the main
  // window.
  void openFromOtherCopy(const std::string& text);

  // Adding downloads (dialogs.cpp, quick_add.cpp, clipboard_monitor.cpp). The dialog functions
  // and lookups run on the UI thread; callers elsewhere post them.
  //
  // Opens an add dialog for the payload, or, for a download the browser extension intercepted
  // while the user has the dialog switched off for those, adds it at once (`quickAdd` on a task).
  // Called inside a toolkit callback or a nested loop, it queues itself for the top of the loop.
  void openAddDialog(AddPayload payload);
  void openBatchDialog(BatchPayload payload);
  // The open dialogs and pop-ups by id; nullptr when there is none (any more).
  const AddDialog* addDialog(int64_t id) const;
  // The newest open window of a kind; nullptr when there is none. For the debug server.
  std::shared_ptr<win::Window> newestWindow(PageKind kind) const;
  const BatchDialog* batchDialog(int64_t id) const;
  const Popup* popup(int64_t id) const;
  // Extracts the links of `text` and posts a batch dialog for the first 5000; false (and no
  // dialog) when there are none. Any thread.
  bool openLinks(const std::string& text);
  // Adds a download without a dialog and starts it: probes the link first (up to 30 s), then
  // tells the main window with a toast. Runs on the calling task.
  void quickAdd(AddPayload payload);
  // Probes the payload's link with those options; it fails with "aborted" after `limit` or when
  // the program quits.
  engine::Result<engine::ProbeInfo> probe(const AddPayload& payload, engine::Duration limit);
  // The clipboard's text when it is one web link (trimmed), else "". Any thread but the UI thread.
  std::string clipboardURL();
  // Puts text on the clipboard without the clipboard monitor taking it for a copied link. Any
  // thread but the UI thread.
  void copyText(const std::string& text);
  // The clipboard monitor: checks the clipboard once a second until the program quits and opens
  // a dialog for a copied download link or list of links. Runs on the calling task.
  void watchClipboard();
  // Whether text is one download link, or a list of web links with at least one (the user's
  // captured file types decide).
  bool isDownloadLink(const std::string& text) const;
  bool isLinkList(const std::string& text) const;
  // Debug mode's "dbg:nest" (UI thread): opens an add dialog from inside a 3 s nested loop; it
  // appears once the loop is back at the top.
  void debugNest();

  // Cancelled when the program quits (and when the application goes): long work started for pages
  // and tasks, such as probes, ends with it.
  std::stop_token stopToken() const { return stop_.get_token(); }
  // Runs `fn` on a task of its own that the application waits for before it goes.
  void spawn(std::function<void()> fn);
  // Creates the main window, shown unless `hidden` (UI thread).
  void createMain(bool hidden);
  // Shows the main window, creating it when there is none (UI thread).
  void showMain();
  std::shared_ptr<win::Window> mainWindow() const { return bridge_->main(); }

  // The tray icon with the idle tip and its menu (UI thread); `buildTray` rebuilds the menu in the
  // current language and limiter state.
  void showTray();
  void buildTray();
  // Ends an after-done countdown under way ("afterdone:countdown" null is sent in any case).
  void cancelAfterDone();
  // The engine's tick beyond the page (engine thread): the tray tip (at most every 1.5 s), the
  // launcher progress and keeping the system awake while anything downloads, posted to the UI
  // thread.
  void onTick(const engine::TickEvent& tick);

  // The pages: opening windows on them, replies and events.
  Bridge& bridge() { return *bridge_; }
  void sendMain(const std::string& event, const nlohmann::ordered_json& value) { bridge_->sendMain(event, value); }
  void broadcast(const std::string& event, const nlohmann::ordered_json& value) { bridge_->broadcast(event, value); }
  // The main window moved or changed size (UI thread): its bounds are read now and kept in the
  // settings a moment later, when the window has settled (a maximise reports its new size before
  // its new state).
  void noteMainBounds();
  // Puts the bounds noted last into the settings now (any thread; asks the display nothing).
  void keepBounds();
  // Paints every window in the theme's colours (UI thread).
  void applyTheme();
  // The desktop's light/dark preference changed (UI thread).
  void systemThemeChanged();
  // Starts this program again and ends this process (the shell's OnRestart, UI thread); nothing
  // when this copy was itself restarted less than ten minutes ago, or is quitting.
  void restartApp();

  // A completion ("done") or failure ("failed") pop-up for a download: posted from any thread.
  void showPopup(const std::string& kind, const engine::View& v);
  // Destroys the pop-up with `id`, if it is open (UI thread).
  void closePopup(int64_t id);
  // Places the open pop-ups in the corner of the primary work area, newest lowest (UI thread).
  void layoutPopups();
  // Keeps one hidden pop-up with its page loaded, so the next completion shows at once; made
  // while something downloads and pop-ups are on (UI thread).
  void prepareSparePopup();
  // The id the next pop-up shows under when a spare is ready for it; 0 when none is (UI thread).
  int64_t readySparePopup() const;
  // Something downloads: the spare pop-up stays for `SpareKept` more; then, when nothing has
  // downloaded meanwhile, its window and web view are let go (UI thread).
  void keepSparePopup();
  // Whether a spare pop-up exists, ready or not (UI thread).
  bool hasSparePopup() const { return sparePopup_ != nullptr; }
  // What a pop-up's page shows: the download, whether it finished or failed, and the settings.
  nlohmann::ordered_json popupContents(const Popup& p) const;
  // The next id for a dialog or pop-up (UI thread); ids count up from 1.
  int64_t nextID() { return ++seq_; }

  // Refreshing an expired link from the browser (browser_refresh_flow.cpp). Any thread.
  //
  // Starts an hour's wait for the next capture of the failed download `id`'s file; false when its
  // failure is not one a new link mends.
  bool waitForBrowser(const std::string& id);
  void stopWaitingForBrowser(const std::string& id);
  // {"waiting": [{id, until}], "sameSize": [ids]}: the waits, and the CHANGED downloads whose link
  // serves their size still.
  nlohmann::ordered_json browserRefreshState() const;
  // Whether the download is waiting, or may wait, for the browser (what a pop-up offers).
  const BrowserRefresh& Refresh() const { return refresh_; }

  // The extension server's side: browsers whose extension was heard from in the last 5 minutes
  // (sorted), and the port the server listens on (0 when it does not).
  std::vector<std::string> extBrowsers() const;
  int serverPort() const;

  // The remote control and web interface (remote-control.json): how it stands, and switching it
  // on or off now and for the next start. Any thread but the UI thread.
  RemoteState remoteState();
  RemoteState switchRemote(bool on);

  engine::Manager& Manager() { return *manager_; }
  SettingsStore& Settings() { return settings_; }
  HandlerMap& Handlers() { return handlers_; }
  // What the pages' channels work on (channels/context.h).
  DesktopCore& Core() { return core_; }
  DesktopPages& Pages() { return pages_; }
  const std::string& Version() const { return version_; }
  const std::string& DataDir() const { return dataDir_; }
  const std::string& ExtensionDir() const { return extensionDir_; }
  const GeckoPlaces& Gecko() const { return gecko_; }
  bool Debug() const { return debug_; }

 private:
  engine::Events events();
  void makeRemoteControl(const std::string& dataDir);
  void startRemote();
  SettingsHooks settingsHooks();
  ExtServerCallbacks extCallbacks();
  nlohmann::ordered_json extConfig() const;
  void onBrowserSeen(const std::string& browser);
  // A download the extension handed over: a waiting download's new link, or one to add.
  void onCaptured(AddPayload p);
  // On a task: true when `p` became the new link of a download that waited for it.
  bool refreshFromCapture(const AddPayload& p);
  // A failure: its pop-up, after a CHANGED download's link was checked for the same size.
  void onFailed(const engine::View& v);
  // `id` failed no more or is gone: what it waited for goes.
  void forgetBrowserRefresh(const std::string& id);
  void sendRefreshState(const std::string& id);
  void stopRefreshTimer(const std::string& id);
  // Sends an event to the main window's page; dropped, before it is even turned into JSON, while
  // there is no main window.
  template <class T>
  void toMain(const std::string& event, const T& value) {
    if (bridge_->hasMain()) bridge_->sendMain(event, nlohmann::ordered_json(value));
  }
  // A download's whole view to the main page; its next progress row is whole too (TickFeed).
  void toMainView(const std::string& event, const engine::View& v);
  void openPopup(const std::string& kind, const engine::View& v);
  win::Options popupOptions() const;
  // The address query of a dialog or pop-up page: its id, and the language and theme it is drawn
  // in from its first frame (its contents bring the settings later).
  std::vector<std::pair<std::string, std::string>> dialogQuery(int64_t id) const;
  // The spare pop-up when its page is ready to be handed a download (and no longer the spare);
  // nullptr otherwise.
  std::shared_ptr<win::Window> takeSparePopup();
  void startAfterDone(engine::AfterDoneAction action);
  // Marks the program as quitting on behalf of this thread; false when a quit or a restart
  // already began.
  bool beginQuit();
  // The main window's bounds as they are to be kept (UI thread); none while it is minimised or gone.
  std::optional<Bounds> mainBoundsNow() const;
  std::string language() const;
  // The clipboard monitor's decision on newly copied text (UI thread).
  void onCopied(const std::string& text);

  const std::string version_;
  const std::string dataDir_;
  const std::string extensionDir_;
  const GeckoPlaces gecko_;
  const bool debug_;
  const bool restarted_;
  const std::string program_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  mutable std::mutex mu_;  // the application lock, a leaf: guards the fields below up to quitSaved_
  bool quitting_ = false;  // a quit or a restart began
  std::thread::id quitThread_;  // the thread that began it
  bool quitSaved_ = false;      // that quit has written both files
  std::condition_variable quitSavedCv_;
  std::optional<Bounds> unsavedBounds_;  // noted from the main window, not yet in the settings
  bool mainRebuilt_ = false;  // UI thread only: the main page was built once more after a failure
  // UI thread only: the open dialogs and pop-ups (oldest first) and the last id handed out.
  std::map<int64_t, AddDialog> adds_;
  std::map<int64_t, BatchDialog> batches_;
  std::vector<Popup> popups_;
  std::shared_ptr<win::Window> sparePopup_;  // hidden, its page loaded or loading
  int64_t spareID_ = 0;
  std::string spareTheme_;  // the theme the spare pop-up's page was made in
  const std::chrono::milliseconds spareKept_;
  engine::TimerPtr spareT_;  // lets the spare go; fires on the timer thread
  int64_t seq_ = 0;
  // The clipboard monitor: its task owns clipSeq_ and clipLast_; clipIgnore_ (text this program
  // copied itself) is touched on the UI thread only.
  uint64_t clipSeq_ = 0;
  std::string clipLast_;
  std::string clipIgnore_;
  std::stop_source stop_;  // see stopToken
  engine::WaitGroup tasks_;  // the tasks of `spawn` and quitSoon's
  std::chrono::steady_clock::time_point mainHidden_{};  // UI thread only: last hidden to the tray
  engine::TimerPtr boundsT_;   // UI thread: delays keeping the main window's bounds; fires on the timer thread
  std::chrono::steady_clock::time_point lastTray_{};  // UI thread only: the tray tip's last change
  bool awake_ = false;                                // UI thread only: KeepAwake is on
  std::unique_ptr<AfterDoneCountdown> afterDone_;
  HandlerMap handlers_;  // filled by registerHandlers before the first window, then only read
  DesktopCore core_{*this};
  DesktopPages pages_{*this};
  BrowsersSeen extSeen_;
  NativeHostRegistry nativeHosts_;  // before the server, which tells it of the browsers it hears
  BrowserRefresh refresh_;          // its own lock, a leaf
  // Guards refreshTimers_ and refreshClosed_; held by a wait's timer while it tells the main page,
  // so it comes before the bridge's locks and is never taken under them.
  std::mutex refreshMu_;
  std::map<std::string, engine::TimerPtr> refreshTimers_;  // each wait's end, by download
  bool refreshClosed_ = false;  // the application is going: timers do nothing
  TickFeed ticks_;  // the main page's "dl:tick" rows
  std::unique_ptr<ExtServer> server_;  // before the settings: their tasks restart it
  // The remote control and web interface; made before the manager, started when switched on.
  std::unique_ptr<rpc::RemoteControl> remote_;
  std::mutex remoteMu_;  // leaf; guards remoteWanted_ and remoteError_
  bool remoteWanted_ = false;
  std::string remoteError_;  // why it could not start, for the settings page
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
