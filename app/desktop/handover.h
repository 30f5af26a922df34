// Copies of the program from other folders: a starting copy hands its request to a newer one that
// runs, closes older ones, and moves the settings and download list of the copy it replaces into
// its own data folder. The record of the copy that ran last, and the version the build stamps
// into the executable, let it find that data even when the old copy no longer runs.
//
// Hand-over is off when FENWIX_HOME is set without FENWIX_HANDOVER_ROOT; FENWIX_HANDOVER_ROOT
// confines it to copies whose executables lie below that folder (and uses a record of its own).
//
// Paths are compared as the file system does, letter case included.
//
// Threads: everything here runs on the main thread at start-up, before the UI loop.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "win/process.h"

namespace app {

struct appVersion {
  int Major = 0, Minor = 0, Patch = 0;
  auto operator<=>(const appVersion&) const = default;
  std::string Text() const;
};

// "2.0.40" or "2.0.40-beta": the first three dot-separated decimal parts; false otherwise.
bool parseVersion(const std::string& text, appVersion* out);
// The version stamped into an executable; false when there is none.
bool fileVersion(const std::string& exe, appVersion* out);

// settings.json or downloads.json exists in `dir`.
bool hasData(const std::string& dir);
// The data folder a copy at `exe` uses: "Fenwix Data" beside it when that holds data; otherwise,
// only when that folder does not exist at all, the configuration folder's "Fenwix" when that holds
// data; otherwise "".
std::string dataDirOf(const std::string& exe);

struct HandoverRoot {
  std::string Root;  // "." matches every path
  bool Enabled = false;
};
HandoverRoot handoverRoot();
bool underRoot(const std::string& root, const std::string& path);

// The later modification time (Unix ms) of the folder's settings.json and downloads.json; 0 when
// neither exists.
int64_t lastUsed(const std::string& dir);

struct PreviousData {
  std::string Dir;  // "" when none was found
  bool VersionKnown = false;
  appVersion Version;
};
// Data of an earlier copy that no longer runs: the recorded last copy, the autostart entry's
// program, then the most recently used data folder of a sibling folder of the folder of
// `program` (this copy's executable).
PreviousData previousData(const std::string& root, const appVersion& current, const std::string& program);

// A running copy from another folder.
struct otherCopy {
  std::string key;  // its instance key
  win::ProcessHandle proc;
  std::string exe;
  appVersion ver;
  bool verOK = false;
};

// Asks a copy to quit; one that does not end in 20 s (or predates the quit message) is stopped,
// then ended.
void closeCopy(otherCopy& copy);

// Copies the five data files from `from` to `to` (error.log only when `to` has none), then deletes
// them in `from`; on a failure nothing in `from` changes and what was copied is removed. "" or the
// error.
std::string moveData(const std::string& from, const std::string& to);
// Copies one file and flushes it to disk; "" or the error.
std::string copyFile(const std::string& from, const std::string& to);

struct TakeOver {
  std::string MovedFrom;  // the folder whose data was moved here, or ""
  bool VersionKnown = false;
  appVersion Version;     // that data's version
  bool ClosedOlder = false;
  bool NewerTookIt = false;  // a newer copy got the request: this one exits
};
// Runs the start-up take-over for this copy (instance key, hand-over text, own data folder, own
// program path, own version).
TakeOver takeOver(const std::string& instanceKey, const std::string& text, const std::string& dataDir,
                  const std::string& program, const appVersion& current);

// Records this copy as the one that ran last (when hand-over is on).
void rememberThisCopy(const std::string& program, const std::string& version);

// The version of the running program: the one stamped into its executable, else `fallback`.
appVersion runningVersion(const std::string& fallback);

}  // namespace app
