// Registering the native-messaging host (app/browser_host) with the browsers, so that the browser
// extension can start the program when it is not running.
//
// A browser finds a host by a manifest named after it ("app.fenwix.downloader.json") in a folder
// of its own. Each Chromium-family browser looks in its user-data folder, which is its folder in
// the user's configuration folder unless it was started with another one; Firefox looks in
// ~/.mozilla, whatever its profile:
//
//   Chromium        $XDG_CONFIG_HOME/chromium/NativeMessagingHosts
//   Google Chrome   $XDG_CONFIG_HOME/google-chrome/NativeMessagingHosts
//   Brave           $XDG_CONFIG_HOME/BraveSoftware/Brave-Browser/NativeMessagingHosts
//   Microsoft Edge  $XDG_CONFIG_HOME/microsoft-edge/NativeMessagingHosts
//   Vivaldi         $XDG_CONFIG_HOME/vivaldi/NativeMessagingHosts
//   Firefox         ~/.mozilla/native-messaging-hosts
//
// A browser counts as used here when its own folder (the user-data folder, ~/.mozilla) exists:
// at start-up the program writes the manifest for every used browser and creates no folder for a
// browser the user never ran. A browser whose extension calls the program is used by definition:
// it gets its manifest then, folders created as needed. The manifest names the host by its full
// path and lets in our extension only: the Chromium id that the manifest key fixes, or the Firefox
// add-on id. A manifest that already holds the same bytes is not written again.
//
// Nothing here stops the program: write errors are logged as "native host: <error>".
// Threads: `NativeHostRegistry` may be called from any thread; its lock is a leaf held while a
// manifest is written (a few small files).
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/paths.h"
#include "base/error.h"

namespace app {

inline constexpr const char* NativeHostName = "app.fenwix.downloader";
// The host program's file name, beside the desktop program.
inline constexpr const char* NativeHostProgram = "fenwix-browser-host";

struct NativeHostBrowser {
  std::string Name;            // as the extension names its browser: "Chromium", "Chrome", "Firefox", ...
  std::string Home;            // the browser's own folder, whose existence says it is used
  std::string ManifestFolder;  // where its host manifests go
  bool Gecko = false;          // Firefox's manifest form
};

// The browsers above, for the user of `env` ($HOME, $XDG_CONFIG_HOME).
std::vector<NativeHostBrowser> nativeHostBrowsers(const EnvLookup& env);

// What the manifests name.
struct NativeHostIdentity {
  std::string HostPath;    // the host program's full path
  std::string ChromiumID;  // our extension's id in Chromium-family browsers
  std::string GeckoID;     // our add-on's id in Firefox
};
// This program's: the host beside `programPath`, the id from the carried manifest's key and the
// add-on id the Firefox package is built with.
NativeHostIdentity ownNativeHostIdentity(const std::string& programPath);

// The manifest text for one browser family.
std::string nativeHostManifest(const NativeHostIdentity& id, bool gecko);

// Writes the manifest into `browser`'s folder, creating it; unchanged bytes are left alone.
base::Error registerNativeHost(const NativeHostIdentity& id, const NativeHostBrowser& browser);

class NativeHostRegistry {
 public:
  NativeHostRegistry(NativeHostIdentity id, std::vector<NativeHostBrowser> browsers);
  // Registers with every used browser. Nothing when the host program is missing (logged once).
  void RegisterUsed();
  // Registers with the browser the extension named, once per run; unknown names do nothing.
  void RegisterSeen(const std::string& browserName);

 private:
  bool hostPresent();
  void registerLocked(const NativeHostBrowser& browser);

  const NativeHostIdentity id_;
  const std::vector<NativeHostBrowser> browsers_;
  std::mutex mu_;                   // a leaf; guards the fields below
  std::set<std::string> done_;      // browsers registered this run
  bool missingLogged_ = false;
};

}  // namespace app
