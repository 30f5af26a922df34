/*
 * Feeds settings files, patches and passwords to the settings code and checks what it makes of
 * them. Most tests write text into a temporary folder, let a SettingsStore or loadSettingsFile
 * repair it, and compare the result as JSON at a given pointer. Further tests cover the sealing of
 * the proxy password, the folder lookups, and the writer that saves later or at once and keeps a
 * backup. Log lines go to a single sink shared by the process, so a LogCapture has to exist before
 * the code it listens to runs.
 */
#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/json_file.h"
#include "app/secret.h"
#include "app/settings_store.h"
#include "base/error.h"
#include "base/log.h"
#include "tests/support/download_harness.h"

namespace app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace fs = std::filesystem;

// Replaces the whole file. The stream closes on return, so the code under test reads complete
// content.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Collects log lines for the life of the test.
class LogCapture {
 public:
  // The sink keeps a pointer to this object, which is why the destructor must take it out before
  // lines_ is gone. The lock covers lines logged from other threads.
  LogCapture() {
    base::SetLogSink([this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    });
  }
  ~LogCapture() { base::SetLogSink(nullptr); }
  std::string All() {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// One test's settings folder and secret key. dir must stay declared before key, whose initial
// value is built from it. The key's own folder is not created here, so a test can tell whether the
// code made it.
struct Folder {
  std::string dir = testsrv::TempDir("settings");
  std::string key = dir + "/key/secret.key";
  ~Folder() {
    // With an error code remove_all reports a failure instead of throwing, which would end the
    // program if it left a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Writes settings.json and returns what a new store makes of it. The store is a temporary, but
  // the settings are returned by value and outlive it. A backup that should play a part must be
  // written before this call.
  Settings load(const std::string& fileText) {
    writeText(dir + "/settings.json", fileText);
    return SettingsStore(dir, {}, key).S();
  }
};

// Each row gives a file, a pointer into the loaded settings and the value expected there. The
// values pass through the store, so this covers reading, repair and the way back to JSON together.
TEST(SettingsFile, LoadsRepairedValues) {
  struct Case {
    std::string file;
    std::string pointer;
    json want;
  };
  // Zero and negative numbers part ways: maxConcurrent 0 takes the default 3, -4 is raised to 1
  // and 50 is cut to 20, while 0 is a real value for retries and stays. An empty captureExts list
  // is kept as the user's choice, but null brings the default list back.
  std::vector<Case> cases = {
      {R"({"maxConcurrent": 0})", "/maxConcurrent", 3},
      {R"({"maxConcurrent": 50})", "/maxConcurrent", 20},
      {R"({"maxConcurrent": -4})", "/maxConcurrent", 1},
      {R"({"maxPerHost": 2})", "/maxPerHost", 2},
      {R"({"maxPerHost": 99})", "/maxPerHost", 16},
      {R"({"retries": 0})", "/retries", 0},
      {R"({"retries": 500})", "/retries", 100},
      {R"({"timeoutSec": 2})", "/timeoutSec", 5},
      {R"({"speedLimit": 3})", "/speedLimit", 1024},
      {R"({"speedLimit": 99999999999})", "/speedLimit", 10485760},
      {R"({"connections": 0})", "/connections", 8},
      {R"({"language": "de", "theme": "blue"})", "/theme", "dark"},
      {R"({"language": "de"})", "/language", "fa"},
      {R"({"downloadDir": "relative/dir"})", "/downloadDir", DownloadsFolder()},
      {R"({"stickyDir": "rel"})", "/stickyDir", ""},
      {R"({"duplicateAction": "skip"})", "/duplicateAction", "rename"},
      {R"({"duplicateAction": "overwrite"})", "/duplicateAction", "overwrite"},
      {R"({"browser": {"captureExts": [" .MP4", "mp4", "a.b", ""]}})", "/browser/captureExts", {"mp4"}},
      {R"({"browser": {"captureExts": []}})", "/browser/captureExts", json::array()},
      {R"({"browser": {"captureExts": null}})", "/browser/captureExts", DefaultCaptureExts()},
      {R"({"browser": {"port": 0}})", "/browser/port", 58321},
      {R"({"browser": {"port": 80}})", "/browser/port", 1024},
      {R"({})", "/browser/captureLarge", false},
      {R"({})", "/browser/captureLargeMB", 100},
      {R"({"browser": {"captureLarge": true, "captureLargeMB": 0}})", "/browser/captureLargeMB", 1},
      {R"({"browser": {"captureLargeMB": 5000000}})", "/browser/captureLargeMB", 1048576},
      {R"({"browser": {"captureLarge": true, "captureLargeMB": 250}})", "/browser", {{"enabled", true}, {"captureExts", DefaultCaptureExts()},
       {"port", 58321}, {"linkButton", true}, {"videoPanel", true}, {"captureLarge", true}, {"captureLargeMB", 250}}},
      {R"({"proxy": {"port": 70000, "mode": "pac", "type": "socks4"}})", "/proxy",
       {{"mode", "system"}, {"type", "http"}, {"host", ""}, {"port", 65535}, {"username", ""}, {"password", ""}}},
      {R"({"proxy": {"mode": "manual", "type": "socks5", "host": "p.lan", "port": 1080}})", "/proxy",
       {{"mode", "manual"}, {"type", "socks5"}, {"host", "p.lan"}, {"port", 1080}, {"username", ""}, {"password", ""}}},
      {R"({"proxy": {"mode": "none"}})", "/proxy/mode", "none"},
      {R"({"folders": {"video": "/v", "movies": "/m", "music": "rel"}})", "/folders", {{"video", "/v"}}},
      {R"({"folders": null, "recentDirs": null})", "/recentDirs", json::array()},
      {R"({"recentDirs": ["/1","/2","/3","/4","/5","/6","/7","/8","/9"]})", "/recentDirs",
       {"/1", "/2", "/3", "/4", "/5", "/6", "/7", "/8"}},
      {R"({"scheduler": {"startTime": "24:00", "stopTime": "7:00"}})", "/scheduler/startTime", "02:00"},
      {R"({"scheduler": {"stopTime": "7:00"}})", "/scheduler/stopTime", "07:00"},
      {R"({"scheduler": {"startTime": "23:59", "days": null, "afterDone": "reboot"}})", "/scheduler",
       {{"enabled", false}, {"startTime", "23:59"}, {"stopEnabled", false}, {"stopTime", "07:00"},
        {"days", {0, 1, 2, 3, 4, 5, 6}}, {"afterDone", "none"}}},
      {R"({"scheduler": {"days": [9, -1]}})", "/scheduler/days", {9, -1}},
      {R"({"scheduler": {"afterDone": "shutdown"}})", "/scheduler/afterDone", "shutdown"},
      {R"({"windowBounds": {"x": -8, "y": 4, "width": 900, "height": 600, "maximized": true}})",
       "/windowBounds/x", -8},
      {R"({"density": "compact"})", "/density", "compact"},
      {R"({"density": "tiny"})", "/density", "comfortable"},
      // Unknown columns, the name (always shown) and repeats are dropped; widths are kept in reach.
      {R"({"columns": {"hidden": ["eta", "name", "eta", "colour"], "widths": {"size": 5, "speed": 130, "name": 300}}})",
       "/columns", {{"hidden", {"eta"}}, {"widths", {{"size", 40}, {"speed", 130}}}}},
      {R"({"columns": {"widths": {"added": 9000}}})", "/columns/widths/added", 600},
      {R"({"columns": null})", "/columns", {{"hidden", json::array()}, {"widths", json::object()}}},
      {R"({"extensionCardSeen": true})", "/extensionCardSeen", true},
      // A value of the wrong type takes that field's default; the rest of the file stands.
      {R"({"connections": 4, "retries": "5"})", "/connections", 4},
      {R"({"connections": 4, "retries": 2.5})", "/retries", 10},
      // A plain null leaves the default.
      {R"({"language": null, "playSound": null})", "/playSound", true},
  };
  Folder f;
  for (const Case& c : cases) {
    // Going through text turns the ordered JSON into the plain kind, so the order of keys plays no
    // part in the comparison.
    json got = json::parse(settingsToJSON(f.load(c.file)).dump());
    EXPECT_EQ(got.at(json::json_pointer(c.pointer)), c.want) << c.file;
  }
}

// One value of the wrong type used to throw the whole file away, silently: the language, the
// folder and the sound came back as defaults and the file rotated out of .bak after two saves.
TEST(SettingsFile, AValueOfTheWrongTypeTakesThatFieldsDefaultAndTheRestStands) {
  // These three differ from the defaults, so a load that threw the file away would show. The text
  // ends in a comma because each row's value is added right after it.
  const std::string rest = R"("language": "en", "downloadDir": "/data/dl", "playSound": false, )";
  struct Case {
    std::string value;    // the key and its value, as written in the file
    std::string pointer;  // where the repaired field is
    json want;            // its default
    // A wrong member is named by its path, "proxy.port", and costs just that member. When the
    // whole group has the wrong type, as in "proxy": "manual", the group's own name is logged and
    // all of it takes defaults.
    std::string key;      // how the log names it
  } cases[] = {
      {R"("connections": "16")", "/connections", 8, "connections"},
      {R"("connections": 16.5)", "/connections", 8, "connections"},
      {R"("connections": 1e30)", "/connections", 8, "connections"},
      {R"("connections": true)", "/connections", 8, "connections"},
      {R"("theme": 1)", "/theme", "dark", "theme"},
      {R"("clipboardMonitor": "no")", "/clipboardMonitor", true, "clipboardMonitor"},
      {R"("recentDirs": ["/a", 2])", "/recentDirs", json::array(), "recentDirs"},
      {R"("folders": {"video": 5})", "/folders", json::object(), "folders"},
      {R"("proxy": {"port": "3128", "host": "p.lan"})", "/proxy/port", 0, "proxy.port"},
      {R"("proxy": "manual")", "/proxy/mode", "system", "proxy"},
      {R"("browser": {"captureExts": ["zip", 7]})", "/browser/captureExts", DefaultCaptureExts(), "browser.captureExts"},
      {R"("scheduler": {"days": ["mon"]})", "/scheduler/days", {0, 1, 2, 3, 4, 5, 6}, "scheduler.days"},
      {R"("windowBounds": {"x": "10", "width": 900})", "/windowBounds/x", 0, "windowBounds.x"},
  };
  for (const Case& c : cases) {
    // Log and folder are new for each row, so the messages and the single kept copy found below
    // belong to this row.
    LogCapture log;
    Folder f;
    const std::string text = "{" + rest + c.value + "}";
    const Settings s = f.load(text);
    const json got = json::parse(settingsToJSON(s).dump());
    EXPECT_EQ(got.at(json::json_pointer(c.pointer)), c.want) << c.value;
    EXPECT_EQ(s.Language, "en") << c.value;
    EXPECT_EQ(s.DownloadDir, "/data/dl") << c.value;
    EXPECT_FALSE(s.PlaySound) << c.value;
    if (c.key == "proxy.port") {
      EXPECT_EQ(s.Proxy.Host, "p.lan");
    }
    if (c.key == "windowBounds.x") {
      // WindowBounds may hold no value, and value_or avoids reading an empty one.
      EXPECT_EQ(s.WindowBounds.value_or(Bounds{}).Width, 900);
    }
    // The repair is logged, and the file as the user left it is kept beside the one the next
    // save replaces.
    EXPECT_NE(log.All().find("a value of the wrong type for " + c.key + " took the default"), std::string::npos) << log.All();
    std::vector<std::string> copies;
    // The rest of the copy's name is not known here, so it is found by its prefix.
    for (const auto& e : fs::directory_iterator(f.dir)) {
      if (e.path().filename().string().starts_with("settings.json.damaged-")) copies.push_back(e.path().string());
    }
    ASSERT_EQ(copies.size(), 1u) << c.value;
    EXPECT_EQ(testsrv::ReadFile(copies[0]), text);
    EXPECT_NE(log.All().find("kept it as " + copies[0]), std::string::npos) << log.All();
    // The file stays where it is because most of it could be used; one that is no JSON object is
    // moved away instead, as the next test shows.
    EXPECT_EQ(testsrv::ReadFile(f.dir + "/settings.json"), text) << "loading writes nothing else";
  }
}

TEST(SettingsFile, AFileThatIsNoSettingsIsMovedAsideAndTheBackupUsed) {
  LogCapture log;
  Folder f;
  writeText(f.dir + "/settings.json.bak", R"({"language": "en"})");
  EXPECT_EQ(f.load("{broken").Language, "en");
  // The damaged file must be gone from its usual name, and the loop below finds it again under its
  // new name with its bytes unchanged.
  EXPECT_FALSE(fs::exists(f.dir + "/settings.json"));
  bool kept = false;
  for (const auto& e : fs::directory_iterator(f.dir)) {
    if (e.path().filename().string().starts_with("settings.json.damaged-")) kept = testsrv::ReadFile(e.path().string()) == "{broken";
  }
  EXPECT_TRUE(kept);
  EXPECT_NE(log.All().find("settings.json could not be read (not a JSON object); kept it as "), std::string::npos) << log.All();
}

TEST(SettingsFile, ALargerFileThanAnySettingsIsRefusedUnread) {
  Folder f;
  // The value alone has the length of the limit; the key, quotes and braces add 17 bytes. The JSON
  // is valid, so its size is the one reason to refuse it.
  writeText(f.dir + "/big.json", "{\"userAgent\": \"" + std::string(MaxSettingsFileBytes, 'u') + "\"}");
  Settings s;
  // /dev/zero reports a size of 0 and has no end, so looking at the file size is not enough: the
  // reading itself has to stop at the limit.
  for (const std::string& path : {f.dir + "/big.json", std::string("/dev/zero")}) {
    const SettingsLoad load = loadSettingsFile(path, s, f.key);
    EXPECT_EQ(load.Taken, "") << path;
    // The missing ".bak" beside each path is not listed as refused; one entry stands for the file
    // that was there and too large.
    ASSERT_EQ(load.Refused.size(), 1u) << path;
    EXPECT_EQ(load.Refused[0].second, "larger than 1048576 bytes") << path;
    EXPECT_EQ(s.UserAgent, "") << path;
  }
}

TEST(SettingsFile, DefaultsInFileOrder) {
  Folder f;
  // ordered_json keeps keys in the order they were added, so this list is the order in the saved
  // file. Moving a field in settingsToJSON fails the test.
  ordered_json j = settingsToJSON(f.load(""));
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  std::vector<std::string> want = {"language", "theme", "downloadDir", "categoryFolders", "folders", "stickyDir",
                                   "recentDirs", "maxConcurrent", "connections", "speedLimitEnabled", "speedLimit",
                                   "retries", "timeoutSec", "duplicateAction", "userAgent", "proxy",
                                   "clipboardMonitor", "showAddDialog", "closeToTray", "startWithWindows",
                                   "showCompletePopup", "playSound", "resumeOnStartup", "density", "columns",
                                   "browser", "scheduler", "windowBounds"};
  EXPECT_EQ(keys, want);  // trayHintShown, extensionCardSeen and maxPerHost are left out while unset
  ASSERT_EQ(DefaultCaptureExts().size(), 65u);
  EXPECT_EQ(DefaultCaptureExts().front(), "3gp");
  EXPECT_EQ(DefaultCaptureExts().back(), "zst");

  // Optional fields are written once they have a value, and the per-host limit also has to reach
  // the engine's settings.
  Settings s = defaultSettings();
  s.TrayHintShown = true;
  EXPECT_EQ(settingsToJSON(s).at("trayHintShown"), true);
  s.MaxPerHost = 3;
  EXPECT_EQ(settingsToJSON(s).at("maxPerHost"), 3);
  EXPECT_EQ(engineSettings(s).MaxPerHost, 3);
}

TEST(SettingsFile, DamagedOrBlankFileFallsBackToBackup) {
  struct Case {
    const char* main;
    const char* bak;
    int want;
  };
  // The main file falls through to the backup when it is cut off, blank, or valid JSON that is no
  // object. A good main file wins over the backup, 4 against 9, and with both unusable the default
  // 3 remains.
  std::vector<Case> cases = {
      {R"({"maxConcurrent": 5)", R"({"maxConcurrent": 6})", 6},
      {"  \n\t", R"({"maxConcurrent": 7})", 7},
      {R"([1, 2])", R"({"maxConcurrent": 9})", 9},
      {R"({"maxConcurrent": 4})", R"({"maxConcurrent": 9})", 4},
      {"{broken", "", 3},
  };
  for (const Case& c : cases) {
    Folder f;
    writeText(f.dir + "/settings.json.bak", c.bak);
    EXPECT_EQ(f.load(c.main).MaxConcurrent, c.want) << c.main;
    EXPECT_FALSE(fs::exists(f.dir + "/settings.json.tmp"));  // loading writes nothing
  }
}

TEST(SettingsFile, PlainPasswordIsReadAndRewrittenProtected) {
  LogCapture log;
  Folder f;
  writeText(f.dir + "/settings.json", R"({"proxy": {"mode": "manual", "host": "p", "port": 3128,
                                           "username": "u", "password": "hunter2"}})");
  {
    SettingsStore store(f.dir, {}, f.key);
    EXPECT_EQ(store.S().Proxy.Password, "hunter2");
    EXPECT_EQ(store.PublicSettings()["proxy"]["password"], "hunter2");
    // Loading alone doesn't rewrite the file, so the plain password stays on disk until this save.
    // PublicSettings still gives it in plain text: the protection is for the file.
    store.File().SaveNow();
  }
  std::string text = testsrv::ReadFile(f.dir + "/settings.json");
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_NE(text.find(SecretPrefix), std::string::npos);
  struct stat st {};
  // Saving created the key file along with its folder. Mode 0600 lets its owner alone read it,
  // since whoever has the key can open the stored password.
  ASSERT_EQ(stat(f.key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  SettingsStore again(f.dir, {}, f.key);
  EXPECT_EQ(again.S().Proxy.Password, "hunter2");
  EXPECT_EQ(log.All().find("hunter2"), std::string::npos);

  // Under another key the stored password cannot be read: it is dropped, not used as garbage.
  SettingsStore otherKey(f.dir, {}, f.dir + "/other.key");
  EXPECT_EQ(otherKey.S().Proxy.Password, "");
  EXPECT_EQ(otherKey.S().Proxy.Host, "p");
}

TEST(SettingsFile, ReadOnlyLoadForTools) {
  Folder f;
  // Only the backup exists, and Taken names the file that was really used. The same repairs apply
  // here as in the store: 64 connections become 32.
  writeText(f.dir + "/s.json.bak", R"({"connections": 64, "userAgent": "ua/1"})");
  Settings s;
  EXPECT_EQ(loadSettingsFile(f.dir + "/s.json", s, f.key).Taken, f.dir + "/s.json.bak");
  EXPECT_EQ(s.Connections, 32);
  EXPECT_EQ(s.UserAgent, "ua/1");
  EXPECT_EQ(loadSettingsFile(f.dir + "/none.json", s, f.key).Taken, "");
  // A load that finds no file resets s to the defaults rather than leaving the values of the load
  // before, here 32.
  EXPECT_EQ(s.Connections, 8);
  EXPECT_FALSE(fs::exists(f.dir + "/key"));  // reading never creates the secret key
}

TEST(Secret, RejectsTamperingAndForeignKeys) {
  Folder f;
  // No key file exists yet, so this first call has to make one; the later calls must find the same
  // key.
  auto sealed = ProtectSecret(f.key, "pässword'\"");
  ASSERT_TRUE(sealed.Ok()) << sealed.Err.Text();
  EXPECT_TRUE(IsProtected(sealed.Value));
  EXPECT_EQ(UnprotectSecret(f.key, sealed.Value).Value, "pässword'\"");
  EXPECT_NE(ProtectSecret(f.key, "x").Value, ProtectSecret(f.key, "x").Value);  // fresh nonce each time

  std::string tampered = sealed.Value;
  // An 'A' becomes 'B' and anything else becomes 'A', so the character is certain to change. One
  // changed character must make the whole secret unreadable, not yield altered text.
  tampered[SecretPrefix.size() + 20] = tampered[SecretPrefix.size() + 20] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(UnprotectSecret(f.key, tampered).Ok());
  EXPECT_FALSE(UnprotectSecret(f.key, std::string(SecretPrefix) + "!!!").Ok());
  EXPECT_FALSE(UnprotectSecret(f.dir + "/missing.key", sealed.Value).Ok());
  // Text without the prefix is an error here, although the settings loader accepts a plain
  // password from the file.
  EXPECT_FALSE(UnprotectSecret(f.key, "plain").Ok());
}

TEST(SettingsPatch, MergesByTheRules) {
  Settings cur = defaultSettings();
  cur.Proxy.Host = "p.example";
  cur.Proxy.Port = 8080;
  cur.Folders = {{"video", "/v"}, {"images", "/i"}};
  // The starting settings as JSON, expected unchanged by the rows whose pointer is "", which
  // selects the whole document.
  json curJSON = json::parse(settingsToJSON(cur).dump());
  struct Case {
    json patch;
    std::string pointer;
    json want;
  };
  // Proxy, scheduler and browser merge member by member, but folders is replaced whole: after
  // {"music": "/m"} the video and images entries are gone. A wrong type in a plain field voids the
  // entire patch, so "7" for maxConcurrent also stops the theme, whereas a proxy that is no object
  // is skipped and the theme still changes. The derived resolvedFolders is ignored, and the usual
  // ranges apply to the result.
  std::vector<Case> cases = {
      {{{"proxy", {{"mode", "manual"}}}}, "/proxy",
       {{"mode", "manual"}, {"type", "http"}, {"host", "p.example"}, {"port", 8080}, {"username", ""}, {"password", ""}}},
      {{{"folders", {{"music", "/m"}}}}, "/folders", {{"music", "/m"}}},
      {{{"resolvedFolders", {{"video", "/elsewhere"}}}}, "", curJSON},
      {{{"maxConcurrent", "7"}, {"theme", "light"}}, "", curJSON},
      {{{"proxy", 5}, {"theme", "light"}}, "/proxy/host", "p.example"},
      {{{"proxy", 5}, {"theme", "light"}}, "/theme", "light"},
      {{{"scheduler", {{"enabled", true}}}}, "/scheduler/startTime", "02:00"},
      {{{"browser", {{"captureExts", {"ISO", ".iso"}}}}}, "/browser/captureExts", {"iso"}},
      {{{"maxConcurrent", 99}}, "/maxConcurrent", 20},
      {json::array({1, 2}), "", curJSON},
  };
  for (const Case& c : cases) {
    // mergePatch returns new settings and must leave cur alone, or the later rows would start from
    // an altered state.
    json got = json::parse(settingsToJSON(mergePatch(c.patch, cur)).dump());
    EXPECT_EQ(got.at(json::json_pointer(c.pointer)), c.want) << c.patch.dump();
  }
}

TEST(SettingsFolders, CategoryFolders) {
  Settings s = defaultSettings();
  s.DownloadDir = "/d";
  s.Folders = {{"music", "/m"}};
  // A folder set for the category comes first, then a subfolder of the download folder; "other"
  // has no subfolder.
  EXPECT_EQ(folderForCategory(s, "music"), "/m");
  EXPECT_EQ(folderForCategory(s, "video"), "/d/Video");
  EXPECT_EQ(folderForCategory(s, "other"), "/d");
  s.CategoryFolders = false;
  EXPECT_EQ(folderForCategory(s, "video"), "/d");
  // CategoryFolders is off by now, yet music still resolves to "/m": the switch affects the
  // automatic subfolders, not the folders a user chose.
  EXPECT_EQ(publicSettings(s)["resolvedFolders"]["music"], "/m");
}

TEST(SettingsFolders, DownloadsFolderFromUserDirs) {
  Folder f;
  // The old values are copied because setenv may invalidate what getenv returned. oldConfig is
  // later tested just for null, to tell an unset variable from an empty one.
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  std::string savedConfig = oldConfig ? oldConfig : "";
  setenv("HOME", "/home/tester", 1);
  setenv("XDG_CONFIG_HOME", f.dir.c_str(), 1);
  EXPECT_EQ(DownloadsFolder(), "/home/tester/Downloads");
  writeText(f.dir + "/user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Dateien/Laden\"\n");
  EXPECT_EQ(DownloadsFolder(), "/home/tester/Dateien/Laden");
  // An entry that names the home folder itself counts as no downloads folder, so the answer falls
  // back to Downloads.
  writeText(f.dir + "/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");
  EXPECT_EQ(DownloadsFolder(), "/home/tester/Downloads");
  // The environment belongs to the whole process, and other tests here call DownloadsFolder too,
  // so both variables are put back.
  setenv("HOME", oldHome.c_str(), 1);
  if (oldConfig) setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsStore, UpdateSavesBroadcastsAndRemembersFolders) {
  Folder f;
  std::vector<std::string> events;
  SettingsHooks hooks;
  hooks.Broadcast = [&](const std::string& event, const ordered_json& value) {
    events.push_back(event + " " + value["theme"].get<std::string>());
  };
  SettingsStore store(f.dir, hooks, f.key);
  ordered_json pub = store.UpdateSettings({{"theme", "light"}, {"downloadDir", "/data/dl"}});
  EXPECT_EQ(pub["resolvedFolders"]["video"], "/data/dl/Video");
  // The wrong type voids this patch and connections stays at 8, yet the change is still broadcast,
  // which is why two equal events are expected.
  ordered_json same = store.UpdateSettings({{"connections", "many"}});
  EXPECT_EQ(same["connections"], 8);
  EXPECT_EQ(events, (std::vector<std::string>{"settings:changed light", "settings:changed light"}));

  // Nine folders go into a list of eight, so /r0 drops out. Recording /r3 again moves it to the
  // front without a second entry, leaving /r3, /r8 down to /r4, /r2, /r1.
  for (int i = 0; i < 9; i++) store.RecordRecentDir("/r" + std::to_string(i));
  store.RecordRecentDir("/r3");
  std::vector<std::string> want = {"/r3", "/r8", "/r7", "/r6", "/r5", "/r4", "/r2", "/r1"};
  EXPECT_EQ(store.S().RecentDirs, want);
  // Writes what is pending at once, so the second store reads the finished file.
  store.File().SaveNow();
  SettingsStore reread(f.dir, {}, f.key);
  EXPECT_EQ(reread.S().Theme, "light");
  EXPECT_EQ(reread.S().RecentDirs, want);
}

TEST(JSONFile, SaveSoonTwiceWritesOnceAfterTheFirstDelay) {
  Folder f;
  // Atomic because the callback that builds the content runs on another thread while the test
  // sleeps.
  std::atomic<int> writes{0};
  jsonFile file(f.dir + "/data.json", [&]() -> base::Result<std::string> {
    writes++;
    return std::string("{}");
  });
  file.SaveSoon(std::chrono::milliseconds(600));
  file.SaveSoon(std::chrono::milliseconds(20));
  // 300 ms is well past the second delay of 20 ms but short of the first one of 600 ms, so a write
  // by now would mean the later call had moved the save forward.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(writes.load(), 0);
  for (int i = 0; i < 300 && writes.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop ends at the first write; this further wait gives a second one time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(writes.load(), 1);
  EXPECT_EQ(testsrv::ReadFile(f.dir + "/data.json"), "{}");
}

TEST(JSONFile, FailedWriteIsLoggedAndKeepsThePreviousFile) {
  LogCapture log;
  Folder f;
  std::string path = f.dir + "/settings.json";
  std::string content = R"({"v": 1})";
  // The callback refers to content and is asked at each save, so changing the variable is enough
  // to change what is written next.
  jsonFile file(path, [&]() -> base::Result<std::string> { return content; });
  file.SaveNow();
  content = R"({"v": 2})";
  // A folder where the temporary file must go makes the write fail (also for root, unlike a
  // read-only folder).
  fs::create_directory(path + ".tmp");
  file.SaveNow();
  // A failed save leaves the old file whole, and the log line is the sign of the failure that the
  // test looks for.
  EXPECT_EQ(testsrv::ReadFile(path), R"({"v": 1})");
  EXPECT_NE(log.All().find("save " + path + ": "), std::string::npos) << log.All();

  fs::remove(path + ".tmp");
  file.SaveNow();
  EXPECT_EQ(testsrv::ReadFile(path), R"({"v": 2})");
  // The backup holds version 1, the last content that reached the disk. The failed attempt in
  // between must not have touched it.
  EXPECT_EQ(testsrv::ReadFile(path + ".bak"), R"({"v": 1})");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  content = R"({"v": 3})";
  file.SaveNow();
  EXPECT_EQ(testsrv::ReadFile(path), R"({"v": 3})");
  EXPECT_EQ(testsrv::ReadFile(path + ".bak"), R"({"v": 2})") << "each save keeps the content before it";
  EXPECT_FALSE(fs::exists(path + ".bak.tmp"));
}

TEST(JSONFile, DownloadListRoundTripsThroughTheWriter) {
  Folder f;
  std::string path = f.dir + "/downloads.json";
  std::vector<engine::Record> list{testsrv::HTTPRecord("https://example.com/a.zip", f.dir, "a.zip", 4)};
  jsonFile file(path, [&]() -> base::Result<std::string> { return engine::MarshalRecords(list); });
  file.SaveNow();
  std::vector<engine::Record> got;
  // loadJSON hands over a file's text and takes the returned bool as the verdict on whether it is
  // usable. It returns the path it accepted, here the main file, and got is filled just when
  // parsing worked.
  EXPECT_EQ(loadJSON(path, [&](const std::string& text) {
    auto r = engine::UnmarshalRecords(text);
    if (r.Ok()) got = r.Value;
    return r.Ok();
  }), path);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Filename, "a.zip");
}

}  // namespace
}  // namespace app
