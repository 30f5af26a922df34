#include "engine/names.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A fresh folder under the system temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "fenwix-names-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string path() const { return path_; }
  void touch(const std::string& name) const {
    const int fd = ::open((path_ + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }

 private:
  std::string path_;
};

bool validUTF8(std::string_view s) {
  // Decoding through std::mbrtowc would depend on the locale; a strict check is short.
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    const auto c1 = static_cast<unsigned char>(n > 1 ? s[i + 1] : 0);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) {
      return false;
    }
    i += n;
  }
  return true;
}

// What every sanitised name must be, whatever it came from.
void expectSafeElement(const std::string& name) {
  SCOPED_TRACE(name);
  EXPECT_FALSE(name.empty());
  EXPECT_NE(name, ".");
  EXPECT_NE(name, "..");
  EXPECT_TRUE(validUTF8(name));
  EXPECT_LE(name.size(), 220u);
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    EXPECT_FALSE(c < 0x20 || c == 0x7F) << "control byte " << int(c);
    EXPECT_EQ(std::string_view("<>:\"/\\|?*").find(ch), std::string_view::npos) << "character " << ch;
  }
  EXPECT_NE(name.back(), '.');
  EXPECT_NE(name.back(), ' ');
}

struct Case {
  std::string in;
  std::string want;
};

TEST(NamesExt, ExtOfAndExtName) {
  const std::vector<Case> extOf = {
      {"Movie.MP4", "mp4"}, {"archive.tar.gz", "gz"}, {"noext", ""}, {"file.", ""},
      {"a.abcdefghijkl", "abcdefghijkl"}, {"a.abcdefghijklm", ""}, {"a.tar-gz", ""}, {"dir.d/file", ""},
  };
  for (const auto& c : extOf) EXPECT_EQ(ExtOf(c.in), c.want) << c.in;

  const std::vector<Case> extName = {
      {"Report.PDF", ".PDF"}, {"a.tar.gz", ".gz"}, {".bashrc", ""}, {"file.", "."},
      {"dir.d/file", ""}, {"C:\\x.y\\Setup.Exe", ".Exe"}, {"noext", ""},
  };
  for (const auto& c : extName) EXPECT_EQ(ExtName(c.in), c.want) << c.in;
}

