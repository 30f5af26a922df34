// Finding and moving the data of the copy this one replaces: versions stamped into executables,
// the hand-over root, and moving the data files without losing any.
#include "app/desktop/handover.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/desktop/app.h"
#include "tests/support/program_copy.h"
#include "win/identity.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates missing parent folders and replaces existing content. The temporary stream closes at the
// end of the statement, so the text is readable by the next line.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The environment is shared by the whole process, so SetUp sets or clears each variable again
// rather than relying on what the last test left.
class HandoverFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fenwix-handover-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
    ::unsetenv("FENWIX_HOME");
    ::setenv("FENWIX_HANDOVER_ROOT", (root_ / "apps").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("FENWIX_HANDOVER_ROOT");
    fs::remove_all(root_);
  }

  // A stand-in copy of the program in apps/<folder>, stamped with `version`, with data when `data`
  // is set.
  std::string copy(const std::string& folder, const std::string& version, const std::string& data = "") {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    std::string exe = (root_ / "apps" / folder / "fenwix").string();
    EXPECT_TRUE(testsrv::copyWithVersion(STAMPED_PATH, exe, AppVersion, version));
    if (!data.empty()) writeFile(root_ / "apps" / folder / "Fenwix Data" / "settings.json", data);
    return exe;
  }

  // Holds apps (the copies), config and share (the XDG folders) and whatever else a test writes;
  // TearDown removes it whole.
  fs::path root_;
};

TEST(Version, ParsedFromTheFirstThreeDecimalParts) {
  struct Case {
    const char* text;
    bool ok;
    appVersion v;
  } cases[] = {
      {"2.0.40", true, {2, 0, 40}},      {"2.0.40-beta.1", true, {2, 0, 40}}, {"10.2.3.4", true, {10, 2, 3}},
      {"2.0", false, {}},                {"2.x.1", false, {}},                {"2..1", false, {}},
      {"", false, {}},                   {"-2.0.1", false, {}},
  };
  for (const Case& c : cases) {
    appVersion v;
    EXPECT_EQ(parseVersion(c.text, &v), c.ok) << c.text;
    // The output is compared for accepted texts alone; a refused text promises nothing about its
    // value.
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.text;
    }
  }
  EXPECT_LT((appVersion{2, 0, 40}), (appVersion{2, 0, 45}));
  // Parts compare from the left as numbers, so 2.1.0 is above 2.0.40 although its last part is
  // smaller.
  EXPECT_LT((appVersion{2, 0, 40}), (appVersion{2, 1, 0}));
  EXPECT_EQ((appVersion{2, 0, 7}).Text(), "2.0.7");
}

TEST_F(HandoverFolders, TheStampedVersionIsReadWithoutRunningTheFile) {
  appVersion v;
  ASSERT_TRUE(fileVersion(STAMPED_PATH, &v));
  EXPECT_EQ(v.Text(), AppVersion);
  ASSERT_TRUE(fileVersion(copy("old", "2.0.35"), &v));
  EXPECT_EQ(v.Text(), "2.0.35");
  // Running this script would print a version, and its text contains one, yet it has no stamp and
  // must be refused.
  writeFile(root_ / "script", "#!/bin/sh\necho 2.0.40\n");
  EXPECT_FALSE(fileVersion((root_ / "script").string(), &v));
  EXPECT_FALSE(fileVersion("/bin/true", &v));  // an ELF file without our note
  EXPECT_FALSE(fileVersion((root_ / "missing").string(), &v));
}

// An explicit FENWIX_HANDOVER_ROOT wins. With FENWIX_HOME alone hand-over is off, and with neither
// set the root is the current folder. The variables are changed step by step, so the order of the
// checks matters.
TEST_F(HandoverFolders, HandoverRootAndPathsBelowIt) {
  EXPECT_EQ(handoverRoot().Root, (root_ / "apps").string());
  ::setenv("FENWIX_HOME", root_.c_str(), 1);
  EXPECT_TRUE(handoverRoot().Enabled) << "a root set with FENWIX_HOME keeps hand-over on";
  ::unsetenv("FENWIX_HANDOVER_ROOT");
  EXPECT_FALSE(handoverRoot().Enabled);
  ::unsetenv("FENWIX_HOME");
  EXPECT_EQ(handoverRoot().Root, ".");

  EXPECT_TRUE(underRoot(".", "/anything/at/all"));
  EXPECT_TRUE(underRoot("/opt/apps", "/opt/apps/2.0.40/fenwix"));
  // Dots are resolved before comparing: this path becomes /opt/apps/y/fenwix and is inside, while
  // the one through ../other leaves the root.
  EXPECT_TRUE(underRoot("/opt/apps", "/opt/apps/x/../y/fenwix"));
  // Whole path components are compared; a plain text prefix would wrongly accept apps2 as part of
  // apps.
  EXPECT_FALSE(underRoot("/opt/apps", "/opt/apps2/fenwix"));
  EXPECT_FALSE(underRoot("/opt/apps", "/opt/apps/../other/fenwix"));
  EXPECT_FALSE(underRoot("/opt/apps", "/opt/Apps/fenwix"));  // paths keep their letter case here
}

