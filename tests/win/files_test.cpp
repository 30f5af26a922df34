// Opening files, folders and web addresses with the desktop's programs, and showing a file in the
// file manager. The desktop here is made up by the test: a home whose default program for text,
// folders and web links is a script that writes down what it was asked to open, and, where a test
// wants one, a stand-in file manager on the private session bus.
#include "win/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/poll.h"

extern char** environ;

namespace win {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsrv::readFile;
using testsrv::waitFor;

// A desktop whose default program for text files, folders and web links records its argument.
// Set up before the desktop libraries first read their configuration, that is first in each test.
class MadeUpDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fenwix-files-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ + "/share/applications");
    fs::create_directories(root_ + "/config");
    fs::create_directories(root_ + "/docs");
    std::string opener = root_ + "/opener.sh";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << Opened() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    std::ofstream(root_ + "/share/applications/fenwix-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << opener
        << " %u\nMimeType=text/plain;inode/directory;x-scheme-handler/https;\n";
    std::ofstream(root_ + "/config/mimeapps.list")
        << "[Default Applications]\ntext/plain=fenwix-test-opener.desktop\n"
           "inode/directory=fenwix-test-opener.desktop\nx-scheme-handler/https=fenwix-test-opener.desktop\n";
    setenv("XDG_DATA_HOME", (root_ + "/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    // The machine's own programs stay out of this desktop; its file types stay in.
    fs::create_directories(root_ + "/system");
    if (fs::exists("/usr/share/mime")) fs::create_directory_symlink("/usr/share/mime", root_ + "/system/mime");
    setenv("XDG_DATA_DIRS", (root_ + "/system").c_str(), 1);
    std::ofstream(Doc()) << "notes";
  }
  void TearDown() override {
    if (fileManager_ > 0) {
      kill(fileManager_, SIGTERM);
      waitpid(fileManager_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  std::string Doc() const { return root_ + "/docs/notes.txt"; }
  std::string Docs() const { return root_ + "/docs"; }
  std::string Opened() const { return root_ + "/opened.txt"; }
  std::string Calls() const { return root_ + "/file-manager.log"; }

  // Starts the stand-in file manager and waits until it owns its name on the bus.
  void startFileManager() {
    std::string log = Calls();
    std::vector<std::string> args = {"/usr/bin/python3", "-m", "dbusmock", "--session", "--template",
                                     std::string(FENWIX_SOURCE_DIR) + "/tests/win/file_manager_standin.py", "-l", log};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&fileManager_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(waitFor(
        [] {
          return std::system("dbus-send --session --print-reply --dest=org.freedesktop.DBus / "
                             "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.FileManager1 "
                             "| grep -q 'boolean true'") == 0;
        },
        20s));
  }

 private:
  std::string root_;
  pid_t fileManager_ = -1;
};

TEST_F(MadeUpDesktop, OpenPathStartsTheDefaultProgramForFilesAndLinks) {
  EXPECT_EQ(OpenPath(Doc()), "");
  EXPECT_TRUE(waitFor([&] { return readFile(Opened()).find("notes.txt") != std::string::npos; }, 10s));
  EXPECT_EQ(OpenPath("https://fenwix.app/"), "");
  EXPECT_TRUE(waitFor([&] { return readFile(Opened()).find("https://fenwix.app/") != std::string::npos; }, 10s));
  EXPECT_EQ(OpenPath("docs/notes.txt"), "could not open") << "a relative path names nothing";
}

TEST_F(MadeUpDesktop, AFileNoProgramOpensIsToldApartFromAMissingOne) {
  const std::string data = Docs() + "/capture.fenwixdata";
  std::ofstream(data, std::ios::binary) << std::string("\x00\x01\xfe\xff\x00binary", 11);
  EXPECT_EQ(OpenPath(data), NoProgram) << "the file is there, but no program is set for its type";
  EXPECT_EQ(OpenPath(Docs() + "/gone.txt"), "could not open") << "a missing file is no matter of programs";
  EXPECT_EQ(OpenPath(Docs()), "") << "a folder has the file manager";
  EXPECT_TRUE(waitFor([&] { return readFile(Opened()).find("/docs") != std::string::npos; }, 10s));
  EXPECT_EQ(readFile(Opened()).find("capture"), std::string::npos) << "nothing was started for the file";
}

TEST_F(MadeUpDesktop, ShowInFolderAsksTheFileManager) {
  startFileManager();
  ShowInFolder(Doc());
  EXPECT_TRUE(waitFor([&] { return readFile(Calls()).find("ShowItems") != std::string::npos; }, 10s));
  std::string calls = readFile(Calls());
  EXPECT_NE(calls.find("file://" + Doc()), std::string::npos) << calls;
  EXPECT_FALSE(fs::exists(Opened())) << "the folder itself is not opened as well";
}

TEST_F(MadeUpDesktop, ShowInFolderWithoutAFileManagerOpensTheFolder) {
  ShowInFolder(Doc());
  EXPECT_TRUE(waitFor([&] { return readFile(Opened()).find("/docs") != std::string::npos; }, 10s)) << readFile(Opened());
  EXPECT_EQ(readFile(Opened()).find("notes.txt"), std::string::npos);
}

}  // namespace
}  // namespace win
