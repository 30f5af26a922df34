// Restarting the whole program when the web engine keeps failing: the new copy is started with
// "--restarted" (it resumes downloads and takes nothing over) and "--after=" this process, which
// it waits for.
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "app/desktop/app.h"
#include "app/paths.h"
#include "base/log.h"
#include "win/duration.h"
#include "win/process.h"
#include "win/tray.h"
#include "win/ui.h"
#include "win/webview.h"

namespace app {

namespace {

constexpr auto tooSoon = std::chrono::minutes(10);

}  // namespace

void App::restartApp() {
  auto running = std::chrono::steady_clock::now() - started_;
  if (restarted_ && running < tooSoon) {
    base::logf("restart: Fenwix was started again only %s ago; not doing it again so soon",
         win::FormatDuration(win::RoundDuration(running, std::chrono::seconds(1))).c_str());
    return;
  }
  if (!beginQuit()) return;

  noteMainBounds();
  keepBounds();
  std::vector<std::string> args{"--restarted", "--after=" + std::to_string(::getpid())};
  std::shared_ptr<win::Window> main = bridge_->main();
  if (!main || !main->Visible()) args.push_back("--hidden");
  win::TrayRemove();
  win::Func endEngine = win::EngineEnder();
  spawn([this, args = std::move(args), endEngine = std::move(endEngine)] {
    manager_->Shutdown();
    settings_.File().SaveNow();
    if (dlFile_) dlFile_->SaveNow();
    if (endEngine) endEngine();
    std::string error = win::RunHidden(program_, args);
    if (error.empty()) {
      base::logf("restart: Fenwix started again");
    } else {
      base::logf("restart: could not start Fenwix again: %s", error.c_str());
    }
    std::_Exit(0);
  });
}

}  // namespace app
