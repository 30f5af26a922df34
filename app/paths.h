// Where the program and its data live, decided once at start-up and read-only afterwards.
//
// The home folder is the program's own folder (or FENWIX_HOME); the data folder is "Fenwix Data"
// in it (or FENWIX_DATA; or the configuration folder's "Fenwix" for an installed copy). A data folder that cannot be written falls back to the user's
// configuration folder ($XDG_CONFIG_HOME/Fenwix). The browser extension is unpacked into the
// extension home. Copies sharing a data folder share an instance key, which is how a second start
// finds the copy that already runs.
//
// Threads: `initPaths` runs first, on the main thread; `paths()` may then be read anywhere.
#pragma once

#include <functional>
#include <string>

namespace app {

// A file beside the program that marks an installed (not portable) copy: its data lives in the
// configuration folder from the start.
inline constexpr const char* InstalledMarker = "installed-copy";

struct Paths {
  std::string Program;        // the running executable, symbolic links resolved
  std::string Home;           // the program's folder, or FENWIX_HOME
  std::string Data;           // settings.json, downloads.json, error.log
  std::string ExtensionHome;  // where the browser extension is unpacked
  bool HomeFromEnv = false;   // FENWIX_HOME is set: no autostart changes, no hand-over by default
};

// Reads an environment variable; "" when unset.
using EnvLookup = std::function<std::string(const char* name)>;
std::string processEnv(const char* name);

// The paths for a program at `programPath` under the environment `env`; creates the data folder
// (or its fall-back) and checks that it can be written.
Paths resolvePaths(const std::string& programPath, const EnvLookup& env);

// Sets the process-wide paths from the running executable and the environment.
void initPaths();
const Paths& paths();

// Creates `dir` with its parents and writes and deletes a small file in it: true when both worked.
bool isWritableDir(const std::string& dir);

// The folder the browser extension is unpacked into.
std::string extensionHome(const std::string& home, bool homeFromEnv, const EnvLookup& env);

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config) and data folder
// ($XDG_DATA_HOME, else ~/.local/share).
std::string configHome(const EnvLookup& env);
std::string dataHome(const EnvLookup& env);

// "Fenwix-" and 16 hex digits: the start of the SHA-1 of the data folder's path in lower case.
std::string InstanceKey(const std::string& dataDir);

}  // namespace app
