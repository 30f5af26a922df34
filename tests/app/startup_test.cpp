// Start-up pieces that need no display: paths, the instance key, the command line, the error
// log's line form and reading a damaged download list.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "app/command_line.h"
#include "app/download_list.h"
#include "app/error_log.h"
#include "app/last_chance.h"
#include "app/paths.h"
#include "engine/record.h"

// Throws through a noexcept frame, as an exception escaping a UI callback does. Outside the
// anonymous namespace, so the stack dump can name them.
[[noreturn]] void throwingStartupStep() { throw std::runtime_error("settings exploded"); }
// The exception reaches the noexcept boundary and the runtime calls std::terminate, so this call
// never returns. That is how the LastChance test gets to the handler set by InstallLastChance
// instead of an ordinary catch.
void noexceptCaller() noexcept { throwingStartupStep(); }

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test its own folder and deletes it with everything inside at scope end. The slash
// operator is plain text joining that creates nothing, so a test must make its own subfolders
// unless the code under test does.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array, not a
    // pointer to a literal. The result is copied into path_ before the array goes away.
    char tmpl[] = "/tmp/fenwix-startup-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

// Stands in for the process environment, so path tests never call setenv. The map is captured by
// value because the returned function outlives the argument. A name that is missing yields an
// empty string, which makes unset and empty look the same to resolvePaths.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(InstanceKey, IgnoresLetterCaseOfTheDataFolder) {
  // The expected keys are literals, not just compared with each other, so a change to the hashing
  // or the folding fails here even if it stays consistent within one build.
  EXPECT_EQ(InstanceKey("/tmp/fx1/Fenwix Data"), "Fenwix-158256159bf81d34");
  EXPECT_EQ(InstanceKey("/TMP/FX1/fenwix data"), "Fenwix-158256159bf81d34");
  EXPECT_EQ(InstanceKey("/home/ÜNÏ/Fenwix Data"), "Fenwix-89a4e3e8d26a286a");
  EXPECT_NE(InstanceKey("/tmp/fx1/Fenwix Data2"), InstanceKey("/tmp/fx1/Fenwix Data"));
}

TEST(Paths, DataFolderBesideTheProgramOrFromTheEnvironment) {
  TempDir t;
  // The bin folder does not exist yet: resolvePaths has to create the data folder along with its
  // parents, which the is_directory check below confirms.
  Paths p = resolvePaths(t / "bin/fenwix", envOf({{"HOME", t / "home"}}));
  EXPECT_EQ(p.Home, t / "bin");
  EXPECT_EQ(p.Data, t / "bin/Fenwix Data");
  EXPECT_TRUE(fs::is_directory(p.Data));
  EXPECT_FALSE(p.HomeFromEnv);
  EXPECT_EQ(p.ExtensionHome, t / "home/.local/share/Fenwix/Browser Extension");

  // FENWIX_HOME moves both the data and the extension folder, and the extension then no longer
  // goes under HOME.
  p = resolvePaths(t / "bin/fenwix", envOf({{"HOME", t / "home"}, {"FENWIX_HOME", t / "portable"}}));
  EXPECT_EQ(p.Data, t / "portable/Fenwix Data");
  EXPECT_EQ(p.ExtensionHome, t / "portable/Browser Extension");
  EXPECT_TRUE(p.HomeFromEnv);

  // FENWIX_DATA names the data folder itself, so no "Fenwix Data" is appended to it.
  p = resolvePaths(t / "bin/fenwix", envOf({{"HOME", t / "home"}, {"FENWIX_DATA", t / "elsewhere"}}));
  EXPECT_EQ(p.Data, t / "elsewhere");
}

