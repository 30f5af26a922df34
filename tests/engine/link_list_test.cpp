// Lists of downloads in and out: aria2 input files with their options, texts of links, the errors
// that name a line, and a written list read back.
#include "engine/link_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine {
namespace {

// A repeated digit is enough for a digest, since the length and the digits are what count: 64 hex
// digits make the 256 bits of SHA-256, 32 make the 128 of md5.
std::string hex(char c, size_t n) { return std::string(n, c); }

TEST(LinkListTest, Aria2InputFileOptionsBecomeTheDownloadsHints) {
  // Lines count from 1, with comments and blanks included: the comment is 1, the first link 2 with
  // its options on 3 to 11, the blank 12, the second link 13 with options on 14 to 16. A line
  // added here shifts the numbers expected below.
  const std::string text =
      "# two downloads and a comment\n"
      "https://files.example/big.iso\thttps://mirror.example/big.iso\n"
      "  dir=/srv/iso\n"
      "  out=ubuntu.iso\n"
      "\theader=Referer: https://files.example/list\n"
      "  header=User-Agent: Wget/1.21\n"
      "  header=Cookie: a=1\n"
      "  header=Cookie: b=2\n"
      "  checksum=SHA-256=" + hex('A', 64) + "\n"
      "  split=64\n"
      "  max-download-limit=512K\n"
      "\n"
      "http://files.example/notes.txt\r\n"
      "  out=notes.txt\r\n"
      "  continue=true\r\n"
      "  header=X-Token: secret\r\n";
  auto read = ReadLinkList(text);
  ASSERT_TRUE(read.Ok()) << read.Err.Text();
  const LinkList& list = read.Value;
  EXPECT_TRUE(list.Aria2);
  ASSERT_EQ(list.Entries.size(), 2u);

  const LinkHints& iso = list.Entries[0].Hints;
  EXPECT_EQ(list.Entries[0].Line, 2);
  EXPECT_EQ(iso.URL, "https://files.example/big.iso");
  EXPECT_EQ(iso.Dir, "/srv/iso");
  EXPECT_EQ(iso.Filename, "ubuntu.iso");
  EXPECT_EQ(iso.Headers.Referrer, "https://files.example/list");
  EXPECT_EQ(iso.Headers.UserAgent, "Wget/1.21");
  // Two Cookie headers do not replace one another; they are joined with "; " in the order of their
  // lines.
  EXPECT_EQ(iso.Cookies, "a=1; b=2");
  // The algorithm and the digits were given in upper case and come back in lower case.
  EXPECT_EQ(iso.Checksum, "sha-256=" + hex('a', 64));
  EXPECT_EQ(iso.Connections, 32) << "split beyond the most connections is clamped";
  // K is 1024 bytes, so 512K is 524288 bytes per second.
  EXPECT_EQ(iso.SpeedLimit, 512 * 1024);

  const LinkHints& notes = list.Entries[1].Hints;
  EXPECT_EQ(list.Entries[1].Line, 13);
  // This entry's lines end in \r\n; a carriage return left on the link or the name would fail
  // these comparisons.
  EXPECT_EQ(notes.URL, "http://files.example/notes.txt");
  EXPECT_EQ(notes.Filename, "notes.txt");
  // Options belong to the link above them, so /srv/iso of the first entry does not carry over.
  EXPECT_EQ(notes.Dir, "");

  std::vector<std::pair<int, std::string>> notices;
  for (const ListNotice& n : list.Notices) notices.emplace_back(n.Line, n.Text);
  // What the reader cannot use is told in a notice and does not fail the list. The notices come in
  // line order, and the header's notice gives its name without its value.
  EXPECT_EQ(notices, (std::vector<std::pair<int, std::string>>{
                         {2, "only the first http or https link of the line is used; the mirrors are not"},
                         {15, "option \"continue\" is not used"},
                         {16, "header \"X-Token\" is not sent (only Referer, User-Agent and Cookie are)"}}));
}

// A skipped link still owns the options under it. Otherwise out=a.zip would count as an option
// before any link, or pass to b.zip. The skip gives one notice, for the link and not for its
// option.
TEST(LinkListTest, LinksThatAreNotWebLinksAreSkippedWithTheirOptions) {
  auto read = ReadLinkList("ftp://old.example/a.zip\n  out=a.zip\nhttps://new.example/b.zip\n  out=b.zip\n");
  ASSERT_TRUE(read.Ok()) << read.Err.Text();
  ASSERT_EQ(read.Value.Entries.size(), 1u);
  EXPECT_EQ(read.Value.Entries[0].Hints.Filename, "b.zip");
  ASSERT_EQ(read.Value.Notices.size(), 1u);
  EXPECT_EQ(read.Value.Notices[0].Line, 1);
  EXPECT_EQ(read.Value.Notices[0].Text, "skipped \"ftp://old.example/a.zip\": not an http or https link");
}

TEST(LinkListTest, BadInputNamesItsLine) {
  struct Case {
    std::string name;
    std::string text;
    // 0 is for an error that concerns the whole text and no single line.
    int line;
    // The start of the expected message; "checksum: " leaves open the words that follow it.
    std::string message;
  } cases[] = {
      {"option before any link", "  dir=/x\nhttps://a.example/f\n  out=f\n", 1, "an option before any link: \"dir=/x\""},
      {"not name=value", "https://a.example/f\n  out=f\n  =oops\n", 3, "expected name=value, not \"=oops\""},
      {"split not a number", "https://a.example/f\n  split=many\n", 2, "split needs a whole number of connections, not \"many\""},
      {"split zero", "https://a.example/f\n  split=0\n", 2, "split needs a whole number of connections, not \"0\""},
      {"bad checksum", "https://a.example/f\n  out=f\n  checksum=sha-256=abc\n", 3, "checksum: "},
      {"unknown algorithm", "https://a.example/f\n  checksum=crc32=00000000\n", 2, "checksum: "},
      {"header without colon", "https://a.example/f\n  header=Referer\n", 2, "header needs \"Name: value\", not \"Referer\""},
      {"bad speed", "https://a.example/f\n  max-download-limit=fast\n", 2, "max-download-limit needs a speed such as 500K or 2M, not \"fast\""},
      {"empty out", "https://a.example/f\n  out=\n", 2, "out needs a file name"},
      {"no link at all", "just words, no links\n", 0, "no http or https link in it"},
      {"only skipped links", "ftp://a.example/f\n  out=f\n", 0, "no http or https link in it"},
  };
  for (const Case& c : cases) {
    auto read = ReadLinkList(c.text);
    ASSERT_FALSE(read.Ok()) << c.name;
    // The typed error gives line and message apart; the assertion below stops the test before a
    // null pointer is read.
    const ListError* e = read.Err.As<ListError>();
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->Line, c.line) << c.name;
    EXPECT_EQ(e->Msg.substr(0, c.message.size()), c.message) << c.name << ": " << e->Msg;
    if (c.line > 0) {
      EXPECT_EQ(read.Err.Text().substr(0, 5 + std::to_string(c.line).size()), "line " + std::to_string(c.line)) << c.name;
    }
  }
}

