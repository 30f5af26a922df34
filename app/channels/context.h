// What the pages' channels work on. The channels are written once (app/channels/) and registered
// into a handler map over a `ChannelContext`: the program's core (`ChannelCore`: the manager, the
// settings, the program's facts) and the host of the pages that call them (`PageHost`: where
// dialogs open, what opening a file or picking a folder means). The desktop program gives its
// windows' host (app/desktop/desktop_pages.cpp); the web interface gives a browser's forms
// (app/rpc/web_forms.h) over the core of whichever program serves it, fenwixd or the desktop.
//
// Threads: every function may be called from any handler's task (never the UI thread); each host
// does its own hand-over to the thread its windows or connections live on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/bridge/handlers.h"
#include "app/payloads.h"
#include "app/settings_store.h"
#include "engine/manager.h"
#include "engine/probe.h"

namespace app {

struct ProgramFacts {
  std::string Version;
  std::string DataDir;
  std::string ExtensionDir;  // the browser extension's folder; "" when the program keeps none
  int ExtensionPort = 0;     // the browser extension's server; 0 when none listens
  std::vector<std::string> ExtensionBrowsers;  // browsers whose extension was heard from lately, sorted
  // Whether the desktop tells the program of copies made in other programs (not under Wayland
  // without the data-control protocol); none where no desktop clipboard is watched (fenwixd).
  std::optional<bool> ClipboardWatch;
  // Expired links waiting for the browser to hand over fresh ones, {"waiting": [{id, until}],
  // "sameSize": [ids]}; null where no browser extension talks to the program (fenwixd).
  nlohmann::ordered_json BrowserRefresh;
};

// The remote control and web interface as the settings page shows it.
struct RemoteState {
  bool Enabled = false;
  bool Fixed = false;  // the program always serves it (fenwixd): the page offers no switch
  int Port = 0;        // the port listened on, or to be listened on
  std::string Token;   // "" while none was made
  bool Secure = false;
  bool ListenAll = false;
  std::string Error;   // why switching on failed; "" otherwise
};
// {"enabled", "fixed", "port", "token", "secure", "listenAll", "link", "error"}: `link` is the
// address of the web interface on this computer with the token in its fragment ("" while off).
nlohmann::ordered_json remoteStateJSON(const RemoteState& s);

class ChannelCore {
 public:
  virtual ~ChannelCore() = default;
  virtual engine::Manager& Manager() = 0;
  virtual SettingsStore& Settings() = 0;
  virtual ProgramFacts Facts() = 0;
  // Probes the payload's link; fails with "aborted" after `limit` or when the program quits.
  virtual engine::Result<engine::ProbeInfo> Probe(const AddPayload& payload, engine::Duration limit) = 0;
  // Ends an after-done countdown under way.
  virtual void CancelAfterDone() = 0;
  virtual RemoteState Remote() = 0;
  // Switches the remote control and web interface on or off (kept for the next start too) and
  // answers the state it is in then.
  virtual RemoteState SwitchRemote(bool on) = 0;
  // Waiting for the browser extension to hand over a fresh link of a failed download's file
  // (browser_refresh.h): false when its failure is not one a new link mends, or when no browser
  // extension talks to the program (fenwixd: Facts().BrowserRefresh is null).
  virtual bool WaitForBrowser(const std::string&) { return false; }
  virtual void StopWaitingForBrowser(const std::string&) {}
};

// What a path picker asks for: a file to open or to save, or a folder, with its dialog's title
// and accept button, the folder it starts in, a save picker's suggested name, and its filters
// (label, patterns such as "*.txt;*.lst").
struct PathPick {
  enum class Kind : uint8_t { OpenFile, SaveFile, Folder };
  Kind What = Kind::OpenFile;
  std::string Title;
  std::string Accept;
  std::string Start;
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Filters;
};

class PageHost {
 public:
  virtual ~PageHost() = default;

  // Dialogs, by the id their page carries in its address. `from` is the page that asked for one.
  virtual void OpenAddDialog(const Caller& from, AddPayload payload) = 0;
  virtual void OpenBatchDialog(const Caller& from, BatchPayload payload) = 0;
  // What an open dialog was opened with; none once it is closed.
  virtual std::optional<AddPayload> AddDialog(int64_t id) = 0;
  virtual std::optional<BatchPayload> BatchDialog(int64_t id) = 0;
  // Closes the dialog (when it is still open).
  virtual void CloseDialog(int64_t id) = 0;
  // The main page comes forward and selects the download.
  virtual void ShowDownload(const std::string& id) = 0;

  // A download's finished file: opened with its program, or shown in its folder (desktop), or
  // downloaded into the browser. {"ok": true}, or {"error": …}: "missing" (the file is gone),
  // "noapp" (no program opens its type) or the shell's message.
  virtual Reply OpenDownload(const Caller& from, const std::string& id) = 0;
  virtual Reply OpenDownloadFolder(const Caller& from, const std::string& id) = 0;
  // Opening it with a program the user chooses.
  virtual Reply OpenDownloadWith(const Caller& from, const std::string& id) = 0;

  // A folder the user picks, starting at `start`; none when cancelled or when the host has no
  // picker (a browser completes typed folders instead: "fs:folders").
  virtual std::optional<std::string> PickFolder(const Caller& from, const std::string& start) = 0;
  // A path the user picks on the program's computer as `pick` describes; none when cancelled or
  // when the host has no picker of that computer's files (a browser).
  virtual std::optional<std::string> PickPath(const Caller& from, const PathPick& pick) = 0;
  // The text of a file of links the user picks; none when cancelled or without a picker.
  virtual std::optional<std::string> PickLinkFile(const Caller& from) = 0;
  // The clipboard: its text, its text when it is one web link (else ""), and copying text to it.
  // A browser's clipboard is the page's own: the host reads none and copies through the page.
  virtual std::string ClipboardText() = 0;
  virtual std::string ClipboardURL() = 0;
  virtual void CopyText(const Caller& from, const std::string& text) = 0;
};

struct ChannelContext {
  ChannelCore& Core;
  PageHost& Host;
};

// Fills `map` with every channel a page of either host may call (registration.cpp).
void registerChannels(const ChannelContext& ctx, HandlerMap& map);

}  // namespace app