TEST(Paths, AnInstalledCopyKeepsItsDataInTheConfigFolder) {
  TempDir t;
  fs::create_directories(t / "lib/fenwix");
  // Writing an empty string still creates the marker file, and the temporary stream closes at the
  // end of the statement, so the file is there before resolvePaths looks.
  std::ofstream(fs::path(t / "lib/fenwix") / InstalledMarker) << "";
  Paths p = resolvePaths(t / "lib/fenwix/fenwix", envOf({{"HOME", t / "home"}}));
  EXPECT_EQ(p.Data, t / "home/.config/Fenwix");
  EXPECT_FALSE(fs::exists(t / "lib/fenwix/Fenwix Data"));
  // The marker is still present here, so this shows that FENWIX_HOME takes precedence over it.
  p = resolvePaths(t / "lib/fenwix/fenwix", envOf({{"HOME", t / "home"}, {"FENWIX_HOME", t / "portable"}}));
  EXPECT_EQ(p.Data, t / "portable/Fenwix Data");
}

TEST(Paths, UnwritableDataFolderFallsBackToTheConfigFolder) {
  TempDir t;
  std::ofstream(t / "a-file") << "x";  // nothing can be created below a file, not even by root
  Paths p = resolvePaths(t / "bin/fenwix",
                         envOf({{"FENWIX_DATA", t / "a-file/data"}, {"XDG_CONFIG_HOME", t / "config"}}));
  EXPECT_EQ(p.Data, t / "config/Fenwix");
  EXPECT_TRUE(fs::is_directory(p.Data));
  EXPECT_FALSE(isWritableDir(t / "a-file/data"));
  EXPECT_TRUE(fs::is_empty(t / "config/Fenwix")) << "the write test leaves nothing behind";
}

TEST(CommandLine, ReadsFlagsAndTheFirstWebLink) {
  CommandLine c = parseCommandLine({"--hidden", "ftp://x/y", "HTTPS://a.example/f.zip", "http://b.example/", "--restarted",
                                    "--after=123", "--after=x"});
  EXPECT_TRUE(c.Hidden);
  EXPECT_TRUE(c.Restarted);
  EXPECT_EQ(c.URL, "HTTPS://a.example/f.zip");
  // The parser keeps the "x" as text without checking it; waitForExit is what turns down values
  // that are not process ids.
  EXPECT_EQ(c.AfterPids, (std::vector<std::string>{"123", "x"}));

  // The link is the first argument that fenwix-get would also take for one.
  const std::pair<std::vector<std::string>, std::string> links[] = {
      {{"ftp://only.example/file"}, ""},
      {{"http://", "https://"}, ""},
      {{"http://:80/no-host", "https://a b.example/f"}, ""},
      {{"example.com/f.zip", "http://c.example:8080/f?x=1"}, "http://c.example:8080/f?x=1"},
      {{"--after=http://d.example/", "https://[::1]/f"}, "https://[::1]/f"},
      {{}, ""},
  };
  // Rows with an empty second value expect no link at all: wrong scheme, no host, only a port, or
  // a space in the host. In the row with --after, the address inside the flag is not taken as the
  // link, so the next argument wins.
  for (const auto& [args, want] : links) {
    c = parseCommandLine(args);
    EXPECT_EQ(c.URL, want) << (args.empty() ? "(none)" : args.front());
    EXPECT_FALSE(c.Hidden);
  }
}

