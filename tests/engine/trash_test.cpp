#include "engine/trash.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace engine {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A scratch folder that also serves as XDG_DATA_HOME, so the home trash lands inside it.
class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "fenwix-trash-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    const char* old = getenv("XDG_DATA_HOME");
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) {
      setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path make(const std::string& name, const std::string& content) {
    fs::create_directories(root_ / "downloads");
    fs::path p = root_ / "downloads" / name;
    std::ofstream(p) << content;
    return p;
  }
  fs::path trash() const { return root_ / "data" / "Trash"; }

  fs::path root_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(TrashTest, MovesTheFileAndRecordsWhereItCameFrom) {
  fs::path file = make("my report #1.pdf", "first");
  ASSERT_FALSE(MoveToTrash(file.string()));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(readFile(trash() / "files" / "my report #1.pdf"), "first");

  const std::string info = readFile(trash() / "info" / "my report #1.pdf.trashinfo");
  const std::string encoded = std::regex_replace(file.string(), std::regex(" "), "%20");
  const std::string want = std::regex_replace(encoded, std::regex("#"), "%23");
  EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
  EXPECT_NE(info.find("Path=" + want + "\n"), std::string::npos) << info;
  EXPECT_EQ(fs::status(trash()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(TrashTest, ASecondFileOfTheSameNameGetsANumber) {
  ASSERT_FALSE(MoveToTrash(make("a.tar.gz", "one").string()));
  ASSERT_FALSE(MoveToTrash(make("a.tar.gz", "two").string()));
  EXPECT_EQ(readFile(trash() / "files" / "a.tar.gz"), "one");
  EXPECT_EQ(readFile(trash() / "files" / "a.tar.2.gz"), "two");
  EXPECT_TRUE(fs::exists(trash() / "info" / "a.tar.2.gz.trashinfo"));
}

TEST_F(TrashTest, MissingFileIsAnErrorAndLeavesNoEntry) {
  EXPECT_TRUE(MoveToTrash((root_ / "downloads" / "nothing.bin").string()));
  EXPECT_FALSE(fs::exists(trash() / "info" / "nothing.bin.trashinfo"));
}

}  // namespace
}  // namespace engine
