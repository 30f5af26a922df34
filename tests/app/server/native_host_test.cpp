// Registering the native-messaging host: each browser's folder under a made-up home, manifests
// only for the browsers used there (and for one whose extension called), each letting in our
// extension alone, and nothing at all without the host program.
#include "app/server/native_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/server/extension_id.h"
#include "base/log.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A home of its own for one test, removed with everything in it at the end. The lookup from env()
// holds a copy of the path, so it doesn't depend on this object staying alive.
class TempHome {
 public:
  TempHome() {
    // mkdtemp writes the folder's final name over the six X characters, so it needs a buffer it
    // may change, not a literal.
    std::string pattern = (fs::temp_directory_path() / "fenwix-hosts-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempHome() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // The environment of a user whose home this is, with its configuration in "cfg".
  EnvLookup env() const {
    // Names other than these two give "", so the real environment of whoever runs the tests has no
    // say in the folders.
    return [home = path_.string()](const char* name) -> std::string {
      if (std::string(name) == "HOME") return home;
      if (std::string(name) == "XDG_CONFIG_HOME") return home + "/cfg";
      return "";
    };
  }

 private:
  fs::path path_;
};

// A file that can't be opened reads as "", so a missing manifest shows up as a failed comparison.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string manifestName = std::string(NativeHostName) + ".json";

// A host program at `path`.
void makeHost(const fs::path& path) {
  // The stream below is a temporary that closes at the end of its statement, so the script is
  // fully written before its mode changes. A newly written file has no execute bit, hence the
  // explicit 0755.
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, fs::perms(0755));
}

TEST(NativeHostRegistration, EachBrowserHasItsFolderUnderTheUsersConfiguration) {
  TempHome home;
  const std::string h = home.path().string();
  std::map<std::string, std::pair<std::string, bool>> folders;
  // The browsers are collected by name and compared as one map, so a missing or an extra browser
  // fails as well, while their order doesn't matter here.
  for (const NativeHostBrowser& b : nativeHostBrowsers(home.env())) {
    folders[b.Name] = {b.ManifestFolder, b.Gecko};
    EXPECT_EQ(fs::path(b.ManifestFolder).parent_path().string(), b.Home) << b.Name;
  }
  const std::map<std::string, std::pair<std::string, bool>> expected = {
      {"Chromium", {h + "/cfg/chromium/NativeMessagingHosts", false}},
      {"Chrome", {h + "/cfg/google-chrome/NativeMessagingHosts", false}},
      {"Brave", {h + "/cfg/BraveSoftware/Brave-Browser/NativeMessagingHosts", false}},
      {"Edge", {h + "/cfg/microsoft-edge/NativeMessagingHosts", false}},
      {"Vivaldi", {h + "/cfg/vivaldi/NativeMessagingHosts", false}},
      {"Firefox", {h + "/.mozilla/native-messaging-hosts", true}},
  };
  EXPECT_EQ(folders, expected);

  // Without XDG_CONFIG_HOME the configuration is ~/.config.
  EnvLookup plain = [h](const char* name) { return std::string(name) == "HOME" ? h : std::string(); };
  // front() has to be Chromium: this check and the rewriting test below both rely on it being
  // first in the list.
  EXPECT_EQ(nativeHostBrowsers(plain).front().ManifestFolder, h + "/.config/chromium/NativeMessagingHosts");
}

TEST(NativeHostRegistration, ManifestsLetInOurExtensionOnly) {
  const NativeHostIdentity id = ownNativeHostIdentity("/usr/lib/fenwix/fenwix");
  // The host is looked for beside the program: the folder of "/usr/lib/fenwix/fenwix" is kept and
  // the last part becomes "fenwix-browser-host".
  EXPECT_EQ(id.HostPath, "/usr/lib/fenwix/fenwix-browser-host");
  ASSERT_EQ(id.ChromiumID.size(), 32u);
  EXPECT_EQ(id.ChromiumID, ownChromiumID());

  const json chromium = json::parse(nativeHostManifest(id, false));
  EXPECT_EQ(chromium["name"], NativeHostName);
  EXPECT_EQ(chromium["path"], id.HostPath);
  EXPECT_EQ(chromium["type"], "stdio");
  // The whole array is compared, so a second origin would fail. Chromium takes an origin with a
  // closing slash, Firefox the bare extension id under another key, and neither manifest may carry
  // the other's key.
  EXPECT_EQ(chromium["allowed_origins"], json::array({"chrome-extension://" + id.ChromiumID + "/"}));
  EXPECT_FALSE(chromium.contains("allowed_extensions"));

  const json firefox = json::parse(nativeHostManifest(id, true));
  EXPECT_EQ(firefox["name"], NativeHostName);
  EXPECT_EQ(firefox["path"], id.HostPath);
  EXPECT_EQ(firefox["allowed_extensions"], json::array({id.GeckoID}));
  EXPECT_FALSE(firefox.contains("allowed_origins"));
}

TEST(NativeHostRegistration, RegistersWithTheBrowsersUsedHereAndWithOneWhoseExtensionCalled) {
  TempHome home;
  const fs::path cfg = home.path() / "cfg";
  // A browser counts as used when its own folder exists. These three do; those of Chrome, Edge and
  // Vivaldi are left out on purpose for the checks below.
  fs::create_directories(cfg / "chromium" / "Default");
  fs::create_directories(cfg / "BraveSoftware" / "Brave-Browser");
  fs::create_directories(home.path() / ".mozilla" / "firefox");
  NativeHostIdentity id{(home.path() / "program" / NativeHostProgram).string(), ownChromiumID(), "extension@fenwix.app"};
  // The program must be there before RegisterUsed runs, or no manifest is written at all.
  makeHost(id.HostPath);

  NativeHostRegistry registry(id, nativeHostBrowsers(home.env()));
  registry.RegisterUsed();
  EXPECT_EQ(readText(cfg / "chromium" / "NativeMessagingHosts" / manifestName), nativeHostManifest(id, false));
  EXPECT_EQ(readText(cfg / "BraveSoftware" / "Brave-Browser" / "NativeMessagingHosts" / manifestName), nativeHostManifest(id, false));
  EXPECT_EQ(readText(home.path() / ".mozilla" / "native-messaging-hosts" / manifestName), nativeHostManifest(id, true));
  // No folder is made for a browser nobody ran here.
  for (const char* unused : {"google-chrome", "microsoft-edge", "vivaldi"}) EXPECT_FALSE(fs::exists(cfg / unused)) << unused;

  // Vivaldi has no folder yet, so this call has to create the whole path. A name that is not in
  // the list, "Opera" or one shaped like a path, adds no manifest.
  registry.RegisterSeen("Vivaldi");
  EXPECT_EQ(readText(cfg / "vivaldi" / "NativeMessagingHosts" / manifestName), nativeHostManifest(id, false));
  registry.RegisterSeen("Opera");
  registry.RegisterSeen("../../etc");
  EXPECT_FALSE(fs::exists(cfg / "opera"));
  size_t manifests = 0;
  for (const auto& e : fs::recursive_directory_iterator(home.path())) manifests += e.path().filename() == manifestName;
  // Chromium, Brave, Firefox and Vivaldi make four. Counting through the whole home also catches a
  // manifest in an unexpected folder.
  EXPECT_EQ(manifests, 4u);
}

TEST(NativeHostRegistration, AManifestIsWrittenOnlyWhenItsBytesDiffer) {
  TempHome home;
  const fs::path folder = home.path() / "cfg" / "chromium" / "NativeMessagingHosts";
  // Just the browser's folder is made; registerNativeHost adds the manifest folder itself. It also
  // writes without a program at HostPath, so that check is the registry's. A result that tests
  // false means success.
  fs::create_directories(folder.parent_path());
  NativeHostIdentity id{(home.path() / "one" / NativeHostProgram).string(), ownChromiumID(), "extension@fenwix.app"};
  const NativeHostBrowser chromium = nativeHostBrowsers(home.env()).front();
  ASSERT_FALSE(registerNativeHost(id, chromium));
  // The inode shows whether the file was replaced: a new file renamed over the old one brings
  // another inode, even with equal bytes.
  auto inode = [&] {
    struct stat st {};
    ::stat((folder / manifestName).c_str(), &st);
    return st.st_ino;
  };
  const auto first = inode();
  ASSERT_FALSE(registerNativeHost(id, chromium));
  EXPECT_EQ(inode(), first);
  // Another copy of the program, started later, takes the browser over.
  id.HostPath = (home.path() / "two" / NativeHostProgram).string();
  ASSERT_FALSE(registerNativeHost(id, chromium));
  EXPECT_EQ(json::parse(readText(folder / manifestName))["path"], id.HostPath);
  EXPECT_FALSE(fs::exists(folder / (manifestName + ".fenwix-new")));
}

TEST(NativeHostRegistration, WithoutTheHostProgramNothingIsRegistered) {
  TempHome home;
  // Chromium counts as used here, so the missing program is what keeps its manifest from being
  // written.
  fs::create_directories(home.path() / "cfg" / "chromium");
  std::mutex mu;
  std::string logged;
  // The sink refers to locals of this test, so it is taken out again before they go out of scope.
  base::SetLogSink([&](const std::string& line) {
    std::lock_guard lock(mu);
    logged += line + "\n";
  });
  NativeHostRegistry registry({(home.path() / "gone" / NativeHostProgram).string(), ownChromiumID(), "extension@fenwix.app"},
                              nativeHostBrowsers(home.env()));
  registry.RegisterUsed();
  registry.RegisterSeen("Chromium");
  base::SetLogSink(nullptr);
  EXPECT_FALSE(fs::exists(home.path() / "cfg" / "chromium" / "NativeMessagingHosts"));
  // Two calls find the program missing, yet the exact comparison allows one line: the complaint is
  // not repeated.
  EXPECT_EQ(logged, "native host: no " + (home.path() / "gone" / NativeHostProgram).string() + " to register\n");
}

}  // namespace
}  // namespace app
