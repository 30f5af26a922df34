// Telling copied text apart (one download link, a list of links, anything else) and reading a
// text file of links in whatever Unicode encoding it was saved.
#include "app/download_links.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/settings.h"
#include "engine/links.h"

namespace app {
namespace {

struct Case {
  const char* text;
  bool downloadLink;
  bool linkList;
};

TEST(DownloadLinks, DownloadLinkAndLinkListByTheCapturedTypes) {
  const std::vector<std::string>& exts = DefaultCaptureExts();
  // A single link must end in a captured type once surrounding blanks, letter case, query and
  // fragment are set aside. A list needs every blank-separated word to be an http or https link
  // and at least one of them to have a captured type: an article plus b.zip passes, two articles
  // do not. No row is both, so one link is never a list.
  const Case cases[] = {
      {"https://files.example/movie.mp4", true, false},
      {"  HTTPS://files.example/path/Movie.MP4 \n", true, false},
      {"https://files.example/live/index.M3U8", true, false},
      {"https://files.example/movie.mp4?token=1#t=10", true, false},
      {"https://site.example/article", false, false},
      {"https://site.example/page.html", false, false},
      {"https://files.example/dir.zip/", false, false},
      {"ftp://files.example/movie.mp4", false, false},
      {"https://files.example/my movie.mp4", false, false},
      {"https:///movie.mp4x", false, false},
      {"https://site.example/a https://site.example/b", false, false},
      {"https://site.example/a\nhttps://files.example/b.zip", false, true},
      {"https://files.example/a.zip\thttps://files.example/b.zip", false, true},
      {"https://files.example/a.zip see https://files.example/b.zip", false, false},
      {"https://files.example/a.zip ftp://files.example/b.zip", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDownloadLink(c.text, exts), c.downloadLink) << c.text;
    EXPECT_EQ(isLinkList(c.text, exts), c.linkList) << c.text;
  }
  // The link is 22 + 4100 + 4 = 4126 bytes long, so it is refused for its length although .zip is
  // a captured type.
  EXPECT_FALSE(isDownloadLink("https://files.example/" + std::string(4100, 'a') + ".zip", exts)) << "over 4096 bytes";
  EXPECT_FALSE(isDownloadLink("https://files.example/tool.exe", {"zip"})) << "only the captured types count";
}

class TextFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fenwix-links-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

// "https://a.example/x.zip\r\n" in UTF-16 with its byte-order mark.
std::string utf16(const std::string& ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    // The braces build a two-byte string from the characters, which keeps the zero byte; a C
    // string would end at it. For 'h' this gives 00 68 in big-endian and 68 00 in little-endian
    // order. One unit per character is right for ASCII only.
    out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

TEST_F(TextFile, UnicodeEncodingsAreRead) {
  const std::string text = "https://a.example/x.zip\r\nhttps://b.example/y.zip";
  EXPECT_EQ(readTextFile(write("le.txt", utf16(text, false))), text);
  EXPECT_EQ(readTextFile(write("be.txt", utf16(text, true))), text);
  EXPECT_EQ(readTextFile(write("bom.txt", "\xEF\xBB\xBF" + text)), text);
  // Beyond the equal text, the decoded file must still split into two links at its line break.
  EXPECT_EQ(engine::ExtractLinks(readTextFile(write("le2.txt", utf16(text, false)))).size(), 2u);
}

TEST_F(TextFile, OnlyTheFirst16MiBAreRead) {
  std::string line = "https://files.example/part.zip\n";
  std::string bytes;
  while (bytes.size() < (20u << 20)) bytes += line;
  // The file is a little over 20 MiB in lines of 31 bytes. 16 MiB is 16777216 bytes, which ends 16
  // bytes into a line, so the limit cuts by bytes and may leave a partial last link.
  std::string text = readTextFile(write("big.txt", bytes));
  EXPECT_EQ(text.size(), MaxLinkFileBytes);
  EXPECT_EQ(text, bytes.substr(0, MaxLinkFileBytes));
}

// A file that cannot be opened gives the same result as an empty one, so callers cannot tell the
// two apart.
TEST_F(TextFile, AMissingFileIsEmpty) { EXPECT_EQ(readTextFile(dir_ + "/none.txt"), ""); }

}  // namespace
}  // namespace app
