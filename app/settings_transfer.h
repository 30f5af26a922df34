// Settings files in and out of the program, from the settings page: an export is the settings file
// as settings.json holds it; an import takes such a file, from this computer or another.
//
// An import takes every setting the file names except this computer's own (the main window's place
// and the hints already shown), and keeps the current proxy password when the file's cannot be read
// here (it is protected with a key of the computer that wrote it). A text that is no settings file —
// not JSON, not an object, a value of the wrong type — is refused with the reason and its line, and
// nothing changes.
//
// Threads: pure functions on values the caller owns (the import reads the key file).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace app {

struct SettingsImport {
  nlohmann::json Patch;  // for SettingsStore::UpdateSettings; null when refused
  int Line = 0;          // where the problem is (1-based); 0 when it concerns the whole file
  std::string Kind;      // "tooLarge", "notJSON", "notObject", "wrongType"; "" when the file was read
  std::string Name;      // the key of a value of the wrong type ("proxy.port")
  std::string Error;     // the problem in English; "" when the file was read
};

// Reads an exported settings file. `keyPath` is the key that unprotects the proxy password.
SettingsImport readSettingsImport(const std::string& text, const std::string& keyPath);

}  // namespace app
