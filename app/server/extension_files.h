// The browser extension on disk. The program carries the extension twice: as a tree of files,
// which Chromium-family browsers load unpacked from the extension folder, and as the Firefox
// package "Fenwix.xpi" (built from the same files with the Firefox manifest), which is written
// to "Firefox/Fenwix.xpi" in that folder and opened in a Firefox-family browser to install it.
//
// The folder is brought up to date at start-up: when the program's extension is newer than the
// one in the folder (by the "version" of manifest.json; an installed extension is never
// downgraded), every file of the tree is written over the folder. Files the program does not
// carry stay. The package is written only when the bytes on disk differ.
//
// Nothing here stops the program: copy errors are logged, package write errors ignored.
// Threads: any; two writers of the same folder at once are not expected (start-up and the
// page channels write the same bytes).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"


namespace app {

// The extension as the program carries it.
struct ExtensionFiles {
  std::vector<std::pair<std::string, std::string_view>> Tree;  // path in the folder ("icons/icon16.png"), bytes
  std::optional<std::string_view> FirefoxPackage;              // none when this build has no package
};

// The extension built into this program.
ExtensionFiles embeddedExtension();

struct Version {
  long Major = 0, Minor = 0, Patch = 0;
};
// "1.3.5" (and "1.3.5-beta", "1.3.5.7"): cut at the first "-", split at ".", the first three
// parts as decimal numbers. None with fewer than three parts or a part that is not a number.
std::optional<Version> parseVersion(std::string_view text);

// The "version" of a manifest.json text; "" when it is not JSON or has none.
std::string manifestVersion(std::string_view manifestText);

// True when the installed extension must be replaced by the embedded one: never for an
// embedded version that is empty or unreadable; always for an installed one that is unreadable
// (a missing manifest too); otherwise when installed < embedded.
bool extensionIsOlder(const std::string& installed, const std::string& embedded);

// Replaces `path` whole with `bytes` (0644): written beside it, then renamed over it, so that a
// browser reading the folder never sees half a file.
base::Error replaceFile(const std::string& path, std::string_view bytes);

// Writes every file of the tree under `dir` (folders 0755, files 0644, each replaced whole).
// Stops at the first error and returns it.
base::Error copyEmbeddedDir(const ExtensionFiles& files, const std::string& dir);

// Brings `dir` up to date (see above) and returns it; a copy error is logged as
// "extension copy: <error>".
std::string extensionDir(const ExtensionFiles& files, const std::string& dir);

// The package's path on disk, `dir`/Firefox/Fenwix.xpi, written when missing or different; ""
// when there is no package.
std::string writeFirefoxXPI(const ExtensionFiles& files, const std::string& dir);

}  // namespace app
