// The live settings of the running program: loaded once from settings.json in the data folder,
// changed by pages (`UpdateSettings`), by confirmed downloads (`RecordRecentDir`) and by the main
// window (`Change`), and written back through a delayed `jsonFile`.
//
// What a change sets in motion reaches the engine directly (speed limit, proxy cache and idle
// connections, the queue's Pump) and the rest of the program through `SettingsHooks`; an empty
// hook does nothing.
//
// Threads: every operation may be called from any thread. `mu_` (part of the application lock)
// guards the record and is never held while calling the engine, a hook or the file writer, and
// the proxy layer's settings source takes it, so nothing here calls the proxy layer while holding
// it. `managerMu_` guards the manager pointer and is held while calling the manager, so
// `SetManager(nullptr)` waits for calls under way. Lock order: `managerMu_` → the manager's locks;
// `mu_` is a leaf.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/json_file.h"
#include "app/secret.h"
#include "app/settings.h"
#include "engine/context.h"
#include "engine/manager.h"

namespace app {

// What a settings change asks of the rest of the program. Each slot may be empty.
struct SettingsHooks {
  std::function<void()> BuildTray;   // language or the limiter switch changed; posts to the UI thread
  std::function<void()> ApplyTheme;  // theme changed; posts to the UI thread
  std::function<void(bool on, const std::string& command)> SetAutostart;
  std::function<void(int port)> RestartExtensionServer;  // called on a task of its own
  std::function<void(const std::string& event, const nlohmann::ordered_json& value)> Broadcast;
  std::function<bool()> SystemPrefersLight;
};

class SettingsStore {
 public:
  // Builds the defaults, reads `<dataDir>/settings.json` (or its .bak) over them and repairs the
  // result (loadSettingsFile). A file that could not be read is moved aside, one read with values
  // of the wrong type is copied aside (keepDamagedCopy), and either is logged; nothing else is
  // written.
  SettingsStore(const std::string& dataDir, SettingsHooks hooks = {},
                std::string secretKeyPath = DefaultSecretKeyPath());
  // Waits for the tasks this store started; a pending delayed write is dropped.
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The manager that speed-limit and concurrency changes reach; nullptr detaches it and waits
  // for calls under way.
  void SetManager(engine::Manager* manager);

  // Copies taken under the lock.
  Settings S() const;
  engine::Settings Engine() const;
  ProxySettings Proxy() const;
  Scheduler Schedule() const;
  // The effective theme: "system" becomes "light" or "dark" after the desktop's preference.
  std::string Theme() const;
  // The engine's FolderFor answer: stickyDir when set, else the category's folder.
  std::string FolderFor(const std::string& category) const;
  nlohmann::ordered_json PublicSettings() const;

  // Applies a page's patch and answers the new public settings, also broadcast as
  // "settings:changed". A patch that does not fit leaves the settings unchanged; the save and
  // the broadcast happen all the same.
  nlohmann::ordered_json UpdateSettings(const nlohmann::json& patch);
  // Puts `dir` at the front of the recent folders (at most 8, no repeats).
  void RecordRecentDir(const std::string& dir);
  // Changes the record in place (window bounds, the tray hint, start-up) and saves after `delay`.
  void Change(const std::function<void(Settings&)>& fn, engine::Duration delay);

  // Sets the engine's global limit from speedLimitEnabled and speedLimit.
  void ApplySpeedLimit();
  // Registers or removes the autostart entry after startWithWindows (not when FENWIX_HOME is set).
  void ApplyAutostart();

  jsonFile& File() { return file_; }
  // The text settings.json holds now (the proxy password protected with the key below).
  engine::Result<std::string> FileText() const { return fileText(); }
  const std::string& KeyPath() const { return keyPath_; }

 private:
  engine::Result<std::string> fileText() const;
  void withManager(const std::function<void(engine::Manager&)>& fn);
  void spawn(std::function<void()> fn);

  const SettingsHooks hooks_;
  const std::string keyPath_;
  mutable std::mutex mu_;  // leaf lock: guards s_
  Settings s_;
  std::mutex managerMu_;  // lock order: before the manager's locks; guards manager_
  engine::Manager* manager_ = nullptr;
  engine::WaitGroup tasks_;
  jsonFile file_;  // last: its writes read s_, so it goes first at destruction
};

}  // namespace app
