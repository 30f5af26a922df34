// The shell's desktop services against stand-ins: logind on a private system bus, a notification
// daemon, a panel's StatusNotifierWatcher and the settings portal on the test's session bus (each
// test runs in its own session, see scripts/with_display.sh). The machine's own system bus is
// never used: the power tests point DBUS_SYSTEM_BUS_ADDRESS at a bus they started themselves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/desktop_bus.h"
#include "tests/support/poll.h"
#include "win/autostart.h"
#include "win/icon.h"
#include "win/identity.h"
#include "win/launcher.h"
#include "win/notify.h"
#include "win/power.h"
#include "win/process.h"
#include "win/theme.h"
#include "win/tray.h"
#include "win/ui.h"

namespace win {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// An unset variable gives an empty string, since a std::string must not be built from a null
// pointer.
std::string sessionAddress() {
  const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return a ? a : "";
}

// Runs the UI thread's loop until `done` or `limit`; true when done.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  // The steady clock keeps the limit right even if the system time is changed during a test.
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so one that already holds succeeds even with no
  // time left. `done` may itself pump or run a command, as registeredItem() does, and then the
  // wait can overrun the limit by the length of that call.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    PumpFor(10ms);
  }
  return true;
}

// Runs a command on another thread while the UI loop keeps answering (the command may call us).
// The command's output; it runs in a UTF-8 locale whatever this process's, since gdbus prints
// the texts it reads in the locale's characters.
std::string runWhilePumping(const std::vector<std::string>& command) {
  std::vector<std::string> argv = {"env", "LC_ALL=C.UTF-8"};
  argv.insert(argv.end(), command.begin(), command.end());
  // The command needs its own thread because it may call objects that this process exports:
  // blocking here would leave the UI loop unable to answer, and both sides would wait. The
  // argument list is captured by copy, so the thread shares nothing with this frame.
  auto result = std::async(std::launch::async, [argv] { return testsrv::runCommand(argv); });
  // The result is not checked: past 20 s the pumping ends and get() below waits for the command
  // without it.
  pumpUntil([&] { return result.wait_for(0ms) == std::future_status::ready; }, 20s);
  return result.get();
}

// A file that cannot be opened reads as an empty string, so callers can poll with it and search
// the text without a separate check.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Owns a fresh directory for one test and deletes it with its contents at the end of the scope,
// also when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/fenwix-shell-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    // With an error_code, remove_all reports failure there instead of throwing a filesystem_error
    // out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    base::Error err = Init("");
    // An Error converts to true when something failed, so ASSERT_FALSE means success here and in
    // the autostart and copy record tests.
    ASSERT_FALSE(err) << err.Text();
  }
};

// logind on a private system bus that only this process is pointed at.
class Power : public Desktop {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns from that function only; the lines below still
    // run, but GoogleTest then skips the test body.
    Desktop::SetUp();
    ASSERT_FALSE(bus_.Address().empty()) << "no private system bus";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.Address().c_str(), 1);
    logind_ = std::make_unique<testsrv::Mock>(bus_.Address(), true, "logind", "org.freedesktop.login1");
    ASSERT_TRUE(logind_->Ready());
  }
  void TearDown() override { KeepAwake(false); }

  // Asks logind directly instead of the code under test, so it shows what logind really holds. The
  // reply comes back as text, which the tests search.
  std::string inhibitors() {
    return testsrv::busCall(bus_.Address(), "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager.ListInhibitors", {});
  }

  testsrv::PrivateBus bus_;
  std::unique_ptr<testsrv::Mock> logind_;
};

