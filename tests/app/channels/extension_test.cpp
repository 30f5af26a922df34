// The Firefox package channels against a real application. Browsers are looked for only in the
// test's own folder, where stand-ins write down how they were started; no browser of this machine
// is ever started.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/server/extension_files.h"
#include "tests/app/channels/harness.h"

namespace apptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeScript(const std::string& path, const std::string& text, fs::perms perms = fs::perms::owner_all) {
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

// A browser stand-in that records its arguments, one a line, in `<path>.args`.
void standIn(const std::string& path) { writeScript(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + path + ".args'\n"); }

std::string xpiOf(AppHarness& h) { return h.Home() + "/extension/Firefox/Fenwix.xpi"; }

TEST(ExtensionChannels, PackageIsWrittenAndBrowsersFoundWhereTheyAreLookedFor) {
  const auto package = app::embeddedExtension().FirefoxPackage;
  ASSERT_TRUE(package) << "this build carries the Firefox package";
  AppHarness h;
  h.Run([&] {
    fs::remove(xpiOf(h));  // written at start-up; the channel writes it again
    EXPECT_EQ(h.Ask("ext:firefox").Value, json({{"xpi", xpiOf(h)}, {"browsers", json::array()}}));
    EXPECT_EQ(readFile(xpiOf(h)), std::string(*package));

    standIn(h.Bin() + "/firefox-esr");
    writeScript(h.Bin() + "/firefox", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(h.Ask("ext:firefox").Value["browsers"], json::parse(R"([{"id": "firefox-esr", "name": "Firefox ESR"}])"))
        << "a file that is not executable is no browser";

    standIn(h.Bin() + "/firefox");
    EXPECT_EQ(h.Ask("ext:firefox").Value["browsers"],
              json::parse(R"([{"id": "firefox", "name": "Firefox"}, {"id": "firefox-esr", "name": "Firefox ESR"}])"));
  });
}

TEST(ExtensionChannels, InstallStartsTheChosenBrowserWithThePackage) {
  AppHarness h;
  h.Run([&] {
    standIn(h.Bin() + "/firefox-esr");
    // Executable, but the system cannot run it.
    writeScript(h.Bin() + "/firefox", "#!/nonexistent/interpreter\n");
    struct Case {
      const char* id;
      const char* want;
    } cases[] = {{"firefox-esr", ""}, {"firefox", "failed"}, {"waterfox", "missing"}, {"", "missing"}};
    for (const Case& c : cases) EXPECT_EQ(h.Ask("ext:installGecko", {c.id}).Value, c.want) << c.id;

    EXPECT_TRUE(waitFor([&] { return readFile(h.Bin() + "/firefox-esr.args") == xpiOf(h) + "\n"; }, 10s))
        << "the package is the only argument: " << readFile(h.Bin() + "/firefox-esr.args");
    EXPECT_NE(readFile(h.DataDir() + "/error.log").find("install in Firefox: "), std::string::npos);
  });
}

TEST(ExtensionChannels, ShowXpiWritesThePackageAndOpensItsFolder) {
  AppHarness h;
  // This desktop has no file manager on its bus, so the package's folder is opened with the
  // default program for folders: a stand-in.
  const std::string opened = h.Home() + "/opened.txt";
  writeScript(h.Home() + "/opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened + "'\n");
  fs::create_directories(h.Home() + "/share/applications");
  std::ofstream(h.Home() + "/share/applications/fenwix-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << h.Home() << "/opener.sh %u\nMimeType=inode/directory;\n";
  std::ofstream(h.Home() + "/config/mimeapps.list") << "[Default Applications]\ninode/directory=fenwix-test-opener.desktop\n";
  h.Run([&] {
    fs::remove(xpiOf(h));
    EXPECT_EQ(h.Ask("ext:showXpi").Value, "");
    EXPECT_TRUE(fs::exists(xpiOf(h)));
    EXPECT_TRUE(waitFor([&] { return readFile(opened).find(h.Home() + "/extension/Firefox") != std::string::npos; }, 10s))
        << readFile(opened);
  });
}

}  // namespace
}  // namespace apptest
