// Installing the browser extension: the unpacked folder kept up to date by version, the Firefox
// package written only when it differs, the package built from the same files as the folder,
// and finding Firefox-family browsers.
#include "app/server/extension_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/json_file.h"
#include "app/server/extension_gecko.h"
#include "app/server/native_host.h"
#include "base/log.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so a missing file shows up as a failed comparison and not as an exception.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Missing parent folders are made first, and an existing file is overwritten. The stream is a
// temporary, closed at the end of its statement, so the text is on disk when the function returns.
void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A folder of its own for each test, removed with everything in it when the object goes out of
// scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the six X's in place, so the pattern must be a modifiable
    // string.
    std::string pattern = (fs::temp_directory_path() / "fenwix-ext-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Collects what is logged while the object lives. The sink holds a pointer to this object, so it
// must be taken out before the object dies; the destructor sets it to nullptr and does not bring
// back an earlier sink, so two of these should not overlap.
class LogLines {
 public:
  LogLines() {
    base::SetLogSink([this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_ += line + "\n";
    });
  }
  ~LogLines() { base::SetLogSink(nullptr); }
  // Returns a copy made under the lock, so a line logged meanwhile from another thread can't
  // change the string being read.
  std::string text() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::string lines_;
};

// An extension of `version`, in the shape the program carries it.
struct Fixture {
  std::map<std::string, std::string> files;
  explicit Fixture(const std::string& version) {
    // The key and the service worker are here because the Firefox form of the manifest has to
    // change them; the permissions stand for what must come through untouched.
    files["manifest.json"] = json{{"manifest_version", 3}, {"name", "Fenwix"}, {"version", version}, {"key", "TUlJQg=="},
                                  {"background", {{"service_worker", "background.js"}}}, {"permissions", {"downloads", "cookies"}}}
                                 .dump(2);
    // The version is written into the scripts too, so that after an update the bytes show which
    // version a file came from.
    files["background.js"] = "// background " + version + "\n";
    files["content.js"] = "// content " + version + "\n";
    files["popup.html"] = "<!doctype html><title>Fenwix</title>\n";
    // The length is given because the bytes contain zeros: without it the string would end at the
    // first one, after 8 bytes instead of 10.
    files["icons/icon16.png"] = std::string("\x89PNG\r\n\x1a\n\0\0", 10) + version;
  }
  // Without an argument the result stands for a build that carries no Firefox package. The package
  // is passed as a view, so its bytes must outlive the call.
  ExtensionFiles extension(std::optional<std::string_view> package = std::nullopt) const {
    ExtensionFiles e;
    for (const auto& [path, bytes] : files) e.Tree.emplace_back(path, bytes);
    e.FirefoxPackage = package;
    return e;
  }
};

// Versions are compared part by part as numbers, so 1.10.0 is newer than 1.9.9. An installed
// version that is empty or has no numbers counts as older than 1.3.5, while an empty embedded
// version never replaces anything in these rows. A suffix does not hide the number before it:
// 1.3.6-beta is still newer than 1.3.5.
TEST(ExtensionFiles, VersionRulesDecideWhetherTheFolderIsReplaced) {
  struct Case {
    const char* installed;
    const char* embedded;
    bool older;
  } cases[] = {
      {"", "1.3.5", true},          // first start: nothing installed
      {"1.3.5", "1.3.5", false},    {"1.3.4", "1.3.5", true},     {"1.10.0", "1.9.9", false},  // numbers, not text
      {"1.3", "1.3.5", true},       {"one.two.three", "1.3.5", true}, {"1.3.x", "1.3.5", true},
      {"1.3.6-beta", "1.3.5", false}, {"1.3.4.9", "1.3.5", true}, {"2.0.0", "10.0.0", true},
      {"1.3.4", "", false},         {"1.3.4", "1.3", false},      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(extensionIsOlder(c.installed, c.embedded), c.older) << c.installed << " / " << c.embedded;
  EXPECT_EQ(manifestVersion(R"({"version":"1.3.5"})"), "1.3.5");
  // A version that is not a string, like a manifest that does not parse, reads as "". By the first
  // row above, that counts as older than a real version.
  EXPECT_EQ(manifestVersion(R"({"version":135})"), "");
  EXPECT_EQ(manifestVersion("{not json"), "");
}

TEST(ExtensionFiles, FirstStartCopiesTheWholeTree) {
  TempDir tmp;
  // Neither level exists yet and the last name has a space, so the copy has to create the whole
  // path itself.
  const fs::path dir = tmp.path() / "Fenwix" / "Browser Extension";
  // The modes expected below, 0644 and 0755, follow from a mask of 022. It is set here so that the
  // result does not depend on the user's shell, and put back right after the copy because it holds
  // for the whole process.
  const mode_t oldMask = ::umask(022);
  Fixture v135("1.3.5");
  EXPECT_EQ(extensionDir(v135.extension(), dir.string()), dir.string());
  ::umask(oldMask);
  for (const auto& [path, bytes] : v135.files) {
    EXPECT_EQ(readText(dir / path), bytes) << path;
    EXPECT_EQ(fs::status(dir / path).permissions() & fs::perms::all, fs::perms(0644)) << path;
  }
  EXPECT_EQ(fs::status(dir / "icons").permissions() & fs::perms::all, fs::perms(0755));
  // Nothing but the files themselves is left behind.
  size_t count = 0;
  // Each regular file adds 1 and a folder 0, so the fixture gives 5; a leftover temporary file
  // would make it 6.
  for (const auto& e : fs::recursive_directory_iterator(dir)) count += e.is_regular_file();
  EXPECT_EQ(count, v135.files.size());
}

TEST(ExtensionFiles, AChangedFileIsReplacedOnlyByANewerVersion) {
  TempDir tmp;
  const std::string dir = tmp.path().string();
  extensionDir(Fixture("1.3.5").extension(), dir);
  writeText(tmp.path() / "content.js", "// the user's own change\n");
  writeText(tmp.path() / "notes.txt", "kept\n");

  // The version alone decides: content.js now differs from the program's copy, yet with equal
  // versions it is left as it is.
  extensionDir(Fixture("1.3.5").extension(), dir);
  EXPECT_EQ(readText(tmp.path() / "content.js"), "// the user's own change\n");

  Fixture v136("1.3.6");
  // The update overwrites the files the extension has, including the edited one, but does not
  // clear the folder, so notes.txt stays.
  extensionDir(v136.extension(), dir);
  EXPECT_EQ(readText(tmp.path() / "content.js"), v136.files["content.js"]);
  EXPECT_EQ(readText(tmp.path() / "notes.txt"), "kept\n");

  // An extension newer than the program's is never downgraded.
  extensionDir(Fixture("1.3.5").extension(), dir);
  EXPECT_EQ(manifestVersion(readText(tmp.path() / "manifest.json")), "1.3.6");
}

TEST(ExtensionFiles, ACopyThatFailsIsLoggedAndTheProgramGoesOn) {
  TempDir tmp;
  // With a plain file named icons in the way, the folder for icons/icon16.png can't be created,
  // which makes the copy fail.
  writeText(tmp.path() / "icons", "a file where a folder belongs");
  LogLines log;
  // The folder's path comes back even though the copy failed, and the failure shows only in the
  // log.
  EXPECT_EQ(extensionDir(Fixture("1.3.5").extension(), tmp.path().string()), tmp.path().string());
  EXPECT_NE(log.text().find("extension copy: "), std::string::npos) << log.text();
}

TEST(ExtensionFiles, ThePackageIsWrittenOnlyWhenItsBytesDiffer) {
  TempDir tmp;
  const std::string dir = tmp.path().string();
  const Fixture f("1.3.5");
  EXPECT_EQ(writeFirefoxXPI(f.extension(), dir), "");  // a build without a package

  // With equal sizes, a comparison by size alone would take the second package for the first and
  // leave the old one in place.
  const std::string one = "PK package one", two = "PK package two";  // same size, other bytes
  const std::string path = writeFirefoxXPI(f.extension(one), dir);
  EXPECT_EQ(path, (tmp.path() / "Firefox" / "Fenwix.xpi").string());
  EXPECT_EQ(readText(path), one);
  // A file replaced by renaming a new one over it gets another inode number. The same number after
  // the second call therefore shows that no new file took its place.
  auto inode = [&] {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
  };
  const auto first = inode();
  EXPECT_EQ(writeFirefoxXPI(f.extension(one), dir), path);
  EXPECT_EQ(inode(), first);  // not written again
  EXPECT_EQ(writeFirefoxXPI(f.extension(two), dir), path);
  EXPECT_EQ(readText(path), two);
  // Going from 14 bytes to 2 shows that nothing of the longer package is left at the end.
  EXPECT_EQ(writeFirefoxXPI(f.extension(std::string_view("PK")), dir), path);
  EXPECT_EQ(readText(path), "PK");
}

// Unpacks a package with the same tool the build packs it with.
std::map<std::string, std::string> unpack(const std::string& package, const fs::path& into) {
  fs::create_directories(into);
  // The command changes folder before unpacking, so the package path must be absolute. Both paths
  // stand in single quotes, which allows spaces but means they must not contain a single quote
  // themselves.
  const std::string command = "cd '" + into.string() + "' && '" FENWIX_CMAKE "' -E tar xf '" + package + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(into)) {
    // Keys are relative to the unpacked folder, such as icons/icon16.png, so that they match the
    // keys of the tree they are compared with.
    if (e.is_regular_file()) files[fs::relative(e.path(), into).string()] = readText(e.path());
  }
  return files;
}

// The package holds the folder's files, with the Firefox form of the manifest.
void expectPackageOfTree(const std::map<std::string, std::string>& packed, const std::map<std::string, std::string>& tree) {
  // Equal counts, together with every path of the tree being found below, mean the two sets of
  // paths are the same. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(packed.size(), tree.size());
  for (const auto& [path, bytes] : tree) {
    ASSERT_TRUE(packed.count(path)) << path;
    if (path != "manifest.json") {
      EXPECT_EQ(packed.at(path), bytes) << path;
    }
  }
  json chromium = json::parse(tree.at("manifest.json"));
  json firefox = json::parse(packed.at("manifest.json"));
  // Firefox takes a list of background scripts where the Chromium form names one worker, so
  // "background.js" becomes ["background.js"].
  EXPECT_EQ(firefox["background"]["scripts"], json::array({chromium["background"]["service_worker"]}));
  EXPECT_FALSE(firefox["background"].contains("service_worker"));
  const json& gecko = firefox["browser_specific_settings"]["gecko"];
  EXPECT_TRUE(gecko["id"].is_string() && gecko["id"].get<std::string>().find('@') != std::string::npos) << gecko;
  EXPECT_EQ(gecko["strict_min_version"], "128.0");
  EXPECT_EQ(gecko["data_collection_permissions"]["required"], json::array({"none"}));
  EXPECT_FALSE(firefox.contains("key")) << "the Chromium key stays out of the Firefox form";
  // These are the keys that may differ. They are erased only after the checks above, as gecko
  // refers to a part of firefox that goes with them. Erasing a key that is absent does nothing.
  for (const std::string key : {"background", "browser_specific_settings", "key"}) {
    chromium.erase(key);
    firefox.erase(key);
  }
  EXPECT_EQ(firefox, chromium);  // every other key as the folder has it
}

TEST(ExtensionFiles, TheBuiltPackageHoldsTheFolderWithTheFirefoxManifest) {
  TempDir tmp;
  const Fixture f("1.3.5");
  for (const auto& [path, bytes] : f.files) writeText(tmp.path() / "src" / path, bytes);
  const std::string package = (tmp.path() / "out" / "Fenwix.xpi").string();
  // The build's own packaging script is run here with folders of the test. The two FENWIX_ macros
  // are string literals, joined to their neighbours when compiled.
  const std::string build = "'" FENWIX_CMAKE "' -DSOURCE='" + (tmp.path() / "src").string() + "' -DSTAGE='" +
                            (tmp.path() / "stage").string() + "' -DOUTPUT='" + package + "' -P '" FENWIX_SOURCE_DIR
                            "/cmake/firefox_package.cmake'";
  ASSERT_EQ(std::system(build.c_str()), 0) << build;
  expectPackageOfTree(unpack(package, tmp.path() / "unpacked"), f.files);

  // A file taken out of the extension leaves the package at the next build.
  fs::remove(tmp.path() / "src" / "content.js");
  // The same command runs again with the same stage and output folders, so a content.js left over
  // from the first run in either of them would give one file too many.
  ASSERT_EQ(std::system(build.c_str()), 0);
  std::map<std::string, std::string> fewer = f.files;
  fewer.erase("content.js");
  // Unpacked into a new folder, since the first one still holds content.js.
  expectPackageOfTree(unpack(package, tmp.path() / "unpacked-again"), fewer);
}

TEST(ExtensionFiles, TheProgramsOwnPackageMatchesItsOwnFolder) {
  const ExtensionFiles own = embeddedExtension();
  // A build may come without the extension, which is no failure; but once it has the files, the
  // package must be there too.
  if (own.Tree.empty()) GTEST_SKIP() << "this build carries no extension";
  ASSERT_TRUE(own.FirefoxPackage) << "the extension is built in without its Firefox package";
  TempDir tmp;
  const std::string dir = extensionDir(own, (tmp.path() / "folder").string());
  const std::string package = writeFirefoxXPI(own, dir);
  std::map<std::string, std::string> tree;
  // Copied into strings so that the helper can compare them with the unpacked files, which are
  // read from disk as strings.
  for (const auto& [path, bytes] : own.Tree) tree[path] = std::string(bytes);
  for (const auto& [path, bytes] : tree) EXPECT_EQ(readText(fs::path(dir) / path), bytes) << path;
  const std::map<std::string, std::string> packed = unpack(package, tmp.path() / "unpacked");
  expectPackageOfTree(packed, tree);
  // The native-messaging host lets in the add-on this package installs.
  EXPECT_EQ(json::parse(packed.at("manifest.json"))["browser_specific_settings"]["gecko"]["id"],
            ownNativeHostIdentity("/usr/lib/fenwix/fenwix").GeckoID);
}

TEST(GeckoBrowsers, AreFoundOnThePathAndInInstallFolders) {
  TempDir tmp;
  // Writes a small script; whether it counts as a program depends only on the execute bits set
  // here.
  auto program = [&](const fs::path& p, bool executable) {
    writeText(p, "#!/bin/sh\n");
    fs::permissions(p, executable ? fs::perms(0755) : fs::perms(0644));
  };
  program(tmp.path() / "bin" / "firefox", false);  // not executable: not a browser
  program(tmp.path() / "opt" / "firefox" / "firefox", true);
  program(tmp.path() / "bin" / "firefox-esr", true);
  program(tmp.path() / "relative" / "firefox-esr", true);
  // The search path has three entries: the bin folder, an empty one and a relative one. The second
  // member lists the folders where browsers are installed.
  GeckoPlaces places{(tmp.path() / "bin").string() + "::relative", {(tmp.path() / "opt").string()}};

  const fs::path cwd = fs::current_path();
  // From here the relative entry does lead to an executable firefox-esr, so not finding it shows
  // that the entry is skipped and not merely wrong.
  fs::current_path(tmp.path());  // where the relative entry would lead
  const std::vector<geckoBrowser> found = geckoBrowsers(places);
  // Searched with the relative entry alone, because the copy in bin would otherwise be found first
  // and hide the result.
  const std::string viaRelative = findExe("firefox-esr", "firefox-esr", GeckoPlaces{"relative", {}});
  // Put back before the first ASSERT: a failure there would leave the test with the process still
  // inside a folder that TempDir removes.
  fs::current_path(cwd);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].ID, "firefox");
  // Found in the install folder, since the file of the same name in bin has no execute bit.
  EXPECT_EQ(found[0].exe, (tmp.path() / "opt" / "firefox" / "firefox").string());
  EXPECT_EQ(found[1].ID, "firefox-esr");
  EXPECT_EQ(found[1].exe, (tmp.path() / "bin" / "firefox-esr").string());
  // The JSON form carries the id and the name but not the path of the program. ordered_json keeps
  // the keys in the order they were added, so the text can be compared exactly.
  EXPECT_EQ(nlohmann::ordered_json(found[1]).dump(), R"({"id":"firefox-esr","name":"Firefox ESR"})");

  EXPECT_EQ(viaRelative, "");
}

