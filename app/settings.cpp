/*
 * Turns the application's settings into JSON and back, for the settings file and for patches from
 * a page. Reading takes two steps: the reader checks only types and lays the values found over a
 * starting copy, then `sanitize` brings each value into its allowed range. A patch is strict, so
 * one wrong type discards it whole, while a file is repaired field by field. The file differs from
 * the plain JSON in its proxy password, which is sealed with a key on writing and opened on
 * reading. The rest derives folders, the engine's settings and a notice about what went wrong in
 * loading.
 */
#include "app/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <utility>

#include "app/json_file.h"
#include "app/secret.h"
#include "base/log.h"
#include "base/text.h"
#include "engine/categories.h"

namespace app {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

std::string homeDir() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "/";
}

bool absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

int clampInt(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// "HH:MM", 00:00 to 23:59.
bool validClock(const std::string& t) {
  auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(t[i])) != 0; };
  // The length test has to come first, since `digit` indexes the text without a check of its own.
  if (t.size() != 5 || t[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return false;
  // Compares characters: "23:59" passes, "24:00" fails because '4' follows '2', and "12:60" fails
  // on the '6'.
  return (t[0] <= '1' || (t[0] == '2' && t[1] <= '3')) && t[3] <= '5';
}

// Upper case is refused, so `cleanExts` lowers the text first.
bool validExt(const std::string& e) {
  if (e.empty() || e.size() > 12) return false;
  return std::all_of(e.begin(), e.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Keeps the order and the first of equal entries: " .ZIP", "zip", "tar.gz" gives just "zip". One
// leading dot is taken off; a dot left inside makes the entry invalid and it is dropped.
std::vector<std::string> cleanExts(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& raw : in) {
    std::string e = base::ToLower(base::TrimSpace(raw));
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    if (validExt(e) && seen.insert(e).second) out.push_back(e);
  }
  return out;
}

std::vector<int> allDays() { return {0, 1, 2, 3, 4, 5, 6}; }

// Reads typed values out of a JSON object. A value of the wrong type is `bad`: the field keeps the
// value it had, and the key (with the keys of the objects around it, "proxy.port") is noted in
// `wrong`. A strict read (a page's patch) then throws the half-read copy away; a read that
// repairs (a settings file) keeps it, each noted field at its default.
struct reader {
  std::vector<std::string> wrong;
  std::string within;  // "proxy." while reading inside "proxy"

  void bad(const char* key) { wrong.push_back(within + key); }

  // An absent key and a null look the same to the caller: the field keeps its value and nothing is
  // noted as wrong. Lists and maps do their own lookup because null means something else to them.
  const json* find(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void text(const json& o, const char* key, std::string& f) {
    if (const json* v = find(o, key)) {
      if (v->is_string()) f = v->get<std::string>();
      else bad(key);
    }
  }
  // A text naming one of an enum's values; `fromText` turns any text into a value.
  template <class E>
  void choice(const json& o, const char* key, E& f, E (*fromText)(std::string_view)) {
    if (const json* v = find(o, key)) {
      if (v->is_string()) f = fromText(v->get<std::string>());
      else bad(key);
    }
  }
  void flag(const json& o, const char* key, bool& f) {
    if (const json* v = find(o, key)) {
      if (v->is_boolean()) f = v->get<bool>();
      else bad(key);
    }
  }
  // A whole number, clamped to int; false (f untouched) for anything else, 16.5 and 1e30 too.
  static bool integerOf(const json& v, int& f) {
    // Unsigned is tested first because the library counts unsigned numbers as integers too, and
    // one above the int64 range would come out negative. 5000000000 becomes 2147483647.
    if (v.is_number_unsigned()) {
      f = static_cast<int>(std::min<uint64_t>(v.get<uint64_t>(), std::numeric_limits<int>::max()));
    } else if (v.is_number_integer()) {
      int64_t n = v.get<int64_t>();
      f = static_cast<int>(std::clamp<int64_t>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    } else {
      return false;
    }
    return true;
  }
  void integer(const json& o, const char* key, int& f) {
    if (const json* v = find(o, key); v && !integerOf(*v, f)) bad(key);
  }
  // A list of `T` read by `one`; a null list reads as `ifNull`, a list with one bad element is bad
  // as a whole.
  template <class T, class One>
  void list(const json& o, const char* key, std::vector<T>& f, const std::vector<T>& ifNull, One one) {
    // Absent leaves the list as it was, while null sets it to `ifNull`, so `find`, which merges
    // the two cases, will not do.
    auto it = o.find(key);
    if (it == o.end()) return;
    if (it->is_null()) {
      f = ifNull;
      return;
    }
    if (!it->is_array()) return bad(key);
    std::vector<T> out;
    for (const json& v : *it) {
      // Each element is added empty and filled in place. On a bad one the half-built list is
      // dropped and `f` is untouched.
      if (!one(v, out.emplace_back())) return bad(key);
    }
    f = std::move(out);
  }
  void texts(const json& o, const char* key, std::vector<std::string>& f, const std::vector<std::string>& ifNull) {
    list(o, key, f, ifNull, [](const json& v, std::string& out) {
      if (v.is_string()) out = v.get<std::string>();
      return v.is_string();
    });
  }
  void integers(const json& o, const char* key, std::vector<int>& f, const std::vector<int>& ifNull) {
    list(o, key, f, ifNull, [](const json& v, int& out) { return integerOf(v, out); });
  }
  // A map of whole numbers; null empties it, one bad value makes the whole map bad.
  void intMap(const json& o, const char* key, std::map<std::string, int>& f) {
    auto it = o.find(key);
    if (it == o.end()) return;
    if (it->is_null()) {
      f.clear();
      return;
    }
    if (!it->is_object()) return bad(key);
    // Built aside and moved in at the end, so one bad value leaves the old map whole. On success
    // the map is replaced, not merged: names missing from the JSON are gone.
    std::map<std::string, int> out;
    for (auto& [k, v] : it->items()) {
      int n = 0;
      if (!integerOf(v, n)) return bad(key);
      out[k] = n;
    }
    f = std::move(out);
  }
  // Follows the rules of `intMap`, with strings for numbers.
  void textMap(const json& o, const char* key, std::map<std::string, std::string>& f) {
    auto it = o.find(key);
    if (it == o.end()) return;
    if (it->is_null()) {
      f.clear();
      return;
    }
    if (!it->is_object()) return bad(key);
    std::map<std::string, std::string> out;
    for (auto& [k, v] : it->items()) {
      if (!v.is_string()) return bad(key);
      out[k] = v.get<std::string>();
    }
    f = std::move(out);
  }
  // Calls `fn` with the sub-object; null leaves the field as it is.
  template <class Fn>
  void object(const json& o, const char* key, Fn fn) {
    if (const json* v = find(o, key)) {
      if (!v->is_object()) return bad(key);
      // Saved and put back, so objects may nest and the keys read afterwards are noted without
      // this prefix.
      const std::string outer = within;
      within += std::string(key) + ".";
      fn(*v);
      within = outer;
    }
  }
};

void readProxy(reader& r, const json& o, ProxySettings& p) {
  r.choice(o, "mode", p.Mode, engine::ProxyModeFromText);
  r.choice(o, "type", p.Type, engine::ProxyTypeFromText);
  r.text(o, "host", p.Host);
  r.integer(o, "port", p.Port);
  r.text(o, "username", p.Username);
  r.text(o, "password", p.Password);
}

void readBrowser(reader& r, const json& o, BrowserSettings& b) {
  r.flag(o, "enabled", b.Enabled);
  // A null list here means the full default list, whereas null for the hidden columns or the
  // recent folders means none.
  r.texts(o, "captureExts", b.CaptureExts, DefaultCaptureExts());
  r.integer(o, "port", b.Port);
  r.flag(o, "linkButton", b.LinkButton);
  r.flag(o, "videoPanel", b.VideoPanel);
  r.flag(o, "captureLarge", b.CaptureLarge);
  r.integer(o, "captureLargeMB", b.CaptureLargeMB);
}

void readColumns(reader& r, const json& o, ListColumns& c) {
  r.texts(o, "hidden", c.Hidden, {});
  r.intMap(o, "widths", c.Widths);
}

// The list's columns that may be hidden or sized (the name is always shown and takes the rest).
const std::set<std::string>& listColumnKeys() {
  static const std::set<std::string> keys = {"size", "progress", "speed", "eta", "added"};
  return keys;
}

void sanitizeColumns(ListColumns& c) {
  std::set<std::string> seen;
  // `insert` reports false for a name already met, so the first of repeated names stays. `seen` is
  // captured by reference because the algorithm may copy its predicate.
  std::erase_if(c.Hidden, [&](const std::string& k) { return !listColumnKeys().contains(k) || !seen.insert(k).second; });
  std::erase_if(c.Widths, [](const auto& kv) { return !listColumnKeys().contains(kv.first); });
  // A width of 20 becomes 40 and 900 becomes 600.
  for (auto& [k, w] : c.Widths) w = clampInt(w, 40, 600);
}

void readScheduler(reader& r, const json& o, Scheduler& s) {
  r.flag(o, "enabled", s.Enabled);
  r.text(o, "startTime", s.StartTime);
  r.flag(o, "stopEnabled", s.StopEnabled);
  r.text(o, "stopTime", s.StopTime);
  r.integers(o, "days", s.Days, allDays());
  r.choice(o, "afterDone", s.AfterDone, engine::AfterDoneFromText);
}

void readBounds(reader& r, const json& j, std::optional<Bounds>& out) {
  auto it = j.find("windowBounds");
  if (it == j.end()) return;
  // Null takes the stored bounds away, unlike in `object`, where null changes nothing.
  if (it->is_null()) {
    out.reset();
    return;
  }
  // Checked before `out` is assigned, or a value that is no object would still create bounds where
  // there were none.
  if (!it->is_object()) return r.bad("windowBounds");
  // Starts from the present bounds, so an object that gives only "x" leaves the other fields
  // alone.
  Bounds b = out.value_or(Bounds{});
  r.object(j, "windowBounds", [&](const json& o) {
    r.integer(o, "x", b.X);
    r.integer(o, "y", b.Y);
    r.integer(o, "width", b.Width);
    r.integer(o, "height", b.Height);
    r.flag(o, "maximized", b.Maximized);
  });
  out = b;
}

// Reads every key of `j` over `s`; what had the wrong type is in the reader's `wrong`.
void readSettings(reader& r, const json& j, Settings& s) {
  // The keys must match those `settingsToJSON` writes. `mergePatch` passes the current settings
  // through both, so a key known to only one of them would fall back to its default with every
  // patch. Unknown keys are ignored.
  r.text(j, "language", s.Language);
  r.text(j, "theme", s.Theme);
  r.text(j, "downloadDir", s.DownloadDir);
  r.flag(j, "categoryFolders", s.CategoryFolders);
  r.textMap(j, "folders", s.Folders);
  r.text(j, "stickyDir", s.StickyDir);
  r.texts(j, "recentDirs", s.RecentDirs, {});
  r.integer(j, "maxConcurrent", s.MaxConcurrent);
  r.integer(j, "maxPerHost", s.MaxPerHost);
  r.integer(j, "connections", s.Connections);
  r.flag(j, "speedLimitEnabled", s.SpeedLimitEnabled);
  r.integer(j, "speedLimit", s.SpeedLimit);
  r.integer(j, "retries", s.Retries);
  r.integer(j, "timeoutSec", s.TimeoutSec);
  r.choice(j, "duplicateAction", s.DuplicateAction, engine::OnDuplicateFromText);
  r.text(j, "userAgent", s.UserAgent);
  r.object(j, "proxy", [&](const json& o) { readProxy(r, o, s.Proxy); });
  r.flag(j, "clipboardMonitor", s.ClipboardMonitor);
  r.flag(j, "showAddDialog", s.ShowAddDialog);
  r.flag(j, "closeToTray", s.CloseToTray);
  r.flag(j, "startWithWindows", s.StartWithWindows);
  r.flag(j, "showCompletePopup", s.ShowCompletePopup);
  r.flag(j, "playSound", s.PlaySound);
  r.flag(j, "resumeOnStartup", s.ResumeOnStartup);
  r.text(j, "density", s.Density);
  r.object(j, "columns", [&](const json& o) { readColumns(r, o, s.Columns); });
  r.object(j, "browser", [&](const json& o) { readBrowser(r, o, s.Browser); });
  r.object(j, "scheduler", [&](const json& o) { readScheduler(r, o, s.Scheduler); });
  readBounds(r, j, s.WindowBounds);
  r.flag(j, "trayHintShown", s.TrayHintShown);
  r.flag(j, "extensionCardSeen", s.ExtensionCardSeen);
}

}  // namespace

const std::vector<std::string>& DefaultCaptureExts() {
  // The entries already have the form `cleanExts` produces, lower case without a dot or repeats,
  // so `sanitize` leaves the default list as it is.
  static const std::vector<std::string> exts = {
      "3gp", "7z",  "aac",  "ace", "aif",  "aiff", "apk",  "arj",  "asf", "avi",  "bin", "bz2", "cab",
      "deb", "dmg", "epub", "exe", "flac", "flv",  "gz",   "img",  "iso", "lzh",  "m4a", "m4v", "mka",
      "mkv", "mov", "mp3",  "mp4", "mpa",  "mpe",  "mpeg", "mpg",  "msi", "msix", "msu", "ogg", "ogv",
      "opus", "pdf", "pkg", "ppt", "pptx", "ra",   "rar",  "rm",   "rmvb", "rpm", "sit", "sitx", "tar",
      "tgz", "tif", "tiff", "ts",  "wav",  "webm", "wma",  "wmv",  "xapk", "xz",  "z",   "zip", "zst"};
  return exts;
}

std::string DownloadsFolder() {
  std::string home = homeDir();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // `XDG_CONFIG_HOME` counts only when it is an absolute path; otherwise ".config" under the home
  // folder is used.
  std::string dirs = (config && *config == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  std::ifstream in(dirs);
  std::string line;
  // If the file could not be opened the loop does not run and the fallback below applies. A line
  // with an unusable value does not end the search; a later one may still give the folder.
  while (std::getline(in, line)) {
    line = std::string(base::TrimSpace(line));
    const std::string key = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    // Quotes come off only as a pair.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // The five characters of "$HOME" are replaced: with the home folder /home/user, "$HOME/Files"
    // becomes "/home/user/Files".
    if (value.starts_with("$HOME")) value = home + value.substr(5);
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    // A value equal to the home folder means the user switched the folder off.
    if (absolute(value) && value != home) return value;
  }
  return home + "/Downloads";
}

// Fields not set here keep what `Settings` itself gives them. Several of these values appear again
// in `sanitize` as fallbacks (3 downloads, 8 connections, 30 seconds, the two clock times), so a
// changed default belongs in both places.
Settings defaultSettings() {
  Settings s;
  s.Language = "fa";
  s.Theme = "dark";
  s.DownloadDir = DownloadsFolder();
  s.MaxConcurrent = 3;
  s.Connections = 8;
  s.SpeedLimit = 1024;
  s.Retries = 10;
  s.TimeoutSec = 30;
  s.DuplicateAction = engine::OnDuplicate::Rename;
  s.Proxy.Mode = engine::ProxyMode::System;
  s.Proxy.Type = engine::ProxyType::HTTP;
  s.Browser.CaptureExts = DefaultCaptureExts();
  s.Scheduler.StartTime = "02:00";
  s.Scheduler.StopTime = "07:00";
  s.Scheduler.Days = allDays();
  s.Scheduler.AfterDone = engine::AfterDoneAction::None;
  return s;
}

// Refuses nothing: each value that does not fit is replaced, clamped or dropped. It must follow
// every read from outside, because the reader lets any number or text of the right type through.
void Settings::sanitize() {
  if (Language != "en") Language = "fa";
  if (Theme != "light" && Theme != "system") Theme = "dark";
  if (!absolute(DownloadDir)) DownloadDir = DownloadsFolder();
  if (!StickyDir.empty() && !absolute(StickyDir)) StickyDir.clear();
  // Zero stands for "not set" and takes the default, while other values are clamped: 0 gives 3, -5
  // gives 1 and 50 gives 20. The connections, the timeout and the browser port work the same way.
  MaxConcurrent = MaxConcurrent == 0 ? 3 : clampInt(MaxConcurrent, 1, 20);
  // Zero is a value of its own here, so it is kept.
  MaxPerHost = clampInt(MaxPerHost, 0, 16);
  Connections = Connections == 0 ? 8 : clampInt(Connections, 1, 32);
  // A limit that is too low goes to 1024, not to the nearest allowed value: 5 becomes 1024, while
  // 8 stays 8.
  if (SpeedLimit < 8) SpeedLimit = 1024;
  if (SpeedLimit > 10485760) SpeedLimit = 10485760;
  Retries = clampInt(Retries, 0, 100);
  TimeoutSec = TimeoutSec == 0 ? 30 : clampInt(TimeoutSec, 5, 300);
  Browser.Port = Browser.Port == 0 ? 58321 : clampInt(Browser.Port, 1024, 65535);
  Browser.CaptureExts = cleanExts(Browser.CaptureExts);
  Browser.CaptureLargeMB = clampInt(Browser.CaptureLargeMB, 1, 1048576);
  Proxy.Port = clampInt(Proxy.Port, 0, 65535);
  // The first eight entries stay.
  if (RecentDirs.size() > 8) RecentDirs.resize(8);
  // A folder for an unknown category, or one that is not absolute, is removed, and
  // `folderForCategory` then falls back to its next rule.
  std::erase_if(Folders, [](const auto& kv) { return !engine::ValidCategory(kv.first) || !absolute(kv.second); });
  if (Density != "compact") Density = "comfortable";
  sanitizeColumns(Columns);
  // Each time is checked by itself; a stop earlier than the start is kept.
  if (!validClock(Scheduler.StartTime)) Scheduler.StartTime = "02:00";
  if (!validClock(Scheduler.StopTime)) Scheduler.StopTime = "07:00";
}

std::string_view categorySubfolder(std::string_view category) {
  static const std::map<std::string_view, std::string_view> names = {
      {"video", "Video"},         {"music", "Music"},       {"compressed", "Compressed"},
      {"documents", "Documents"}, {"programs", "Programs"}, {"images", "Images"}};
  auto it = names.find(category);
  // Empty for an unknown category, which `folderForCategory` takes as "no subfolder".
  return it == names.end() ? std::string_view() : it->second;
}

// The first rule that fits wins: the category's own folder, even with `CategoryFolders` off, then
// the subfolder of the download folder, then the download folder itself. With "/data/dl" as
// download folder, "video" gives "/data/dl/Video".
std::string folderForCategory(const Settings& s, std::string_view category) {
  auto own = s.Folders.find(std::string(category));
  if (own != s.Folders.end() && !own->second.empty()) return own->second;
  std::string_view sub = categorySubfolder(category);
  if (s.CategoryFolders && !sub.empty()) {
    std::string dir = s.DownloadDir;
    // Keeps a folder already ending in "/" from getting a second one.
    if (!dir.ends_with('/')) dir += '/';
    return dir + std::string(sub);
  }
  return s.DownloadDir;
}

// The proxy password goes in as it stands; `settingsFileText` puts the sealed form in its place
// for the file.
ordered_json settingsToJSON(const Settings& s) {
  ordered_json j;
  j["language"] = s.Language;
  j["theme"] = s.Theme;
  j["downloadDir"] = s.DownloadDir;
  j["categoryFolders"] = s.CategoryFolders;
  // Created first so that an empty map is written as {} and not as null.
  j["folders"] = ordered_json::object();
  for (const auto& [k, v] : s.Folders) j["folders"][k] = v;
  j["stickyDir"] = s.StickyDir;
  j["recentDirs"] = s.RecentDirs;
  j["maxConcurrent"] = s.MaxConcurrent;
  // Left out at zero; a reader then keeps the value of the settings it reads over.
  if (s.MaxPerHost > 0) j["maxPerHost"] = s.MaxPerHost;
  j["connections"] = s.Connections;
  j["speedLimitEnabled"] = s.SpeedLimitEnabled;
  j["speedLimit"] = s.SpeedLimit;
  j["retries"] = s.Retries;
  j["timeoutSec"] = s.TimeoutSec;
  j["duplicateAction"] = engine::OnDuplicateText(s.DuplicateAction);
  j["userAgent"] = s.UserAgent;
  j["proxy"] = {{"mode", engine::ProxyModeText(s.Proxy.Mode)},
                {"type", engine::ProxyTypeText(s.Proxy.Type)},
                {"host", s.Proxy.Host},
                {"port", s.Proxy.Port},
                {"username", s.Proxy.Username},
                {"password", s.Proxy.Password}};
  j["clipboardMonitor"] = s.ClipboardMonitor;
  j["showAddDialog"] = s.ShowAddDialog;
  j["closeToTray"] = s.CloseToTray;
  j["startWithWindows"] = s.StartWithWindows;
  j["showCompletePopup"] = s.ShowCompletePopup;
  j["playSound"] = s.PlaySound;
  j["resumeOnStartup"] = s.ResumeOnStartup;
  j["density"] = s.Density;
  j["columns"] = {{"hidden", s.Columns.Hidden}, {"widths", ordered_json::object()}};
  for (const auto& [k, w] : s.Columns.Widths) j["columns"]["widths"][k] = w;
  j["browser"] = {{"enabled", s.Browser.Enabled}, {"captureExts", s.Browser.CaptureExts},
                  {"port", s.Browser.Port},       {"linkButton", s.Browser.LinkButton},
                  {"videoPanel", s.Browser.VideoPanel},   {"captureLarge", s.Browser.CaptureLarge},
                  {"captureLargeMB", s.Browser.CaptureLargeMB}};
  j["scheduler"] = {{"enabled", s.Scheduler.Enabled},         {"startTime", s.Scheduler.StartTime},
                    {"stopEnabled", s.Scheduler.StopEnabled}, {"stopTime", s.Scheduler.StopTime},
                    {"days", s.Scheduler.Days},               {"afterDone", engine::AfterDoneText(s.Scheduler.AfterDone)}};
  if (s.WindowBounds) {
    const Bounds& b = *s.WindowBounds;
    j["windowBounds"] = {{"x", b.X}, {"y", b.Y}, {"width", b.Width}, {"height", b.Height}, {"maximized", b.Maximized}};
  } else {
    // Written as null rather than left out, so that reading it back removes bounds the starting
    // settings may hold.
    j["windowBounds"] = nullptr;
  }
  // These two flags are written only when true; an absent one keeps the value of the settings read
  // over.
  if (s.TrayHintShown) j["trayHintShown"] = true;
  if (s.ExtensionCardSeen) j["extensionCardSeen"] = true;
  return j;
}

base::Result<Settings> settingsFromJSON(const json& j, const Settings& over) {
  if (!j.is_object()) return base::NewError("not a JSON object");
  // Works on a copy, so `over` is never half changed. The error names only the first key of the
  // wrong type.
  Settings s = over;
  reader r;
  readSettings(r, j, s);
  if (!r.wrong.empty()) return base::NewError("a value of the wrong type: " + r.wrong.front());
  return s;
}

base::Result<Settings> settingsFromJSONRepairing(const json& j, const Settings& over, std::vector<std::string>* wrong) {
  if (!j.is_object()) return base::NewError("not a JSON object");
  Settings s = over;
  reader r;
  readSettings(r, j, s);
  // Replaces what the list held, also when nothing was wrong; the pointer may be null. Wrong types
  // are not an error here, only text that is no object is.
  if (wrong) *wrong = std::move(r.wrong);
  return s;
}

ordered_json publicSettings(const Settings& s) {
  ordered_json j = settingsToJSON(s);
  // Worked out from the other settings and never stored: `mergePatch` skips the key when a page
  // sends it back.
  ordered_json resolved = ordered_json::object();
  for (std::string_view c : engine::Categories) resolved[std::string(c)] = folderForCategory(s, c);
  j["resolvedFolders"] = std::move(resolved);
  return j;
}

Settings mergePatch(const json& patch, const Settings& current) {
  if (!patch.is_object()) return current;
  // Goes through text to turn the ordered JSON into the plain type that the reader takes.
  json merged = json::parse(settingsToJSON(current).dump());
  for (auto& [key, value] : patch.items()) {
    if (key == "resolvedFolders") continue;
    // These three are merged key by key, so {"proxy":{"port":8080}} keeps the host. Everything
    // else is replaced whole: a "columns" object with only "hidden" loses the stored widths.
    if (key == "proxy" || key == "browser" || key == "scheduler") {
      // Anything but an object, null included, leaves the group as it was.
      if (!value.is_object()) continue;
      json& sub = merged[key];
      for (auto& [k, v] : value.items()) sub[k] = v;
      continue;
    }
    merged[key] = value;
  }
  // `merged` already holds the current values, so the defaults underneath show only where the
  // patch says null: {"theme":null} brings back "dark".
  Settings fresh = defaultSettings();
  fresh.Folders.clear();
  base::Result<Settings> read = settingsFromJSON(merged, fresh);
  // One wrong type drops the whole patch, and the caller gets the current settings back with no
  // sign of it.
  if (!read.Ok()) return current;
  read.Value.sanitize();
  return read.Value;
}

// A plain copy without checks, so the settings should have been through `sanitize`. The speed
// limit and the proxy are not carried over here.
engine::Settings engineSettings(const Settings& s) {
  engine::Settings e;
  e.Connections = s.Connections;
  e.MaxConcurrent = s.MaxConcurrent;
  e.MaxPerHost = s.MaxPerHost;
  e.Retries = s.Retries;
  e.TimeoutSec = s.TimeoutSec;
  e.UserAgent = s.UserAgent;
  e.DuplicateAction = s.DuplicateAction;
  e.ResumeOnStartup = s.ResumeOnStartup;
  return e;
}

engine::Result<std::string> settingsFileText(const Settings& s, const std::string& keyPath) {
  ordered_json j = settingsToJSON(s);
  if (!s.Proxy.Password.empty()) {
    auto sealed = ProtectSecret(keyPath, s.Proxy.Password);
    // Fails rather than writing the password unsealed.
    if (!sealed.Ok()) return engine::Wrap("protect the proxy password", sealed.Err);
    j["proxy"]["password"] = sealed.Value;
  }
  // Bytes that are not valid UTF-8 are replaced by U+FFFD; the library's default would throw here.
  return j.dump(1, ' ', false, json::error_handler_t::replace);
}

bool parseSettingsFile(const std::string& text, const std::string& keyPath, Settings& target, std::vector<std::string>* wrong) {
  json j = json::parse(text, nullptr, false);
  // Returns before `target` or `wrong` is touched. This covers both broken JSON and valid JSON
  // that is not an object.
  if (j.is_discarded() || !j.is_object()) return false;
  // Keys missing from the file keep the values `target` came with.
  Settings s = settingsFromJSONRepairing(j, target, wrong).Value;  // `j` is an object
  // A password without the mark of a sealed one is taken as plain text.
  if (IsProtected(s.Proxy.Password)) {
    auto plain = UnprotectSecret(keyPath, s.Proxy.Password);
    if (!plain.Ok()) base::logf("settings: proxy password unreadable: %s", plain.Err.Text().c_str());
    // A password that cannot be opened becomes empty, so the sealed text is never used as the
    // password, and the rest of the file still loads.
    s.Proxy.Password = plain.Ok() ? plain.Value : std::string();
  }
  target = std::move(s);
  return true;
}

SettingsLoad loadSettingsFile(const std::string& path, Settings& out, const std::string& keyPath) {
  SettingsLoad load;
  // A refused text leaves `s` at the defaults, so a later attempt starts from them, and with no
  // usable file they are the result.
  Settings s = defaultSettings();
  load.Taken = loadJSON(
      path,
      [&](const std::string& text) { return parseSettingsFile(text, keyPath, s, &load.Wrong); },
      [&](const std::string& file, const std::string& reason) {
        load.Refused.emplace_back(file, reason.empty() ? "not a JSON object" : reason);
      },
      MaxSettingsFileBytes);
  // Comes after the load because repaired reading fixes types, not ranges.
  s.sanitize();
  out = std::move(s);
  return load;
}

std::string settingsLoadNotice(const SettingsLoad& load, const std::vector<std::string>& kept) {
  std::vector<std::string> parts;
  size_t copy = 0;
  // `kept` runs parallel to the messages: first one name for each refused file, in order, then one
  // for the file that was taken. With one refusal and one wrong key, kept[0] belongs to the
  // refused file and kept[1] to the taken one. A missing or empty name just leaves the remark out.
  auto keptAs = [&] { return copy < kept.size() && !kept[copy].empty() ? "; kept it as " + kept[copy] : std::string(); };
  for (const auto& [file, why] : load.Refused) {
    parts.push_back(file + " could not be read (" + why + ")" + keptAs());
    // Moves on only after `keptAs` has read the entry, since the lambda sees `copy` by reference.
    ++copy;
  }
  if (!load.Wrong.empty()) {
    std::string keys;
    for (const std::string& key : load.Wrong) keys += (keys.empty() ? "" : ", ") + key;
    parts.push_back(load.Taken + ": a value of the wrong type for " + keys + " took the default" + keptAs());
  }
  std::string notice;
  // The prefix appears once, before the first part; with nothing to report the notice stays empty.
  for (const std::string& part : parts) notice += (notice.empty() ? "settings: " : "; ") + part;
  return notice;
}

}  // namespace app