TEST_F(Power, KeepAwakeHoldsASleepInhibitorOnlyWhileOn) {
  EXPECT_THAT(inhibitors(), Not(HasSubstr("sleep")));
  KeepAwake(true);
  // The inhibitor is granted by a reply that arrives through the UI loop, so KeptAwake() turns
  // true some time after KeepAwake(true) returns.
  ASSERT_TRUE(pumpUntil([] { return KeptAwake(); }));
  std::string held = inhibitors();
  // ListInhibitors gives what, who, why and mode in that order, so this matches the first two
  // fields of a single entry side by side.
  EXPECT_THAT(held, HasSubstr("'sleep:idle', 'Fenwix'"));
  EXPECT_THAT(held, HasSubstr("'block'"));
  KeepAwake(true);  // already held: nothing more is taken
  // Nothing signals that a request was not made, so a second one gets 200 ms to reach logind
  // before the count.
  PumpFor(200ms);
  // Each inhibitor is printed as a tuple with its own opening parenthesis, so equal counts before
  // and after mean that no second one was added.
  EXPECT_EQ(std::count(held.begin(), held.end(), '('), std::ranges::count(inhibitors(), '('));

  KeepAwake(false);
  // Our own state changes at once, without pumping; logind may notice the release a little later,
  // hence the wait below.
  EXPECT_FALSE(KeptAwake());
  ASSERT_TRUE(pumpUntil([&] { return inhibitors().find("sleep") == std::string::npos; }));
}

TEST_F(Power, SwitchedOffBeforeLogindAnswersHoldsNothing) {
  KeepAwake(true);
  KeepAwake(false);
  // Leaves time for the answer to the first call to arrive after the switch-off. An inhibitor
  // granted that late must be given up and not kept.
  PumpFor(500ms);
  EXPECT_FALSE(KeptAwake());
  EXPECT_TRUE(pumpUntil([&] { return inhibitors().find("sleep") == std::string::npos; }));
}

TEST_F(Power, SuspendAndPowerOffAskLogindWithoutInteraction) {
  EXPECT_EQ(Suspend(), "");
  EXPECT_TRUE(logind_->WaitForCall("Suspend", 1, 5s));
  EXPECT_EQ(PowerOff(), "");
  ASSERT_TRUE(logind_->WaitForCall("PowerOff", 1, 5s));
  // The logged argument is the call's interactive flag: False tells logind not to ask the user for
  // authorisation.
  EXPECT_THAT(logind_->CallsOf("Suspend")[0], HasSubstr("False"));
  EXPECT_THAT(logind_->CallsOf("PowerOff")[0], HasSubstr("False"));
}

TEST_F(Power, AnInstalledHookReplacesLogind) {
  std::vector<PowerAction> seen;
  SetPowerHook([&seen](PowerAction a) {
    seen.push_back(a);
    return std::string();
  });
  Suspend();
  PowerOff();
  // The hook outlives the test unless it is removed, and it holds a reference to the local `seen`.
  SetPowerHook(nullptr);
  EXPECT_EQ(seen, (std::vector<PowerAction>{PowerAction::Suspend, PowerAction::PowerOff}));
  EXPECT_TRUE(logind_->CallsOf("Suspend").empty());
  EXPECT_TRUE(logind_->CallsOf("PowerOff").empty());
}

TEST_F(Desktop, BalloonsAreNotificationsWithTheProgramIconAndEscapedText) {
  testsrv::Mock daemon(sessionAddress(), false, "notification_daemon", "org.freedesktop.Notifications");
  ASSERT_TRUE(daemon.Ready());
  testsrv::Mock panel(sessionAddress(), false, testsrv::mockTemplateDir() + "/status_notifier_watcher.py",
                      "org.kde.StatusNotifierWatcher");
  ASSERT_TRUE(panel.Ready());
  SetAppIcon({}, "/opt/fenwix/icon.png");
  // Must leave no trace: the count of one call further down fails if this balloon is sent, even
  // late.
  TrayBalloon("", "not shown: no tray icon yet");
  TrayShow("idle");
  TrayBalloon("", "Fenwix 2.0.40 <moved> & ready");
  ASSERT_TRUE(pumpUntil([&] { return !daemon.CallsOf("Notify").empty(); }));
  // One Notify has arrived; the extra time lets an unwanted second one show up before the calls
  // are counted.
  PumpFor(200ms);
  std::vector<std::string> calls = daemon.CallsOf("Notify");
  ASSERT_EQ(calls.size(), 1u);
  // Notify's first four arguments: program name, 0 for a new notification instead of a replaced
  // one, icon, and summary. The empty title passed to TrayBalloon has become the program's name.
  EXPECT_THAT(calls[0], HasSubstr("\"Fenwix\" 0 \"/opt/fenwix/icon.png\" \"Fenwix\""));
  // Notification bodies may carry markup, so <, > and & have to be sent as entities to appear as
  // typed.
  EXPECT_THAT(calls[0], HasSubstr("Fenwix 2.0.40 &lt;moved&gt; &amp; ready"));
  EXPECT_THAT(calls[0], HasSubstr("app.fenwix.downloader"));
  TrayRemove();
}

