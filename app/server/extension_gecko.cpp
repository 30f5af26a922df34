#include "app/server/extension_gecko.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/json_file.h"
#include "base/log.h"

namespace app {

namespace {

struct KnownBrowser {
  const char* id;
  const char* name;
  const char* executable;
  const char* folder;  // under an install root
};

// The id is what installInGecko matches; a row added here is searched for without further changes.
constexpr KnownBrowser knownBrowsers[] = {
    {"firefox", "Firefox", "firefox", "firefox"},
    {"firefox-esr", "Firefox ESR", "firefox-esr", "firefox-esr"},
};

bool isExecutableFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to an executable counts. The regular-file test keeps
  // out folders, whose execute bit only means they may be entered.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const geckoBrowser& b) { j = nlohmann::ordered_json{{"id", b.ID}, {"name", b.Name}}; }

GeckoPlaces systemGeckoPlaces() {
  const char* path = std::getenv("PATH");
  // getenv returns null when PATH is unset, and a std::string must not be built from null.
  return GeckoPlaces{path ? path : "", {"/usr/lib", "/usr/local/lib", "/opt"}};
}

std::string findExe(const std::string& executable, const std::string& folder, const GeckoPlaces& places) {
  size_t from = 0;
  // For "/usr/bin:/bin" (13 characters) the colon is at 8, so the second round starts at 9, ends
  // at 13 and sets from to 14, which stops the loop.
  while (from <= places.Path.size()) {
    size_t colon = places.Path.find(':', from);
    if (colon == std::string::npos) colon = places.Path.size();
    const std::string dir = places.Path.substr(from, colon - from);
    // Only absolute folders: an empty or relative entry would mean whatever folder we run in.
    if (!dir.empty() && dir.front() == '/' && isExecutableFile(dir + "/" + executable)) return dir + "/" + executable;
    from = colon + 1;
  }
  for (const std::string& root : places.Roots) {
    const std::string candidate = root + "/" + folder + "/" + executable;
    if (isExecutableFile(candidate)) return candidate;
  }
  return "";
}

std::vector<geckoBrowser> geckoBrowsers(const GeckoPlaces& places) {
  std::vector<geckoBrowser> found;
  for (const KnownBrowser& b : knownBrowsers) {
    if (std::string exe = findExe(b.executable, b.folder, places); !exe.empty()) found.push_back({b.id, b.name, exe});
  }
  return found;
}

std::string installInGecko(const std::string& id, const std::string& xpiPath, const GeckoPlaces& places,
                           const StartProgram& start) {
  if (xpiPath.empty()) return "missing";
  for (const geckoBrowser& b : geckoBrowsers(places)) {
    if (b.ID != id) continue;
    const std::string error = start ? start(b.exe, {xpiPath}) : "no way to start programs";
    if (error.empty()) return "";
    base::logf("install in %s: %s", b.Name.c_str(), error.c_str());
    return "failed";
  }
  return "missing";
}

}  // namespace app
