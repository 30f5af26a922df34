// Fenwix, the desktop program: decides where its data lives, hands a link or a "show" request to
// the copy that already runs for the same data folder, takes the data folder's lock (which
// fenwix-get takes too), and otherwise builds the application and runs the UI loop until the user
// quits.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/desktop/app.h"
#include "app/desktop/handover.h"
#include "app/desktop/program_icon.h"
#include "app/command_line.h"
#include "app/data_lock.h"
#include "app/embedded.h"
#include "app/error_log.h"
#include "app/i18n.h"
#include "app/json_file.h"
#include "app/last_chance.h"
#include "app/paths.h"
#include "app/secret.h"
#include "app/settings.h"
#include "app/server/debug_server.h"
#include "app/thread_dump.h"
#include "base/log.h"
#include "win/dialogs.h"
#include "win/duration.h"
#include "win/file_version.h"
#include "win/instances.h"
#include "win/theme.h"
#include "win/tray.h"
#include "win/ui.h"
#include "win/watchdog.h"
#include "win/webview.h"

// Other copies read this copy's version from its file, without running it.
FENWIX_STAMP_VERSION("2.0.40");
static_assert(std::string_view("2.0.40") == app::AppVersion);

namespace {

using namespace std::chrono_literals;

std::string roundedSeconds(std::chrono::nanoseconds d) { return win::FormatDuration(win::RoundDuration(d, 1s)); }

void startWatchdog() {
  win::Watchdog(
      8s,
      [](std::chrono::nanoseconds busy, const std::string& task) {
        base::logf("UI thread busy for %s (task: %s)\n%s", roundedSeconds(busy).c_str(), task.c_str(),
                  app::DumpAllThreads(1 << 20).c_str());
      },
      [](std::chrono::nanoseconds stall) { base::logf("UI thread free again after %s", roundedSeconds(stall).c_str()); });
}

// A balloon when this copy replaced another: its data moved here, or only an older copy closed.
void announceTakeOver(app::App& a, const app::TakeOver& t, const std::string& version) {
  std::string lang = a.Settings().S().Language;
  std::string v = app::tr::version(lang, version);
  if (!t.MovedFrom.empty()) {
    win::TrayBalloon("", app::tr::T(lang, "tray.updated", {"v", v}));
  } else if (t.ClosedOlder) {
    win::TrayBalloon("", app::tr::T(lang, "tray.replaced", {"v", v}));
  }
}

// Another program holds the data folder (fenwix-get, or a copy of this program that the hand-over
// did not reach): say which, in the user's language, and start no further.
void refuseBusyData(const std::string& dataDir, const engine::Error& why) {
  base::logf("start: %s", why.Text().c_str());
  std::fprintf(stderr, "fenwix: %s\n", why.Text().c_str());
  app::Settings s;
  app::loadSettingsFile(dataDir + "/settings.json", s, app::DefaultSecretKeyPath());
  // A path and a program name read left to right, also inside right-to-left text.
  const bool rtl = app::tr::isFa(s.Language);
  auto ltr = [rtl](const std::string& t) { return rtl ? "\u2066" + t + "\u2069" : t; };
  const std::string text =
      app::tr::T(s.Language, "start.dataInUse", {"dir", ltr(dataDir), "program", ltr(app::DataLock::Holder(dataDir))});
  win::MessageBox(app::AppName, text, false, rtl);
}

// Points the shell's hooks at the application, or (nullptr) at nothing once it is gone.
void installShellHooks(app::App* a) {
  if (!a) {
    win::OnQuitRequest = win::OnShutdown = win::OnDisplayLost = win::OnTrayClick = win::OnThemeChange = win::OnRestart =
        nullptr;
    win::OnOpen = nullptr;
    return;
  }
  win::OnQuitRequest = [a] { a->quitSoon(); };
  win::OnOpen = [a](const std::string& text) { a->openFromOtherCopy(text); };
  // A stop signal or the end of the session: on this desktop that ends the program, saved.
  win::OnShutdown = [a] { a->quit(); };
  win::OnDisplayLost = [a] { a->saveWithoutDisplay(); };
  win::OnTrayClick = [a] { a->showMain(); };
  win::OnThemeChange = [a] { a->systemThemeChanged(); };
  win::OnRestart = [a] { a->restartApp(); };
}

int run(int argc, char** argv) {
  app::initPaths();
  const app::Paths& paths = app::paths();
  app::OpenErrorLog(paths.Data);
  app::InstallThreadDump();

  std::string key = app::InstanceKey(paths.Data);
  app::CommandLine cmd = app::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  for (const std::string& pid : cmd.AfterPids) app::waitForExit(pid, 15s);

  std::string handoverText = cmd.URL.empty() ? "show" : cmd.URL;
  if (win::FindInstance(key, handoverText)) return 0;
  app::appVersion version = app::runningVersion(app::AppVersion);
  app::TakeOver takeOver;
  if (!cmd.Restarted) {
    takeOver = app::takeOver(key, handoverText, paths.Data, paths.Program, version);
    if (takeOver.NewerTookIt) return 0;
  }
  // The dictionaries are read only by a copy that stays: a hand-over is quicker without them.
  auto dictionary = app::EmbeddedFile("shared/i18n.js");
  app::loadI18n(dictionary ? *dictionary : std::string_view());

  base::tracef("data folder %s, key %s", paths.Data.c_str(), key.c_str());

  if (base::Error err = win::Init(key)) {
    base::logf("start: %s", err.Text().c_str());
    std::fprintf(stderr, "fenwix: %s\n", err.Text().c_str());
    return 1;
  }

  // A copy restarting itself waits for the old one to let go of the folder; otherwise only a
  // moment, for a copy that is just ending.
  auto dataLock = app::DataLock::Take(paths.Data, app::AppName, cmd.AfterPids.empty() ? 3s : 15s);
  if (!dataLock.Ok()) {
    refuseBusyData(paths.Data, dataLock.Err);
    return 1;
  }

  app::registerAppID(paths.Data);
  win::WatchTheme();

  app::AppOptions options;
  options.DataDir = paths.Data;
  options.ExtensionDir = paths.ExtensionHome;
  options.Debug = app::processEnv("FENWIX_DEBUG") == "1";
  options.Restarted = cmd.Restarted;
  options.Version = version.Text();
  options.MovedHere = !takeOver.MovedFrom.empty();
  options.NativeHostBrowsers = app::nativeHostBrowsers(app::processEnv);
  std::unique_ptr<app::App> application = app::newApp(options);
  app::registerHandlers(*application);
  installShellHooks(application.get());
  application->showTray();
  application->createMain(cmd.Hidden);
  application->Settings().ApplyAutostart();
  app::rememberThisCopy(paths.Program, options.Version);
  announceTakeOver(*application, takeOver, options.Version);
  if (!cmd.URL.empty()) application->openAddDialog(app::AddPayload{.URL = cmd.URL, .Source = "user"});
  application->spawn([a = application.get()] { a->watchClipboard(); });
  win::StartPageCheck();
  startWatchdog();
  std::unique_ptr<app::DebugServer> debugServer;
  if (options.Debug) debugServer = app::startDebugServer(*application);

  win::Run();
  base::logf("exit");
  debugServer.reset();
  installShellHooks(nullptr);
  application.reset();
  return 0;
}

// Every exception that reaches here ends in `lastChance`, with its stack.
int runGuarded(int argc, char** argv) noexcept { return run(argc, argv); }

}  // namespace

int main(int argc, char** argv) {
  app::InstallLastChance();
  return runGuarded(argc, argv);
}