// A copy's own data folder comes first and the per-user config folder second. An empty result
// means the copy has no data to take.
TEST_F(HandoverFolders, DataFolderOfACopy) {
  std::string withData = copy("a", "2.0.35", "{}");
  EXPECT_EQ(dataDirOf(withData), (root_ / "apps/a/Fenwix Data").string());
  std::string empty = copy("b", "2.0.35");
  EXPECT_EQ(dataDirOf(empty), "");
  // Copy b has no data folder beside it, so once the config folder holds a downloads.json, that is
  // taken as its data.
  writeFile(root_ / "config" / "Fenwix" / "downloads.json", "{}");
  EXPECT_EQ(dataDirOf(empty), (root_ / "config/Fenwix").string());
  fs::create_directories(root_ / "apps/b/Fenwix Data");  // a data folder of its own, even empty
  EXPECT_EQ(dataDirOf(empty), "");
}

TEST_F(HandoverFolders, MovingDataTakesEveryFileAndKeepsAnExistingLog) {
  fs::path from = root_ / "old", to = root_ / "new" / "Fenwix Data";
  for (const char* name : {"settings.json", "settings.json.bak", "downloads.json", "downloads.json.bak", "error.log"})
    writeFile(from / name, std::string("old ") + name);
  // The target folder already exists with a log in it, as when the new copy has written one before
  // the move.
  writeFile(to / "error.log", "new log");

  // moveData returns the error text, so an empty string means success.
  ASSERT_EQ(moveData(from.string(), to.string()), "");
  EXPECT_EQ(readFile(to / "downloads.json"), "old downloads.json");
  EXPECT_EQ(readFile(to / "settings.json.bak"), "old settings.json.bak");
  EXPECT_EQ(readFile(to / "error.log"), "new log");
  EXPECT_FALSE(fs::exists(from / "settings.json"));
  EXPECT_FALSE(fs::exists(from / "downloads.json.bak"));
  EXPECT_EQ(readFile(from / "error.log"), "old error.log") << "a log that was not moved stays";
}

TEST_F(HandoverFolders, AFailedMoveLeavesBothFoldersAsTheyWere) {
  fs::path from = root_ / "old", to = root_ / "new";
  writeFile(from / "settings.json", "settings");
  // settings.json is readable and downloads.json is not, so the failure must leave no partial
  // result: nothing in the new folder, and the old settings still in place.
  fs::create_directories(from / "downloads.json");  // cannot be read as a file
  EXPECT_NE(moveData(from.string(), to.string()), "");
  EXPECT_FALSE(fs::exists(to / "settings.json"));
  EXPECT_FALSE(fs::exists(to / "downloads.json"));
  EXPECT_EQ(readFile(from / "settings.json"), "settings");
}

TEST_F(HandoverFolders, PreviousDataComesFromTheRecordedCopyUnlessItIsNewer) {
  std::string self = copy("2.0.40", "2.0.40");
  std::string older = copy("2.0.35", "2.0.35", R"({"language":"en"})");
  // Records the older copy as the last one used; the call returns an error object, so false means
  // it was written.
  ASSERT_FALSE(win::WriteCopyRecord(win::CopyRecordPath(true), {older, "2.0.35"}));
  PreviousData p = previousData((root_ / "apps").string(), {2, 0, 40}, self);
  EXPECT_EQ(p.Dir, (root_ / "apps/2.0.35/Fenwix Data").string());
  EXPECT_TRUE(p.VersionKnown);
  EXPECT_EQ(p.Version.Text(), "2.0.35");

  std::string newer = copy("2.0.45", "2.0.45", "{}");
  // Replaces the record with a copy above the 2.0.40 passed in. Its data is refused, and the
  // search among the siblings finds 2.0.35 again.
  ASSERT_FALSE(win::WriteCopyRecord(win::CopyRecordPath(true), {newer, "2.0.45"}));
  p = previousData((root_ / "apps").string(), {2, 0, 40}, self);
  EXPECT_EQ(p.Dir, (root_ / "apps/2.0.35/Fenwix Data").string()) << "the newer copy's data is not taken; a sibling is";
}

TEST_F(HandoverFolders, AmongSiblingsTheMostRecentlyUsedDataWins) {
  std::string self = copy("current", "2.0.40");
  copy("a", "2.0.30", "{}");
  // The pauses give the data files distinct modification times, so that the order of use is a, b,
  // c.
  std::this_thread::sleep_for(20ms);
  copy("b", "2.0.33", "{}");
  std::this_thread::sleep_for(20ms);
  copy("c", "2.0.50", "{}");  // newest, but newer than this copy
  PreviousData p = previousData((root_ / "apps").string(), {2, 0, 40}, self);
  // Copy c was used last but 2.0.50 is above 2.0.40, so it drops out; of a and b, b was used more
  // recently.
  EXPECT_EQ(p.Dir, (root_ / "apps/b/Fenwix Data").string());
  EXPECT_EQ(p.Version.Text(), "2.0.33");
  // A folder that does not exist counts as time 0, older than one really used.
  EXPECT_EQ(lastUsed((root_ / "apps/nothing").string()), 0);
}

}  // namespace
}  // namespace app