TEST(CommandLine, AfterWaitsForALiveProcessOnly) {
  // "0" and "-5" are numbers but name no single process, and "99999999999" does not fit a 32-bit
  // pid. The one second limit, far below the 15 s timeout, proves that these are refused at once
  // and not waited for.
  for (const char* bad : {"", "abc", "12x", "-5", "0", "99999999999"}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(waitForExit(bad, 15s)) << bad;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << bad;
  }
  pid_t child = fork();
  if (child == 0) {
    usleep(300'000);
    _exit(0);
  }
  // Nobody has reaped the child yet, so after it exits it remains a zombie whose pid still exists.
  // waitForExit must count that as ended, or it would run into the timeout.
  EXPECT_TRUE(waitForExit(std::to_string(child), 15s));
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs and -1 if it was already reaped.
  // Getting the pid back therefore shows both that the child had ended and that waitForExit left
  // its status uncollected.
  EXPECT_EQ(waitpid(child, &status, WNOHANG), child) << "returned before the process ended";
}

TEST(ErrorLog, LineCarriesRfc3339LocalTime) {
  // Copied into a string because the setenv calls below may invalidate the pointer from getenv.
  std::string savedTZ = std::getenv("TZ") ? std::getenv("TZ") : "";
  struct Case {
    const char* tz;
    const char* want;
  } cases[] = {
      {"UTC0", "[2026-12-15T09:04:05Z] disk full\n"},
      {"<+0330>-3:30", "[2026-12-15T12:34:05+03:30] disk full\n"},
      {"<-05>5", "[2026-12-15T04:04:05-05:00] disk full\n"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    // Makes the C library reread TZ; not every local time conversion does so by itself. POSIX
    // offsets count westward, so "-3:30" means ahead of UTC and 09:04:05 becomes 12:34:05+03:30.
    tzset();
    EXPECT_EQ(errorLogLine(1797325445, "disk full"), c.want) << c.tz;
  }
  if (savedTZ.empty()) {
    unsetenv("TZ");
  } else {
    setenv("TZ", savedTZ.c_str(), 1);
  }
  tzset();
}

TEST(LastChance, UncaughtExceptionIsLoggedWithItsStackAndExitsOne) {
  TempDir t;
  // The handler ends the process, so the crash happens in a child and the parent reads the log
  // afterwards. The child never unwinds this function, so its TempDir does not delete the folder
  // first.
  pid_t child = fork();
  if (child == 0) {
    OpenErrorLog(t.str());
    InstallLastChance();
    noexceptCaller();
    // Reached only if noexceptCaller returned; status 0 would then fail the check for 1 below.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A plain std::terminate aborts by signal, which would make this false.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(t / "error.log");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("] fatal: settings exploded\n"), std::string::npos) << log;
  EXPECT_NE(log.find("throwingStartupStep"), std::string::npos) << "the stack where it was thrown\n" << log;
}

TEST(DownloadList, DamagedFileIsKeptAsideAndTheBackupRead) {
  TempDir t;
  std::ofstream(t / "downloads.json") << "{\"downloads\": [tru";
  std::ofstream(t / "downloads.json.bak")
      << R"({"downloads": [{"id": "a", "url": "http://x/", "dir": "/home/u/Downloads", "filename": "x.bin"}]})";
  std::string notice;
  auto list = LoadDownloadList(t.str(), &notice);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->at(0).ID, "a");
  EXPECT_NE(notice.find("could not be read"), std::string::npos);
  bool keptAside = false;
  for (const auto& entry : fs::directory_iterator(t.str())) {
    if (entry.path().filename().string().rfind("downloads.json.damaged-", 0) == 0) keptAside = true;
  }
  EXPECT_TRUE(keptAside);
  // An unreadable file is moved away, not copied, unlike a list that loads in part, where the
  // original stays in place.
  EXPECT_FALSE(fs::exists(t / "downloads.json"));
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The files in `dir` whose name begins with `prefix`.
std::vector<std::string> filesStartingWith(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path().string());
  }
  return out;
}

// One entry that was not an object used to reject the whole list: the older .bak was loaded and
// the newer records vanished.
TEST(DownloadList, AnEntryThatIsNotAnObjectIsLeftOutAndTheOthersLoad) {
  TempDir t;
  const std::string text = R"({"downloads": [
    {"id": "a", "url": "http://x/a", "dir": "/d", "filename": "a.bin"}, 5, "b", null, [],
    {"id": "c", "url": "http://x/c", "dir": "/d", "filename": "c.bin"}]})";
  std::ofstream(t / "downloads.json") << text;
  // The backup holds a single record with another id, so finding "a" and "c" proves it was not
  // used.
  std::ofstream(t / "downloads.json.bak") << R"({"downloads": [{"id": "old", "dir": "/d", "filename": "o.bin"}]})";
  std::string notice;
  auto list = LoadDownloadList(t.str(), &notice);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u) << notice;
  EXPECT_EQ(list->at(0).ID, "a");
  EXPECT_EQ(list->at(1).ID, "c");
  // Entries are numbered from zero in the notice: "a" is entry 0, the four bad ones are 1 to 4,
  // and "c" is 5.
  for (const char* entry : {"entry 1 is not an object", "entry 2 is not", "entry 3 is not", "entry 4 is not"}) {
    EXPECT_NE(notice.find(std::string(entry)), std::string::npos) << entry << "\n" << notice;
  }
  // The file as it was is kept beside the one the next save replaces.
  const auto copies = filesStartingWith(t.str(), "downloads.json.damaged-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(readAll(copies[0]), text);
  EXPECT_NE(notice.find("kept the file as it was as " + copies[0]), std::string::npos) << notice;
  EXPECT_TRUE(fs::exists(t / "downloads.json"));
}