TEST(GeckoBrowsers, InstallingOpensThePackageInTheChosenBrowser) {
  TempDir tmp;
  const fs::path exe = tmp.path() / "bin" / "firefox";
  writeText(exe, "#!/bin/sh\n");
  fs::permissions(exe, fs::perms(0755));
  const GeckoPlaces places{(tmp.path() / "bin").string(), {}};
  std::vector<std::vector<std::string>> started;
  std::string startError;
  // Stands in for starting a process: it records the program with its arguments and returns
  // startError. That variable is captured by reference, so changing it later changes the outcome;
  // an empty string means the start succeeded.
  StartProgram start = [&](const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> call{program};
    call.insert(call.end(), args.begin(), args.end());
    started.push_back(call);
    return startError;
  };
  LogLines log;
  EXPECT_EQ(installInGecko("firefox", "/data/Fenwix.xpi", places, start), "");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], (std::vector<std::string>{exe.string(), "/data/Fenwix.xpi"}));
  // Both a browser that is not installed and an empty package path give "missing", so the caller
  // gets the same answer whichever of the two is absent.
  EXPECT_EQ(installInGecko("firefox-esr", "/data/Fenwix.xpi", places, start), "missing");
  EXPECT_EQ(installInGecko("firefox", "", places, start), "missing");
  // The caller only learns "failed"; the reason returned by the start function goes to the log,
  // under the browser's display name.
  startError = "cannot start firefox: Permission denied";
  EXPECT_EQ(installInGecko("firefox", "/data/Fenwix.xpi", places, start), "failed");
  EXPECT_NE(log.text().find("install in Firefox: cannot start firefox: Permission denied"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace app
