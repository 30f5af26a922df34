// TempFile in a download folder that others can write to: whatever is planted under the temporary
// name (a symbolic link to another file, a dangling link, a hard link, a pipe) is never written
// through, and the file moved into place is the one that was written.
#include "engine/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/classify.h"
#include "tests/support/download_harness.h"

namespace engine {
namespace {

using testsrv::ReadFile;
using testsrv::TempDir;

namespace fs = std::filesystem;

bool isLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A folder with a file of someone else's ("victim") beside the temporary name of a.bin.
struct Folder {
  std::string dir = TempDir("tempfile");
  std::string victim = dir + "/victim";
  std::string temp = TempFile::PathFor(dir, "a.bin");
  Folder() { std::ofstream(victim) << "precious"; }
  ~Folder() { fs::remove_all(dir); }
};

const std::string kLink = "is a symbolic link, which a download never follows or replaces";

TEST(TempFile, WhatIsPlantedUnderTheTemporaryNameIsNeverWrittenThrough) {
  struct Case {
    const char* name;
    std::function<void(const Folder&)> plant;
    bool createRefused;  // Create fails (else it makes a new file of its own)
    bool openRefused;    // Open fails (else it opens what is there)
    std::string says;    // the refusal, after the path
  } cases[] = {
      {"a link to another file", [](const Folder& f) { fs::create_symlink(f.victim, f.temp); }, true, true,
       kLink},
      {"a link to no file yet", [](const Folder& f) { fs::create_symlink(f.dir + "/made-by-link", f.temp); }, true, true,
       kLink},
      // Created anew beside it; never opened to resume into.
      {"a hard link to another file", [](const Folder& f) { fs::create_hard_link(f.victim, f.temp); }, false, true,
       "has other names too (hard links), so it may be another file"},
      {"a pipe", [](const Folder& f) { ASSERT_EQ(mkfifo(f.temp.c_str(), 0600), 0); }, true, true, "is not a regular file"},
  };
  for (const Case& c : cases) {
    for (const bool create : {true, false}) {
      Folder f;
      c.plant(f);
      auto opened = create ? TempFile::Create(f.temp) : TempFile::Open(f.temp);
      const bool refused = create ? c.createRefused : c.openRefused;
      const char* how = create ? "create" : "open";
      if (refused) {
        ASSERT_FALSE(opened.Ok()) << c.name << ", " << how;
        EXPECT_EQ(opened.Err.Text(), std::string(how) + " " + f.temp + ": " + c.says) << c.name;
        EXPECT_FALSE(IsRetryable(opened.Err)) << c.name << ": a refusal is final";
      } else {
        ASSERT_TRUE(opened.Ok()) << c.name << ", " << how << ": " << opened.Err.Text();
        if (create) {
          ASSERT_FALSE(opened.Value->WriteAt("download", 8, 0)) << c.name;
          EXPECT_EQ(ReadFile(f.temp), "download") << c.name;
        }
      }
      EXPECT_EQ(ReadFile(f.victim), "precious") << c.name << ", " << how;
      EXPECT_FALSE(fs::exists(f.dir + "/made-by-link")) << c.name << ", " << how;
    }
  }
}

TEST(TempFile, CreateReplacesAnEarlierRunsFileWithAnEmptyOne) {
  Folder f;
  std::ofstream(f.temp) << "an earlier run's bytes";
  auto created = TempFile::Create(f.temp);
  ASSERT_TRUE(created.Ok()) << created.Err.Text();
  EXPECT_EQ(ReadFile(f.temp), "");
}

TEST(TempFile, ATemporaryFileReplacedByALinkIsNotMovedIntoPlace) {
  Folder f;
  auto created = TempFile::Create(f.temp);
  ASSERT_TRUE(created.Ok()) << created.Err.Text();
  ASSERT_FALSE(created.Value->WriteAt("download", 8, 0));
  fs::remove(f.temp);
  fs::create_symlink(f.victim, f.temp);
  TempFile::Committed done;
  Error err = created.Value->Commit(f.dir, "a.bin", true, Checksum{}, &done);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "rename " + f.temp + ": " + kLink);
  EXPECT_FALSE(done.Moved);
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.dir + "/a.bin")));
  EXPECT_EQ(ReadFile(f.victim), "precious");
}

// Overwriting replaces a file, never a link: the link and the file it points at stay, and the
// download takes the next free name, as when the old file cannot be removed.
TEST(TempFile, OverwriteLeavesALinkAtTheTargetAlone) {
  Folder f;
  fs::create_symlink(f.victim, f.dir + "/a.bin");
  auto created = TempFile::Create(f.temp);
  ASSERT_TRUE(created.Ok()) << created.Err.Text();
  ASSERT_FALSE(created.Value->WriteAt("download", 8, 0));
  TempFile::Committed done;
  ASSERT_FALSE(created.Value->Commit(f.dir, "a.bin", true, Checksum{}, &done));
  EXPECT_EQ(done.Filename, "a (1).bin");
  EXPECT_EQ(ReadFile(f.dir + "/a (1).bin"), "download");
  EXPECT_TRUE(isLink(f.dir + "/a.bin"));
  EXPECT_EQ(ReadFile(f.victim), "precious");
}

}  // namespace
}  // namespace engine