// A paused record named "../../../x/decoy.txt" used to resume into a file outside its folder.
TEST(DownloadList, NamesAndFoldersAreCleanedAsOnAdd) {
  struct Case {
    std::string dir, name;
    bool kept;
    std::string wantDir, wantName;
  } cases[] = {
      {"/d", "a.bin", true, "/d", "a.bin"},
      {"/d", "../../../x/decoy.txt", true, "/d", ".._.._.._x_decoy.txt"},
      {"/d", "..", true, "/d", "download"},
      {"/d", "", true, "/d", "download"},
      {"/d", "sub/a.bin", true, "/d", "sub_a.bin"},
      {"/d", "a\x01" "b.bin", true, "/d", "a_b.bin"},
      {"/d/./sub/../dl/", "a.bin", true, "/d/dl", "a.bin"},
      {"/d/./dl//", "a.bin", true, "/d/dl", "a.bin"},  // the same place: read so without a word
      {"/", "a.bin", true, "/", "a.bin"},
      {"relative/dl", "a.bin", false, "", ""},
      {"", "a.bin", false, "", ""},
      {"../..", "a.bin", false, "", ""},
  };
  // A fresh folder for each row keeps damaged copies left by one row out of the next row's count.
  for (const Case& c : cases) {
    TempDir t;
    engine::Record r;
    r.ID = "r1";
    r.URL = "http://x/a";
    r.Dir = c.dir;
    r.Filename = c.name;
    r.Status = engine::StatusPaused;
    r.Size = 100;
    r.Downloaded = 40;
    r.Segments = std::vector<engine::SegState>{{0, 99, 40}};
    std::ofstream(t / "downloads.json") << engine::MarshalRecords(std::vector<engine::Record>{r});
    std::string notice;
    auto list = LoadDownloadList(t.str(), &notice);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), c.kept ? 1u : 0u) << c.dir << " " << c.name;
    // A dropped row has an empty wantName, so it counts as changed too. "/d/./dl//" has no ".."
    // and keeps its name, so it must load with no notice and no copy.
    const bool changed = c.dir.find("..") != std::string::npos || c.wantName != c.name;
    EXPECT_EQ(notice.empty(), !changed) << notice;
    EXPECT_EQ(filesStartingWith(t.str(), "downloads.json.damaged-").size(), changed ? 1u : 0u) << c.name;
    if (!c.kept) continue;
    const engine::Record& got = list->at(0);
    EXPECT_EQ(got.Dir, c.wantDir);
    EXPECT_EQ(got.Filename, c.wantName);
    // Progress saved under another name belongs to a temporary file this record no longer names.
    EXPECT_EQ(got.Segments.has_value(), c.wantName == c.name) << c.name;
    // Only a new name resets progress. "/d/./sub/../dl/" is reported as changed, yet its name
    // stays "a.bin", so it keeps its segments and the 40 bytes.
    EXPECT_EQ(got.Downloaded, c.wantName == c.name ? 40 : 0) << c.name;
  }
}

}  // namespace
}  // namespace app