// Signals seen by dbus-monitor on the session bus, from when it is ready.
class Monitor {
 public:
  // Starts dbus-monitor in a child process with its output going to a temporary file, then waits
  // up to 5 s (500 steps of 10 ms) for its first signal. Construct it before the action to be
  // observed, or early signals are missed.
  explicit Monitor(const std::string& match) {
    char pattern[] = "/tmp/fenwix-monitor-XXXXXX";
    ::close(::mkstemp(pattern));
    // By now mkstemp has replaced the X's in the array with the real name.
    file_ = pattern;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Reopening stdout here affects the child alone, and the program started by execlp inherits
      // it. If that start fails, _exit leaves without running the test process's exit handlers.
      FILE* out = std::freopen(file_.c_str(), "w", stdout);
      (void)out;
      ::execlp("dbus-monitor", "dbus-monitor", "--session", match.c_str(), nullptr);
      ::_exit(127);
    }
    // It reports its own NameAcquired first; from then on it sees everything.
    for (int i = 0; i < 500 && Text().find("NameAcquired") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  }
  // The wait reaps the child after the signal. Without it a zombie would remain, and the RunHidden
  // test that expects no children at all would fail when run in the same process.
  ~Monitor() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::unlink(file_.c_str());
  }
  std::string Text() const { return readFile(file_); }

 private:
  pid_t pid_ = -1;
  std::string file_;
};

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Desktop, LauncherProgressIsSentForTheDesktopEntryOnlyWhenItChanges) {
  Monitor monitor("type='signal',interface='com.canonical.Unity.LauncherEntry'");
  // Of the four calls two send an update: 0.25 shows the bar and 2 hides it. 0.2501 falls on the
  // step already shown, and -1 asks for the hidden state that 2 has already set.
  SetLauncherProgress(0.25);
  SetLauncherProgress(0.2501);  // the same step of the bar
  SetLauncherProgress(2);       // size unknown: no bar
  SetLauncherProgress(-1);      // nothing active: no bar, already so
  ASSERT_TRUE(pumpUntil([&] { return countOf(monitor.Text(), "member=Update") >= 2; }));
  // Two updates are in; this gives a wrong third one time to arrive before the exact count.
  PumpFor(300ms);
  std::string text = monitor.Text();
  EXPECT_EQ(countOf(text, "member=Update"), 2);
  EXPECT_THAT(text, HasSubstr("string \"application://app.fenwix.downloader.desktop\""));
  EXPECT_THAT(text, HasSubstr("double 0.25"));
  // One true and one false across two updates: the bar was switched on once and off once.
  EXPECT_EQ(countOf(text, "boolean true"), 1);
  EXPECT_EQ(countOf(text, "boolean false"), 1);
}