// With no option lines the links are picked out of running text: the comma and full stop after a
// link are not part of it, an indented line is no option, and a link met again gives no second
// entry, so three links make two.
TEST(LinkListTest, TextWithoutOptionsIsReadAsAnyTextOfLinks) {
  auto read = ReadLinkList("See https://a.example/one.zip, and\n  also https://b.example/two.zip.\nhttps://a.example/one.zip\n");
  ASSERT_TRUE(read.Ok()) << read.Err.Text();
  EXPECT_FALSE(read.Value.Aria2);
  ASSERT_EQ(read.Value.Entries.size(), 2u);
  EXPECT_EQ(read.Value.Entries[0].Hints.URL, "https://a.example/one.zip");
  EXPECT_EQ(read.Value.Entries[1].Hints.URL, "https://b.example/two.zip");
}

// Sets where a download comes from and goes to; the other fields keep their defaults, so a test
// adds just what it wants to see written.
Record exported(const std::string& url, const std::string& dir, const std::string& name) {
  Record r;
  r.URL = url;
  r.Dir = dir;
  r.Filename = name;
  return r;
}

TEST(LinkListTest, WrittenListsReadBackTheSameDownloads) {
  // The link holds "=" and "&" and the name a space and brackets, which must survive the
  // name=value form unchanged.
  Record full = exported("https://a.example/x.bin?k=1&v=2", "/home/u/Downloads/Programs", "x (1).bin");
  full.Headers = {"https://a.example/page", "Agent/2"};
  full.Checksum = "md5=" + hex('0', 32);
  full.Connections = 4;
  // Not a multiple of 1024, so a writer that rounded to whole K would not give this number back.
  full.SpeedLimit = 300000;
  full.Cookies = "session=secret";
  Record plain = exported("https://b.example/y.mp4", "/home/u/دانلود", "ویدیو.mp4");
  // Written as it is, this folder would break its option over two lines and spoil the list for the
  // reader.
  Record multiline = exported("https://c.example/z", "/tmp/a\nb", "z");
  const std::vector<Record> records = {full, plain, multiline};

  auto aria2 = ReadLinkList(WriteAria2Input(records));
  ASSERT_TRUE(aria2.Ok()) << aria2.Err.Text();
  ASSERT_EQ(aria2.Value.Entries.size(), 3u);
  // No notices means that the writer put out nothing that the reader would pass over.
  EXPECT_TRUE(aria2.Value.Notices.empty());
  const LinkHints& a = aria2.Value.Entries[0].Hints;
  EXPECT_EQ(a.URL, full.URL);
  EXPECT_EQ(a.Dir, full.Dir);
  EXPECT_EQ(a.Filename, full.Filename);
  EXPECT_EQ(a.Headers.Referrer, "https://a.example/page");
  EXPECT_EQ(a.Headers.UserAgent, "Agent/2");
  EXPECT_EQ(a.Checksum, full.Checksum);
  EXPECT_EQ(a.Connections, 4);
  EXPECT_EQ(a.SpeedLimit, 300000);
  EXPECT_EQ(a.Cookies, "") << "cookies are not written out";
  EXPECT_EQ(aria2.Value.Entries[1].Hints.Dir, plain.Dir);
  EXPECT_EQ(aria2.Value.Entries[1].Hints.Filename, plain.Filename);
  EXPECT_EQ(aria2.Value.Entries[2].Hints.Dir, "") << "a folder that cannot be written on one line is left out";

  auto links = ReadLinkList(WriteLinks(records));
  ASSERT_TRUE(links.Ok()) << links.Err.Text();
  ASSERT_EQ(links.Value.Entries.size(), 3u);
  EXPECT_EQ(links.Value.Entries[0].Hints.URL, full.URL);
  // The plain form is one link a line in the order of the records, with a newline after the last
  // one too.
  EXPECT_EQ(WriteLinks(records), full.URL + "\n" + plain.URL + "\n" + multiline.URL + "\n");
}

}  // namespace
}  // namespace engine