TEST(NamesSanitize, WindowsRules) {
  const std::vector<Case> cases = {
      {"  a<b>c:d.txt  ", "a_b_c_d.txt"},
      {"a**??b.zip", "a_b.zip"},
      {"tab\there\nnew.txt", "tab_here_new.txt"},
      {"many    spaces.txt", "many spaces.txt"},
      {"...", "download"},
      {"", "download"},
      {"???", "download"},
      {"name. . .", "name"},
      {"con.txt", "_con.txt"},
      {"LPT1", "_LPT1"},
      {"Com3.tar.gz", "_Com3.tar.gz"},
      {"nul .txt", "_nul .txt"},
      {"COM\u00b9.log", "_COM\u00b9.log"},
      {"console.txt", "console.txt"},
      {"caf\xe9.pdf", "caf\u00e9.pdf"},
      {"del\x7f" "c1\u0085.txt", "del_c1_.txt"},
      {"\u0645\u0633\u062a\u0646\u062f.pdf", "\u0645\u0633\u062a\u0646\u062f.pdf"},
  };
  for (const auto& c : cases) {
    const std::string got = Sanitize(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(Sanitize(got), got) << "not stable: " << c.in;
  }
}

TEST(NamesSanitize, DirectionOverridesRemoved) {
  // U+202E shows "invoice<RLO>fdp.exe" as "invoiceexe.pdf".
  EXPECT_EQ(Sanitize("invoice\u202efdp.exe"), "invoicefdp.exe");
  EXPECT_EQ(Sanitize("\u2066a\u2069b\u202a.mp4"), "ab.mp4");
  EXPECT_EQ(ExtOf(Sanitize("photo\u202egnp.scr")), "scr");
}

TEST(NamesSanitize, LongNamesKeepTheirExtension) {
  const std::vector<Case> cases = {
      {repeat("a", 296) + ".mp4", repeat("a", 196) + ".mp4"},
      // The extension keeps at most 16 code points, its dot included.
      {repeat("a", 250) + "." + repeat("b", 30), repeat("a", 184) + "." + repeat("b", 15)},
      // Multi-byte names are also held to 220 bytes, cut on a character boundary.
      {repeat("\u0436", 300) + ".mp4", repeat("\u0436", 108) + ".mp4"},
      {repeat("\U0001F600", 100), repeat("\U0001F600", 55)},
      // A cut that ends in a space loses it.
      {repeat("a", 199) + " " + repeat("b", 100), repeat("a", 199)},
  };
  for (const auto& c : cases) {
    const std::string got = Sanitize(c.in);
    EXPECT_EQ(got, c.want) << c.in.substr(0, 20);
    expectSafeElement(got);
  }
}

TEST(NamesSanitize, HostileNamesStayInsideTheFolder) {
  const std::vector<Case> cases = {
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"..\\..\\Windows\\win.ini", ".._.._Windows_win.ini"},
      {"/etc/passwd", "_etc_passwd"},
      {"C:\\Windows\\evil.exe", "C_Windows_evil.exe"},
      {"\\\\?\\UNC\\server\\share", "_UNC_server_share"},
      {"..", "download"},
      {".", "download"},
      {" .. ", "download"},
      {std::string("a\0b.txt", 7), "a_b.txt"},
      {std::string("\0", 1), "download"},
      {"\x01\x02\x1b[31m", "_[31m"},
      {"\xff\xfe\x2e\x2e", "\u00ff\u00fe"},
      {"aux", "_aux"},
      {"x:stream", "x_stream"},
  };
  for (const auto& c : cases) {
    const std::string got = Sanitize(c.in);
    EXPECT_EQ(got, c.want);
    expectSafeElement(got);
  }
  expectSafeElement(Sanitize(repeat("\u00e9/..", 1000)));
  expectSafeElement(Sanitize(repeat("\xe2\x82", 500)));  // truncated sequences
}

TEST(NamesText, Latin1HeaderTextSafeDecode) {
  EXPECT_EQ(latin1("A\xe9\x80"), "A\u00e9\u0080");
  EXPECT_EQ(headerText("\u00e9t\u00e9"), "\u00e9t\u00e9");
  EXPECT_EQ(headerText("\xe9t\xe9"), "\u00e9t\u00e9");

  const std::vector<Case> decode = {
      {"a%20b+c", "a b+c"},
      {"%E2%82%AC", "\u20ac"},
      {"%2F..%2F", "/../"},
      {"100%", "100%"},      // malformed escape: unchanged
      {"%zz.txt", "%zz.txt"},
      {"%FF%FE.txt", "%FF%FE.txt"},  // not UTF-8 once decoded: unchanged
  };
  for (const auto& c : decode) EXPECT_EQ(safeDecode(c.in), c.want) << c.in;
}

