#include "engine/mark.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace engine {
namespace {

namespace fs = std::filesystem;

// A fresh empty file in its own temp folder; both removed afterwards.
class TempFile {
 public:
  TempFile() {
    std::string pattern = (fs::temp_directory_path() / "fenwix-mark-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = pattern;
    path_ = dir_ + "/file.zip";
    const int fd = ::open(path_.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) ADD_FAILURE() << "create failed";
    ::close(fd);
  }
  ~TempFile() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

// The attribute's value, or "<none>" when it is not set.
std::string attribute(const std::string& path, const char* name) {
  char buf[512];
  const ssize_t n = ::getxattr(path.c_str(), name, buf, sizeof buf);
  if (n < 0) return errno == ENODATA ? "<none>" : "<error>";
  return std::string(buf, static_cast<size_t>(n));
}

bool supportsUserAttributes(const std::string& path) {
  if (::setxattr(path.c_str(), "user.fenwix.probe", "1", 1, 0) != 0) return false;
  ::removexattr(path.c_str(), "user.fenwix.probe");
  return true;
}

TEST(NamesMark, WritesOnlyTheSites) {
  const TempFile file;
  if (!supportsUserAttributes(file.path())) GTEST_SKIP() << "no user extended attributes here";
  markFromInternet(file.path(), "https://user:pw@cdn.example.com:8443/path/file.zip?token=secret",
                   "http://example.org/page?q=private");
  EXPECT_EQ(attribute(file.path(), "user.xdg.origin.url"), "https://cdn.example.com:8443/");
  EXPECT_EQ(attribute(file.path(), "user.xdg.referrer.url"), "http://example.org/");
}

TEST(NamesMark, LeavesOutWhatIsNotAWebSite) {
  const TempFile file;
  if (!supportsUserAttributes(file.path())) GTEST_SKIP() << "no user extended attributes here";
  markFromInternet(file.path(), "https://example.com/a.zip", "");
  EXPECT_EQ(attribute(file.path(), "user.xdg.origin.url"), "https://example.com/");
  EXPECT_EQ(attribute(file.path(), "user.xdg.referrer.url"), "<none>");

  const TempFile other;
  markFromInternet(other.path(), "ftp://example.com/a.zip", "not a link");
  EXPECT_EQ(attribute(other.path(), "user.xdg.origin.url"), "<none>");
  EXPECT_EQ(attribute(other.path(), "user.xdg.referrer.url"), "<none>");
}

// A link in the finished file's place (swapped in by someone who can write to the folder) does
// not pass the mark on to the file it points at.
TEST(NamesMark, ALinkIsNotFollowed) {
  const TempFile file;
  if (!supportsUserAttributes(file.path())) GTEST_SKIP() << "no user extended attributes here";
  const std::string link = file.path() + ".link";
  fs::create_symlink(file.path(), link);
  markFromInternet(link, "https://example.com/a.zip", "https://example.com/");
  EXPECT_EQ(attribute(file.path(), "user.xdg.origin.url"), "<none>");
  EXPECT_EQ(attribute(file.path(), "user.xdg.referrer.url"), "<none>");
}

TEST(NamesMark, MissingFileIsNotAnError) {
  const TempFile file;
  markFromInternet(file.path() + ".gone", "https://example.com/a.zip", "https://example.com/");
  EXPECT_FALSE(fs::exists(file.path() + ".gone"));
}

}  // namespace
}  // namespace engine
