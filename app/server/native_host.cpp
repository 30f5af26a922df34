/*
 * Knows where each browser looks for native-messaging manifests, builds the manifest text and
 * writes it where it is absent or differs. `NativeHostRegistry` decides when: at start-up for
 * browsers whose folder exists, later for a browser that names itself. Both ways need an
 * executable host program and share one step, which marks a browser as done only when registering
 * it gave no error.
 */
#include "app/server/native_host.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app/server/extension_files.h"
#include "app/server/extension_id.h"
#include "base/error.h"
#include "base/log.h"

#ifndef FENWIX_GECKO_ID
#error "FENWIX_GECKO_ID: the Firefox add-on id, set by the build from cmake/firefox_package.cmake"
#endif

namespace app {

namespace fs = std::filesystem;

namespace {

struct KnownBrowser {
  const char* name;
  const char* home;  // under the configuration folder
};

constexpr KnownBrowser chromiumFamily[] = {
    {"Chromium", "chromium"},
    {"Chrome", "google-chrome"},
    {"Brave", "BraveSoftware/Brave-Browser"},
    {"Edge", "microsoft-edge"},
    {"Vivaldi", "vivaldi"},
};

// A missing or unreadable file reads as "", which never equals a manifest, so the caller goes on
// to write one.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

std::string manifestPath(const NativeHostBrowser& b) {
  // Browsers expect the file to be called after the "name" inside it; both come from
  // `NativeHostName`.
  return (fs::path(b.ManifestFolder) / (std::string(NativeHostName) + ".json")).string();
}

}  // namespace

std::vector<NativeHostBrowser> nativeHostBrowsers(const EnvLookup& env) {
  const fs::path config = configHome(env);
  std::vector<NativeHostBrowser> out;
  for (const KnownBrowser& b : chromiumFamily) {
    const fs::path home = config / b.home;
    out.push_back({b.name, home.string(), (home / "NativeMessagingHosts").string(), false});
  }
  std::string userHome = env("HOME");
  if (userHome.empty() || userHome.front() != '/') userHome = "/tmp";
  const fs::path mozilla = fs::path(userHome) / ".mozilla";
  out.push_back({"Firefox", mozilla.string(), (mozilla / "native-messaging-hosts").string(), true});
  return out;
}

NativeHostIdentity ownNativeHostIdentity(const std::string& programPath) {
  return {(fs::path(programPath).parent_path() / NativeHostProgram).string(), ownChromiumID(), FENWIX_GECKO_ID};
}

std::string nativeHostManifest(const NativeHostIdentity& id, bool gecko) {
  // The ordered type keeps the keys as listed, so the same identity always gives the same bytes,
  // which the comparison in `registerNativeHost` relies on.
  nlohmann::ordered_json j{{"name", NativeHostName},
                           {"description", "Starts Fenwix for its browser extension"},
                           {"path", id.HostPath},
                           {"type", "stdio"}};
  if (gecko) {
    // The braces make a JSON array of one id.
    j["allowed_extensions"] = {id.GeckoID};
  } else {
    // Chromium's format wants the closing "/" on the origin.
    j["allowed_origins"] = {"chrome-extension://" + id.ChromiumID + "/"};
  }
  return j.dump(2) + "\n";
}

base::Error registerNativeHost(const NativeHostIdentity& id, const NativeHostBrowser& browser) {
  const std::string text = nativeHostManifest(id, browser.Gecko);
  const std::string path = manifestPath(browser);
  if (readText(path) == text) return nullptr;
  std::error_code ec;
  fs::create_directories(browser.ManifestFolder, ec);
  if (ec) return base::NewError("create " + browser.ManifestFolder + ": " + ec.message());
  return replaceFile(path, text);
}

NativeHostRegistry::NativeHostRegistry(NativeHostIdentity id, std::vector<NativeHostBrowser> browsers)
    : id_(std::move(id)), browsers_(std::move(browsers)) {}

bool NativeHostRegistry::hostPresent() {
  // Looked at on each call, so a host program that turns up later is still registered; only the
  // log line is held to one.
  if (::access(id_.HostPath.c_str(), X_OK) == 0) return true;
  if (!missingLogged_) base::logf("native host: no %s to register", id_.HostPath.c_str());
  missingLogged_ = true;
  return false;
}

void NativeHostRegistry::registerLocked(const NativeHostBrowser& browser) {
  if (base::Error err = registerNativeHost(id_, browser)) {
    base::logf("native host: %s", err.Text().c_str());
    // Not marked as done, so the next `RegisterSeen` for this browser tries again.
    return;
  }
  done_.insert(browser.Name);
}

void NativeHostRegistry::RegisterUsed() {
  std::lock_guard lock(mu_);
  if (!hostPresent()) return;
  for (const NativeHostBrowser& b : browsers_) {
    std::error_code ec;
    // With `ec` an unreadable folder counts as unused instead of throwing.
    if (fs::is_directory(b.Home, ec)) registerLocked(b);
  }
}

void NativeHostRegistry::RegisterSeen(const std::string& browserName) {
  std::lock_guard lock(mu_);
  // The set is asked first, so a browser that keeps calling costs no file access once registered,
  // at start-up included. A name outside the list, such as "Opera" with `nativeHostBrowsers`,
  // matches nothing below.
  if (done_.contains(browserName) || !hostPresent()) return;
  for (const NativeHostBrowser& b : browsers_) {
    if (b.Name == browserName) registerLocked(b);
  }
}

}  // namespace app
