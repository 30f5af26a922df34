// Firefox-family browsers on this computer, and opening the Firefox package in one of them so
// that it offers to install the extension.
//
// A browser is found on PATH first and then in the usual install folders (<root>/<folder>/<exe>
// under /usr/lib, /usr/local/lib and /opt). Browsers confined by snap or flatpak cannot read the
// package from the extension folder and are not looked for.
//
// Threads: any.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

struct geckoBrowser {
  std::string ID;    // "id"
  std::string Name;  // "name"
  std::string exe;   // full path of the executable; not in the JSON form
};
void to_json(nlohmann::ordered_json& j, const geckoBrowser& b);

// Where to look.
struct GeckoPlaces {
  std::string Path;                  // like $PATH: folders separated by ":"
  std::vector<std::string> Roots;    // install roots, each holding <folder>/<exe>
};
// This computer's places: $PATH and /usr/lib, /usr/local/lib, /opt.
GeckoPlaces systemGeckoPlaces();

// The full path of an executable file `executable` on the path or in <root>/<folder>; "" when
// there is none.
std::string findExe(const std::string& executable, const std::string& folder, const GeckoPlaces& places);

// The known Firefox-family browsers that are installed, in table order.
std::vector<geckoBrowser> geckoBrowsers(const GeckoPlaces& places);

// Starts `exe` with `args` without waiting: "" once it runs, else why it could not start.
using StartProgram = std::function<std::string(const std::string& exe, const std::vector<std::string>& args)>;

// Opens the package at `xpiPath` in the browser `id`: "" when it started, "failed" when it could
// not be started (logged as "install in <name>: <error>"), "missing" when there is no package
// or no such browser.
std::string installInGecko(const std::string& id, const std::string& xpiPath, const GeckoPlaces& places,
                           const StartProgram& start);

}  // namespace app
