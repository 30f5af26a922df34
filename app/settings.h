// The user's settings: the record, its defaults, the rules that repair it, its JSON form and the
// merging of a partial settings object sent by a page.
//
// The JSON form lists the keys in a fixed order (`settingsToJSON`); `trayHintShown` and
// `extensionCardSeen` are left out while false, `maxPerHost` while 0. A page's patch is read strictly
// (`settingsFromJSON`): a value of the wrong type fails the whole read and leaves the target
// untouched. A settings file is repaired instead
// (`parseSettingsFile`): a value of the wrong type ("16", 16.5 or 1e30 where a whole number
// belongs) leaves that one field at its default, the others are read, and the caller hears which
// keys were repaired. In both, a JSON null leaves a plain value as it was, makes `windowBounds`
// none, and empties or resets a list or map (`sanitize` then puts in the defaults). Values out of
// range are repaired by `sanitize`, never refused.
//
// In memory and towards the pages the proxy password is plain text; only the file form
// (`settingsFileText`, `parseSettingsFile`) stores it protected (see secret.h).
//
// Threads: everything here works on values the caller owns; nothing is shared.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "engine/downloader.h"
#include "engine/error.h"
#include "engine/proxy.h"
#include "engine/scheduler.h"

namespace app {

using ProxySettings = engine::ProxySettings;
using Scheduler = engine::Scheduler;

struct BrowserSettings {
  bool Enabled = true;
  std::vector<std::string> CaptureExts;  // lower case, no dot
  int Port = 58321;
  bool LinkButton = true;
  bool VideoPanel = true;
  // Also take downloads larger than CaptureLargeMB megabytes (MiB), whatever their type.
  bool CaptureLarge = false;
  int CaptureLargeMB = 100;  // 1 .. 1048576
};

// The download list's columns as the user set them: the ones hidden from the header's menu and
// the widths dragged (CSS pixels), by column key ("size", "progress", "speed", "eta", "added").
struct ListColumns {
  std::vector<std::string> Hidden;
  std::map<std::string, int> Widths;
  friend bool operator==(const ListColumns&, const ListColumns&) = default;
};

// The main window's last place: x, y in physical pixels; width, height in 96-DPI units.
struct Bounds {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  bool Maximized = false;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct Settings {
  std::string Language;
  std::string Theme;
  std::string DownloadDir;
  bool CategoryFolders = true;
  std::map<std::string, std::string> Folders;  // category name → absolute path
  std::string StickyDir;
  std::vector<std::string> RecentDirs;
  int MaxConcurrent = 0;
  int MaxPerHost = 0;  // downloads at once from one server; 0 = no limit (left out of the file then)
  int Connections = 0;
  bool SpeedLimitEnabled = false;
  int SpeedLimit = 0;  // KiB per second
  int Retries = 0;
  int TimeoutSec = 0;
  engine::OnDuplicate DuplicateAction = engine::OnDuplicate::Rename;
  std::string UserAgent;
  ProxySettings Proxy;
  bool ClipboardMonitor = true;
  bool ShowAddDialog = true;
  bool CloseToTray = true;
  bool StartWithWindows = true;
  bool ShowCompletePopup = true;
  bool PlaySound = true;
  bool ResumeOnStartup = false;
  std::string Density = "comfortable";  // the list's rows: "comfortable" (two lines) or "compact"
  ListColumns Columns;
  BrowserSettings Browser;
  engine::Scheduler Scheduler;
  std::optional<Bounds> WindowBounds;
  bool TrayHintShown = false;
  bool ExtensionCardSeen = false;  // the browser extension's first-run card was shown and closed

  // Repairs every field to its allowed range or set; never fails.
  void sanitize();
};

// The 65 file types the browser extension captures by default, in order.
const std::vector<std::string>& DefaultCaptureExts();

// The user's Downloads folder: XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (else
// ~/.config/user-dirs.dirs), else ~/Downloads.
std::string DownloadsFolder();

Settings defaultSettings();

// The fixed subfolder of `downloadDir` for a category ("Video", …); "" for "other" and unknown names.
std::string_view categorySubfolder(std::string_view category);

// The folder for a download of `category`: its own folder, else the category subfolder when
// category folders are on, else downloadDir.
std::string folderForCategory(const Settings& s, std::string_view category);

// The JSON form, keys in file order, password in plain text.
nlohmann::ordered_json settingsToJSON(const Settings& s);
// `over` with `j` read over it: keys that are absent keep the values of `over`. An error when `j`
// is not an object or a value has the wrong type.
base::Result<Settings> settingsFromJSON(const nlohmann::json& j, const Settings& over);
// `over` with `j` read over it, leaving each field whose value has the wrong type as it was and
// naming it in `wrong` ("connections", "proxy.port"); an error only when `j` is not an object.
base::Result<Settings> settingsFromJSONRepairing(const nlohmann::json& j, const Settings& over, std::vector<std::string>* wrong);

// What the pages receive: the JSON form plus `resolvedFolders` (each category → its folder).
nlohmann::ordered_json publicSettings(const Settings& s);

// Merges a page's partial settings into `current`: proxy, browser and scheduler one level deep,
// every other key (folders too) replaced whole, resolvedFolders ignored. A patch that is not an
// object or whose result does not read as settings gives `current` unchanged; otherwise the
// result is sanitised.
Settings mergePatch(const nlohmann::json& patch, const Settings& current);

// The engine's read-only view.
engine::Settings engineSettings(const Settings& s);

// The file form: indented one space per level, the proxy password protected with the key at
// `keyPath`. Fails only when the password cannot be protected.
engine::Result<std::string> settingsFileText(const Settings& s, const std::string& keyPath);
// The largest settings file that is read: far above any real one (a few KiB), so that a device
// or a wrong file given as settings is refused before it fills memory.
inline constexpr size_t MaxSettingsFileBytes = 1 << 20;

// Reads the file form over `target`, repairing values of the wrong type (their keys go to `wrong`);
// false (target untouched) when the text is not a JSON object. A protected password is decrypted
// (one that cannot be is logged, without its value, and read as empty); a plain one is taken as
// it is.
bool parseSettingsFile(const std::string& text, const std::string& keyPath, Settings& target,
                       std::vector<std::string>* wrong = nullptr);

// What reading a settings file (or its .bak) found.
struct SettingsLoad {
  std::string Taken;                 // the file the settings came from; "" when neither could be read
  std::vector<std::string> Wrong;    // its keys whose value had the wrong type (now their defaults)
  std::vector<std::pair<std::string, std::string>> Refused;  // each file that was no settings, and why
};

// Reads `path` (or its .bak) over the defaults and repairs the result into `out`; the defaults
// when neither could be read. Writes nothing.
SettingsLoad loadSettingsFile(const std::string& path, Settings& out, const std::string& keyPath);

// The error-log line for what a load repaired or refused ("" when it found nothing wrong); `kept`
// names the damaged copies made of the files, in the order of `Refused`, then the one taken.
std::string settingsLoadNotice(const SettingsLoad& load, const std::vector<std::string>& kept = {});

}  // namespace app