TEST(NamesContentDisposition, Forms) {
  const std::vector<Case> cases = {
      {"attachment; filename*=UTF-8''%E2%82%AC%20rates.txt", "\u20ac rates.txt"},
      {"attachment; filename*=utf8''%C3%A9t%C3%A9.pdf", "\u00e9t\u00e9.pdf"},
      {"attachment; filename*=iso-8859-1'en'%A3%20rates.txt", "\u00a3 rates.txt"},
      {"attachment; filename*=ISO-8859-1''50%off.txt", "50%off.txt"},
      {"attachment; filename*=UTF-8''100%.txt", "100%.txt"},
      {"attachment; filename*= UTF-8''\"quoted.zip\" ", "quoted.zip"},
      // The extended form wins wherever it stands.
      {"attachment; filename=\"plain.zip\"; filename*=UTF-8''real%20name.zip", "real name.zip"},
      {"attachment; FILENAME*=UTF-8''%E2%82%AC.pdf; filename=\"x.pdf\"", "\u20ac.pdf"},
      {"attachment; filename=\"say \\\"hi\\\" \\a.txt\"", "say _hi_ a.txt"},
      {"attachment; filename=\"R\u00e9sum\u00e9.pdf\"", "R\u00e9sum\u00e9.pdf"},
      {"attachment; filename=\"R\xe9sum\xe9.pdf\"", "R\u00e9sum\u00e9.pdf"},
      {"attachment; filename=report%20v2.pdf; size=10", "report v2.pdf"},
      {"attachment; filename= caf\xe9.txt ", "caf\u00e9.txt"},
      {"ATTACHMENT; FILENAME=\"Upper.TXT\"", "Upper.TXT"},
      {"inline", ""},
      {"attachment; filename=\"\"", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FromContentDisposition(c.in), c.want) << c.in;
}

TEST(NamesContentDisposition, HostileValues) {
  const std::vector<Case> cases = {
      {"attachment; filename=\"../../etc/passwd\"", ".._.._etc_passwd"},
      {"attachment; filename*=UTF-8''..%2F..%2F.bashrc", ".._.._.bashrc"},
      {"attachment; filename*=UTF-8''%2E%2E", "download"},
      {"attachment; filename=\"..\\\\..\\\\boot.ini\"", ".._.._boot.ini"},
      {"attachment; filename=%00evil.exe", "_evil.exe"},
      {"attachment; filename*=UTF-8''%0D%0Aevil.sh", "_evil.sh"},
      {"attachment; filename=\"/abs/path.sh\"", "_abs_path.sh"},
      {"attachment; filename=\"NUL.txt\"", "_NUL.txt"},
      {"attachment; filename*=UTF-8''gpj.%E2%80%AEexe", "gpj.exe"},
      // A charset the system does not know gives no name; the link's name is used instead.
      {"attachment; filename*=x-weird''%FF%FE.txt", ""},
  };
  for (const auto& c : cases) {
    const std::string got = FromContentDisposition(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    if (!got.empty()) expectSafeElement(got);
  }
}

// The header is read as parameters: names inside other names or inside quoted values are not
// parameters; filename* is decoded in any charset the system knows, falling back to filename;
// encoded words in a plain filename are decoded as browsers do; malformed values are read leniently.
TEST(NamesContentDisposition, ParametersCharsetsAndMalformedValues) {
  const std::vector<Case> cases = {
      // Hostile: the pattern search used to find these.
      {"attachment; xfilename=evil.exe; filename=\"report.pdf\"", "report.pdf"},
      {"attachment; xfilename=evil.exe", ""},
      {"attachment; comment=\"filename*=UTF-8''evil.exe\"; filename=\"report.pdf\"", "report.pdf"},
      {"attachment; comment=\"x; filename=evil.exe\"", ""},
      {"attachment; filename*=UTF-8//TRANSLIT''x.txt; filename=safe.txt", "safe.txt"},
      // Charsets other than UTF-8.
      {"attachment; filename*=EUC-JP''%A5%C6%A5%B9%A5%C8.txt", "\u30c6\u30b9\u30c8.txt"},
      {"attachment; filename*=Shift_JIS''%83e%83X%83g.txt", "\u30c6\u30b9\u30c8.txt"},
      {"attachment; filename*=euc-kr''%C7%D1%B1%B9%BE%EE.hwp", "\ud55c\uad6d\uc5b4.hwp"},
      {"attachment; filename*=windows-1251''%CE%F2%F7%E5%F2.doc", "\u041e\u0442\u0447\u0435\u0442.doc"},
      {"attachment; filename*=GB18030''%B1%A8%B8%E6.pdf", "\u62a5\u544a.pdf"},
      {"attachment; filename*=windows-1252''%80%20price.txt", "\u20ac price.txt"},
      {"attachment; filename*=x-weird''%FF.txt; filename=\"fallback.txt\"", "fallback.txt"},
      {"attachment; filename*=UTF-8; filename=\"no-apostrophes.txt\"", "no-apostrophes.txt"},
      // Quoting.
      {"attachment; filename*=\"UTF-8''quoted%20value.txt\"", "quoted value.txt"},
      {"attachment; filename=\"a;b.txt\"", "a;b.txt"},
      {"attachment; filename=\"unterminated.pdf", "unterminated.pdf"},
      {"attachment; filename=\"closed.pdf\"junk; size=3", "closed.pdf"},
      // Encoded words in a plain filename.
      {"attachment; filename=\"=?utf-8?Q?caf=C3=A9_menu.pdf?=\"", "caf\u00e9 menu.pdf"},
      {"attachment; filename=\"=?ISO-8859-1?B?Y2Fm6S5wZGY=?=\"", "caf\u00e9.pdf"},
      {"attachment; filename==?UTF-8?B?0L7RgtGH0ZHRgi5kb2M=?=", "\u043e\u0442\u0447\u0451\u0442.doc"},
      {"attachment; filename=\"=?utf-8?Q?a?= =?utf-8?Q?b.txt?=\"", "ab.txt"},
      {"attachment; filename=\"=?bogus?Q?x?=.txt\"", "=_bogus_Q_x_=.txt"},
      // Shapes of the header.
      {"attachment; filename=first.pdf; filename=second.pdf", "first.pdf"},
      {"filename=\"no-type.txt\"", "no-type.txt"},
      {"attachment;;; FileName = spaced.txt ;", "spaced.txt"},
      {"attachment; filename", ""},
      {"attachment; =value; filename=after.txt", "after.txt"},
  };
  for (const auto& c : cases) {
    const std::string got = FromContentDisposition(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    if (!got.empty()) expectSafeElement(got);
  }
}

TEST(NamesURL, FromURL) {
  const std::vector<Case> cases = {
      {"https://example.com/download.php?id=5", "download.php"},
      {"https://example.com/files/My%20Movie.mkv", "My Movie.mkv"},
      {"https://example.com/get?file=%2Fpub%2Fdocs%2Freport.pdf", "report.pdf"},
      {"https://example.com/get?id=7&path=C%3A%5Cfiles%5Csetup.exe", "setup.exe"},
      {"https://example.com/stream?name=a+b.mp3", "a b.mp3"},
      {"https://example.com/x?flag&bad=%zz.zip&name=f.zip", "f.zip"},
      {"https://example.com/dir/", "dir"},
      {"https://example.com/get?id=7", "get"},
      {"https://example.com", "example.com"},
      {"https://example.com:8443/", "example.com"},
      {"http://[::1]:8080/", "_1"},
      {"https://example.com/a%ZZb", "a%ZZb"},
      {"not a url", ""},
      {"/relative/file.zip", ""},
      {"file:///etc/passwd", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FromURL(c.in), c.want) << c.in;
}

TEST(NamesURL, HostileLinks) {
  const std::vector<Case> cases = {
      {"https://e.com/..%2F..%2Fetc%2Fpasswd", ".._.._etc_passwd"},
      {"https://e.com/a/%2e%2e", "download"},
      {"https://e.com/%00.exe", "_.exe"},
      {"https://e.com/x%5C..%5Cwin.ini", "x_.._win.ini"},
      {"https://e.com/get?f=..%2F..%2Fsecret.key", "secret.key"},
      {"https://e.com/get?f=C%3A%5CWindows%5Csystem32%5Ccon.txt", "_con.txt"},
      {"https://e.com/" + repeat("a", 400) + ".zip", repeat("a", 196) + ".zip"},
  };
  for (const auto& c : cases) {
    const std::string got = FromURL(c.in);
    EXPECT_EQ(got, c.want) << c.in.substr(0, 60);
    expectSafeElement(got);
  }
}

TEST(NamesDecide, Precedence) {
  struct DecideCase {
    std::string cd, url, finalURL, mime, want;
  };
  const std::vector<DecideCase> cases = {
      {"attachment; filename=\"cd.zip\"", "https://e.com/u.iso", "https://e.com/f.bin", "", "cd.zip"},
      {"", "https://e.com/u.iso", "https://cdn.e.com/f.bin", "", "f.bin"},
      {"", "https://e.com/file.zip", "https://cdn.e.com/download", "", "file.zip"},
      {"", "https://e.com/file.zip", "", "", "file.zip"},
      {"", "https://e.com/a", "https://e.com/b", "", "b"},
      {"", "https://e.com/getfile", "", "application/pdf", "getfile.pdf"},
      {"", "https://e.com/getfile", "", "Application/PDF; charset=binary", "getfile.pdf"},
      {"", "https://e.com/page", "", "text/html; charset=utf-8", "page"},
      {"", "https://e.com/page", "", "TEXT/HTML", "page"},
      {"", "https://e.com/a.zip", "", "application/pdf", "a.zip"},
      {"attachment", "", "", "", "download"},
      {"", "", "", "video/mp4", "download.mp4"},
      {"", "https://e.com/" + repeat("a", 300), "", "application/pdf", repeat("a", 196) + ".pdf"},
      {"attachment; filename=\"..\"", "https://e.com/real.zip", "", "", "download"},
  };
  for (const auto& c : cases) {
    const std::string got = DecideFilename(c.cd, c.url, c.finalURL, c.mime);
    EXPECT_EQ(got, c.want) << c.cd << " | " << c.url << " | " << c.finalURL << " | " << c.mime;
    expectSafeElement(got);
  }
}

TEST(NamesSite, SiteOf) {
  const std::vector<Case> cases = {
      {"https://user:secret@cdn.example.com/path/file.zip?token=1#frag", "https://cdn.example.com/"},
      {"HTTP://Example.com:8080/a", "http://Example.com:8080/"},
      {"http://[::1]:9000/x", "http://[::1]:9000/"},
      {"ftp://example.com/file", ""},
      {"mailto:someone@example.com", ""},
      {"example.com/file", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(siteOf(c.in), c.want) << c.in;
}

TEST(NamesPaths, PathKeyIgnoresCaseAndCleans) {
  EXPECT_EQ(PathKey("/dl", "File.ZIP"), "/dl/file.zip");
  EXPECT_EQ(PathKey("/dl/", "a"), "/dl/a");
  EXPECT_EQ(PathKey("/dl//x/..", "A"), "/dl/a");
  EXPECT_EQ(PathKey("/DL", "\u00c4rger.TXT"), "/dl/\u00e4rger.txt");
  EXPECT_EQ(PathKey("/dl", "a"), PathKey("/DL/", "A"));
  EXPECT_NE(PathKey("/dl", "a"), PathKey("/dl", "b"));
}

TEST(NamesPaths, ReserveClaimsUnfinishedTargetsOnly) {
  PathKeys keys;
  EXPECT_FALSE(Reserve(keys, StatusCompleted, "/dl", "a.zip"));
  EXPECT_FALSE(Reserve(keys, StatusQueued, "", "a.zip"));
  EXPECT_FALSE(Reserve(keys, StatusQueued, "/dl", ""));
  EXPECT_TRUE(keys.empty());
  for (const char* status : {"queued", "connecting", "downloading", "finishing", "paused", "error"}) {
    EXPECT_TRUE(Reserve(keys, StatusFromText(status).value(), "/dl", std::string(status) + ".zip")) << status;
  }
  EXPECT_EQ(keys.size(), 6u);
  EXPECT_TRUE(keys.contains(PathKey("/DL", "Paused.ZIP")));
}

TEST(NamesPaths, SameNameAddedTwiceBeforeAnyFileExists) {
  const TempDir dir;
  for (const char* action : {"rename", "overwrite"}) {
    SCOPED_TRACE(action);
    PathKeys keys;
    const std::string first = TargetName(dir.path(), "Setup.exe", keys, OnDuplicateFromText(action));
    ASSERT_TRUE(Reserve(keys, StatusQueued, dir.path(), first));
    const std::string second = TargetName(dir.path(), "setup.EXE", keys, OnDuplicateFromText(action));
    EXPECT_EQ(first, "Setup.exe");
    EXPECT_EQ(second, "setup (1).EXE");
  }
}

TEST(NamesPaths, TemporaryFileNeverMeetsAnotherTarget) {
  // A queued download has no file yet; its ".fenwix" file must still not become another target.
  const TempDir dir;
  for (const char* action : {"rename", "overwrite"}) {
    SCOPED_TRACE(action);
    PathKeys keys;
    Reserve(keys, StatusQueued, dir.path(), "a.zip");
    Reserve(keys, StatusPaused, dir.path(), "b.bin.fenwix");
    EXPECT_EQ(TargetName(dir.path(), "a.zip.FENWIX", keys, OnDuplicateFromText(action)), "a.zip (1).FENWIX");
    EXPECT_EQ(TargetName(dir.path(), "b.bin", keys, OnDuplicateFromText(action)), "b (1).bin");
    EXPECT_EQ(TargetName(dir.path(), "c.zip", keys, OnDuplicateFromText(action)), "c.zip");
  }
  EXPECT_EQ(BlockingKeys("/DL", "A.zip.Fenwix"),
            (std::vector<std::string>{"/dl/a.zip.fenwix", "/dl/a.zip.fenwix.fenwix", "/dl/a.zip"}));
}

TEST(NamesPaths, OverwriteKeepsAnExistingFinishedFile) {
  const TempDir dir;
  dir.touch("movie.mp4");
  EXPECT_EQ(TargetName(dir.path(), "movie.mp4", {}, OnDuplicate::Overwrite), "movie.mp4");
  EXPECT_EQ(TargetName(dir.path(), "movie.mp4", {}, OnDuplicate::Rename), "movie (1).mp4");
}

TEST(NamesPaths, UniqueNameNumbering) {
  struct UniqueCase {
    std::vector<std::string> existing;
    std::string name, want;
  };
  const std::vector<UniqueCase> cases = {
      {{}, "a.zip", "a.zip"},
      {{"a.zip", "a (1).zip"}, "a.zip", "a (2).zip"},
      {{"a.zip.fenwix"}, "a.zip", "a (1).zip"},
      {{"a (1).zip.fenwix", "a.zip"}, "a.zip", "a (2).zip"},
      {{"file (3).zip"}, "file (3).zip", "file (1).zip"},
      {{"README"}, "README", "README (1)"},
      {{".bashrc"}, ".bashrc", ".bashrc (1)"},
      {{"x.tar.gz"}, "x.tar.gz", "x.tar (1).gz"},
  };
  for (const auto& c : cases) {
    const TempDir dir;
    for (const auto& f : c.existing) dir.touch(f);
    EXPECT_EQ(UniqueName(dir.path(), c.name), c.want) << c.name;
  }
}

TEST(NamesPaths, UniqueNameSeesFoldersAndDanglingLinks) {
  const TempDir dir;
  fs::create_directory(dir.path() + "/data.bin");
  fs::create_symlink(dir.path() + "/nowhere", dir.path() + "/link.bin");
  EXPECT_EQ(UniqueName(dir.path(), "data.bin"), "data (1).bin");
  EXPECT_EQ(UniqueName(dir.path(), "link.bin"), "link (1).bin");
  EXPECT_EQ(UniqueName(dir.path() + "/missing-folder", "x.bin"), "x.bin");
}

TEST(NamesPaths, UniqueNameFallsBackToTheClock) {
  const TempDir dir;
  PathKeys keys{PathKey(dir.path(), "v.mp4")};
  for (int n = 1; n < 10000; ++n) keys.insert(PathKey(dir.path(), "v (" + std::to_string(n) + ").mp4"));
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::string got = UniqueName(dir.path(), "V.MP4", keys);
  ASSERT_TRUE(got.starts_with("V (") && got.ends_with(").MP4")) << got;
  EXPECT_GE(std::stoll(got.substr(3, got.size() - 8)), before);
}

}  // namespace
}  // namespace engine