TEST_F(Desktop, ThemeFollowsThePortalSetting) {
  // In the portal's color-scheme setting 2 means prefer light and 1 prefer dark, so the test
  // starts light and later switches to dark.
  testsrv::Mock portal(sessionAddress(), false, testsrv::mockTemplateDir() + "/portal_settings.py",
                       "org.freedesktop.portal.Desktop", R"({"color-scheme": 2})");
  ASSERT_TRUE(portal.Ready());
  int changes = 0;
  OnThemeChange = [&changes] { ++changes; };
  WatchTheme();
  ASSERT_TRUE(pumpUntil([] { return SystemPrefersLight(); }));
  // Reading the first value may already have called the callback, so the change below is counted
  // from here and not from zero.
  int before = changes;

  runWhilePumping({"gdbus", "call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                   "/org/freedesktop/portal/desktop", "--method", "app.fenwix.Test.SetColorScheme", "1"});
  ASSERT_TRUE(pumpUntil([] { return !SystemPrefersLight(); }));
  EXPECT_EQ(changes, before + 1);
  // The callback is a global that refers to the local `changes`, so it must not outlive this test.
  OnThemeChange = nullptr;
}

// The tray menu as a panel sees it: the layout exported over com.canonical.dbusmenu.
class Tray : public Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    // The watcher has to be on the bus before a test calls TrayShow, so that there is something to
    // register with.
    watcher_ = std::make_unique<testsrv::Mock>(sessionAddress(), false,
                                               testsrv::mockTemplateDir() + "/status_notifier_watcher.py",
                                               "org.kde.StatusNotifierWatcher");
    ASSERT_TRUE(watcher_->Ready());
  }
  void TearDown() override { TrayRemove(); }

  // The item registered with the watcher: "<bus name>/<object path>".
  std::string registeredItem() {
    std::string out;
    // Registration takes a while, so the property is read again until an item with a path appears.
    // If none does, the text holds no quoted name, the result is empty, and findItem() reports it.
    pumpUntil([&] {
      out = runWhilePumping({"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                             "--object-path", "/StatusNotifierWatcher", "--method",
                             "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                             "RegisteredStatusNotifierItems"});
      return out.find("/") != std::string::npos;
    });
    std::smatch m;
    return std::regex_search(out, m, std::regex("'([^']+)'")) ? m[1].str() : "";
  }

  // Needs findItem() first, which fills in the bus name and path. The item lives in this very
  // process, so the query must go through runWhilePumping to be answered.
  std::string itemProperty(const std::string& name) {
    return runWhilePumping({"gdbus", "call", "--session", "--dest", busName_, "--object-path", itemPath_, "--method",
                            "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name});
  }

  // Follows the item's Menu property to the menu object and asks for its whole tree: parent 0 is
  // the root, depth -1 means all levels, and an empty list means all properties. It also stores
  // menuPath_, which click() depends on.
  std::string layout() {
    std::string menu = itemProperty("Menu");
    std::smatch m;
    if (!std::regex_search(menu, m, std::regex("objectpath '([^']+)'"))) return "";
    menuPath_ = m[1].str();
    return runWhilePumping({"gdbus", "call", "--session", "--dest", busName_, "--object-path", menuPath_,
                            "--method", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]"});
  }

  // The ids of the menu's entries in order, with their properties' text.
  std::vector<std::pair<int, std::string>> entries() {
    std::vector<std::pair<int, std::string>> out;
    std::string text = layout();
    // Matches an entry without children, such as <(1, {'label': <'Show'>}, @av [])>, giving 1 and
    // the text between the braces. The root is passed over because its child list is not empty. A
    // label containing } would not match.
    std::regex entry(R"(<\((\d+), \{([^}]*)\}, @av \[\]\)>)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it)
      out.emplace_back(std::stoi((*it)[1].str()), (*it)[2].str());
    return out;
  }

  // Sends the event a panel sends for a chosen entry. Call layout() or entries() first, since they
  // set menuPath_ and supply the ids.
  void click(int id) {
    runWhilePumping({"gdbus", "call", "--session", "--dest", busName_, "--object-path", menuPath_, "--method",
                     "com.canonical.dbusmenu.Event", std::to_string(id), "clicked", "<0>", "0"});
  }

  // Returns void because ASSERT macros require it. A failure leaves only this function, so callers
  // wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void findItem() {
    std::string item = registeredItem();
    // A bus name has no slash, so the first one starts the path: ":1.42/Item" splits into ":1.42"
    // and "/Item", with the slash kept on the path.
    size_t slash = item.find('/');
    ASSERT_NE(slash, std::string::npos) << "no item registered";
    busName_ = item.substr(0, slash);
    itemPath_ = item.substr(slash);
  }

  std::unique_ptr<testsrv::Mock> watcher_;
  std::string busName_, itemPath_, menuPath_;
};

TEST_F(Tray, MenuEntriesRunTheirActionsByPosition) {
  std::vector<int> clicked;
  // The fields of an entry are label, checked, separator and action. The separator has no action
  // but still takes a position, so an index that skipped it would run the wrong action.
  SetTrayMenu({{"Show", false, false, [&] { clicked.push_back(1); }},
               {"", false, true, nullptr},
               {"Speed limit", true, false, [&] { clicked.push_back(3); }}},
              false);
  TrayShow("Fenwix — idle");
  ASSERT_NO_FATAL_FAILURE(findItem());
  EXPECT_THAT(itemProperty("Title"), HasSubstr("Fenwix — idle"));
  EXPECT_THAT(itemProperty("Id"), HasSubstr("app.fenwix.downloader"));

  auto items = entries();
  ASSERT_EQ(items.size(), 3u) << layout();
  EXPECT_THAT(items[0].second, HasSubstr("'label': <'Show'>"));
  EXPECT_THAT(items[1].second, HasSubstr("'type': <'separator'>"));
  EXPECT_THAT(items[2].second, HasSubstr("'label': <'Speed limit'>"));
  EXPECT_THAT(items[2].second, HasSubstr("'toggle-state': <1>"));

  // Uses the id from the exported layout, as a panel would, not the index in the list given to
  // SetTrayMenu.
  click(items[2].first);
  ASSERT_TRUE(pumpUntil([&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, std::vector<int>{3});

  TraySetTip("Fenwix — 2 downloading");
  EXPECT_THAT(itemProperty("Title"), HasSubstr("2 downloading"));
}

TEST_F(Tray, AReplacedMenuIsWhatThePanelShows) {
  TrayShow("idle");
  SetTrayMenu({{"One", false, false, nullptr}}, false);
  ASSERT_NO_FATAL_FAILURE(findItem());
  bool ran = false;
  // Replaces the menu after the item is registered, so the panel must get the new entries and not
  // those from the first call. The last argument marks the menu as right to left, which is checked
  // both in our state and over the bus.
  SetTrayMenu({{"یک", false, false, nullptr}, {"دو", false, false, [&] { ran = true; }}}, true);
  auto items = entries();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_THAT(items[1].second, HasSubstr("دو"));
  click(items[1].first);
  EXPECT_TRUE(pumpUntil([&] { return ran; }));
  EXPECT_TRUE(TrayRightToLeft());
  EXPECT_THAT(runWhilePumping({"gdbus", "call", "--session", "--dest", busName_, "--object-path", menuPath_,
                               "--method", "org.freedesktop.DBus.Properties.Get", "com.canonical.dbusmenu",
                               "TextDirection"}),
              HasSubstr("'rtl'"));
}

TEST_F(Tray, ALeftClickShowsTheWindowAndTheMenuStaysTheRightClicks) {
  int clicks = 0;
  OnTrayClick = [&] { ++clicks; };
  bool first = false;
  SetTrayMenu({{"Show", false, false, [&] { first = true; }}, {"Exit", false, false, nullptr}}, false);
  TrayShow("Fenwix — idle");
  ASSERT_NO_FATAL_FAILURE(findItem());
  // With ItemIsMenu true a panel may open the menu on a left click instead of calling Activate.
  EXPECT_THAT(itemProperty("ItemIsMenu"), HasSubstr("false")) << "a panel reports a left click as activation";
  EXPECT_THAT(itemProperty("Menu"), HasSubstr("objectpath '/MenuBar'"));
  EXPECT_THAT(itemProperty("Status"), HasSubstr("'Active'"));

  runWhilePumping({"gdbus", "call", "--session", "--dest", busName_, "--object-path", itemPath_, "--method",
                   "org.kde.StatusNotifierItem.Activate", "10", "10"});
  ASSERT_TRUE(pumpUntil([&] { return clicks == 1; })) << "Activate shows the window";
  EXPECT_FALSE(first) << "and does not run a menu entry";
  runWhilePumping({"gdbus", "call", "--session", "--dest", busName_, "--object-path", itemPath_, "--method",
                   "org.kde.StatusNotifierItem.SecondaryActivate", "10", "10"});
  EXPECT_TRUE(pumpUntil([&] { return first; })) << "a middle click runs the menu's first entry";
  // The middle click must not count as a left click, so the counter stays at one.
  EXPECT_EQ(clicks, 1);
  OnTrayClick = nullptr;
}

TEST_F(Tray, TheIconIsTheProgramsOwnImage) {
  static const std::string png = testsrv::readFile(std::string(FENWIX_SOURCE_DIR) + "/data/icons/hicolor/32x32/apps/app.fenwix.downloader.png");
  ASSERT_FALSE(png.empty());
  SetAppIcon({png}, "");
  TrayShow("idle");
  ASSERT_NO_FATAL_FAILURE(findItem());
  EXPECT_THAT(itemProperty("IconName"), HasSubstr("app.fenwix.downloader"));
  // The property lists images as width, height and pixel bytes, so "(32, 32, " shows that the PNG
  // was decoded at its own size. A failure prints just the first 200 characters, not all the
  // pixels.
  std::string pixmaps = itemProperty("IconPixmap");
  EXPECT_THAT(pixmaps, HasSubstr("(32, 32, ")) << pixmaps.substr(0, 200);
}

TEST(Autostart, EntryRunsTheProgramHiddenAndIsRemovedAgain) {
  TempDir home;
  ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  // XDG_CONFIG_HOME points into the temporary directory, so the user's real autostart folder is
  // not touched.
  fs::path entry = home.path() / "autostart" / "fenwix.desktop";
  ASSERT_EQ(AutostartPath(), entry.string());

  ASSERT_FALSE(SetAutostart(true, "/opt/My Apps/fenwix", {"--hidden"}));
  std::string text = readFile(entry);
  // The path has a space and is quoted, while the plain argument is not. The newlines on both
  // sides make the match cover the whole line.
  EXPECT_THAT(text, HasSubstr("\nExec=\"/opt/My Apps/fenwix\" --hidden\n"));
  int status = -1;
  std::string report = testsrv::runCommand({"desktop-file-validate", entry.string()}, &status);
  EXPECT_EQ(status, 0) << report;

  ASSERT_FALSE(SetAutostart(false, "/opt/My Apps/fenwix", {"--hidden"}));
  EXPECT_FALSE(fs::exists(entry));
  // Switching off is repeatable: a missing entry counts as success.
  EXPECT_FALSE(SetAutostart(false, "/opt/My Apps/fenwix", {"--hidden"}));  // already gone
}

// Up to three steps are checked together. Quoting puts a backslash before ", $ and \; the desktop
// file's string rules then double each backslash; and % becomes %%, as a single one starts a field
// code. So one backslash in a path becomes two, then four, and a double quote ends up behind two
// backslashes.
TEST(Autostart, ExecArgumentsAreQuotedAndEscaped) {
  struct Case {
    std::string exe;
    std::vector<std::string> args;
    std::string exec;
  } cases[] = {
      {"/usr/bin/fenwix", {"--hidden"}, "/usr/bin/fenwix --hidden"},
      {"/home/a b/fenwix", {}, "\"/home/a b/fenwix\""},
      {"/x/$HOME/f", {}, "\"/x/\\\\$HOME/f\""},                 // \$ inside quotes, backslash doubled
      {"/x/say \"hi\"/f", {}, "\"/x/say \\\\\"hi\\\\\"/f\""},
      {"/x/back\\slash", {}, "\"/x/back\\\\\\\\slash\""},      // four backslashes in the file
      {"/x/100%/f", {"50%"}, "/x/100%%/f 50%%"},
  };
  for (const Case& c : cases) EXPECT_EQ(desktopExec(c.exe, c.args), c.exec) << c.exe;
}

TEST(RunHidden, StartsADetachedProgramWithNoTerminalAndLeavesNoChild) {
  TempDir dir;
  fs::path out = dir.path() / "out";
  // The script records where its input comes from and its session id. It writes to a .tmp file and
  // renames it at the end, so once `out` exists it is complete and the loop below cannot read half
  // of it.
  std::string script = "readlink /proc/self/fd/0 > '" + out.string() + ".tmp'; ps -o sid= -p $$ >> '" +
                       out.string() + ".tmp'; mv '" + out.string() + ".tmp' '" + out.string() + "'";
  ASSERT_EQ(RunHidden("/bin/sh", {"-c", script}), "");
  for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
  std::istringstream lines(readFile(out));
  std::string input, sid;
  lines >> input >> sid;
  EXPECT_EQ(input, "/dev/null");
  // A different session id means the program was detached from ours and does not share our
  // controlling terminal.
  EXPECT_NE(std::stol(sid), static_cast<long>(::getsid(0)));
  // With -1 this asks about any child, running or finished; ECHILD means there is none. RunHidden
  // must therefore not leave the started program as our direct child.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // nothing of ours to reap
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunHidden, AMissingProgramIsReported) {
  // The program fails to start only after the attempt to run it, so the system's error text has to
  // find its way back to the caller.
  EXPECT_THAT(RunHidden("/nonexistent/fenwix", {}), HasSubstr("No such file"));
}

TEST(Identity, TheCopyRecordRoundTripsInTheUsersDataFolder) {
  TempDir data;
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  EXPECT_EQ(CopyRecordPath(false), (data.path() / "fenwix/last-copy.json").string());
  EXPECT_EQ(CopyRecordPath(true), (data.path() / "fenwix/last-copy-test.json").string());
  // No record has been written yet, and a missing file must come back as an error, not as an empty
  // record.
  EXPECT_TRUE(ReadCopyRecord(CopyRecordPath(false)).Err);
  // The data directory is new and empty, so writing has to create the fenwix folder as well.
  ASSERT_FALSE(WriteCopyRecord(CopyRecordPath(false), {"/opt/Fenwix 2/fenwix", "2.0.40"}));
  auto r = ReadCopyRecord(CopyRecordPath(false));
  ASSERT_TRUE(r.Ok()) << r.Err.Text();
  EXPECT_EQ(r.Value.Exe, "/opt/Fenwix 2/fenwix");
  EXPECT_EQ(r.Value.Version, "2.0.40");
}

TEST(AppIcon, TheSmallestImageLargeEnoughIsChosen) {
  auto png = [](unsigned width) {
    // The length is given because the literal contains zero bytes, which would otherwise end the
    // string. The 16 bytes are the 8-byte signature, the header chunk's length and its IHDR name;
    // the width follows at once.
    std::string p("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // PNG stores numbers with the highest byte first: 256 becomes 0, 0, 1, 0.
    for (int shift : {24, 16, 8, 0}) p += static_cast<char>((width >> shift) & 0xFF);
    return p + std::string(4, '\0');  // the height
  };
  static const std::string i16 = png(16), i48 = png(48), i256 = png(256);
  EXPECT_EQ(pngWidth(i48), 48);
  EXPECT_EQ(pngWidth("GIF89a not a png at all"), 0);
  // Passed out of order on purpose of the check: the choice must depend on the widths, not on the
  // position in the list.
  SetAppIcon({i256, i16, i48}, "");
  EXPECT_EQ(pngWidth(AppIcon(0)), 16);
  // 16 is too small for 32, and 48 is the smallest that is enough. Below, nothing reaches 512, so
  // the largest image, 256, is used.
  EXPECT_EQ(pngWidth(AppIcon(32)), 48);
  EXPECT_EQ(pngWidth(AppIcon(512)), 256);
}

}  // namespace
}  // namespace win
