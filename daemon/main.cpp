// fenwixd: the download manager as a service for servers and containers, without a display,
// remote-controlled over aria2's JSON-RPC and the REST API (app/rpc).
//
// It composes the same application core as the desktop program and fenwix-get: the data-folder
// lock, the settings store, the download list and its writer, the manager with the scheduler and
// the global limit, and the remote control. A run: parse the command line; take the data folder;
// load settings and list; start the manager and the server; wait for SIGTERM, SIGINT or the RPC's
// shutdown; stop in order (the server, then the downloads, then both files written).
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/data_lock.h"
#include "app/download_list.h"
#include "app/embedded.h"
#include "app/error_log.h"
#include "app/i18n.h"
#include "app/json_file.h"
#include "app/rpc/remote_control.h"
#include "app/settings_store.h"
#include "app/version.h"
#include "base/error.h"
#include "base/log.h"
#include "daemon/daemon_core.h"
#include "daemon/options.h"
#include "engine/network_hooks.h"
#include "engine/proxy.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void say(const std::string& text) { std::fprintf(stderr, "fenwixd: %s\n", text.c_str()); }

// Problems go to DATA/error.log and to standard error (the journal, under systemd).
void logTo(const std::string& dataDir) {
  const std::string path = dataDir + "/error.log";
  base::SetLogSink([path](const std::string& message) {
    std::fprintf(stderr, "fenwixd: %s\n", message.c_str());
    const std::string line = app::errorLogLine(std::time(nullptr), message);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
  });
}

// The end of the run: a stop signal, or the RPC's shutdown.
class StopRequest {
 public:
  void Ask() {
    {
      std::lock_guard lock(mu_);
      asked_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return asked_; });
  }

 private:
  std::mutex mu_;  // leaf
  std::condition_variable cv_;
  bool asked_ = false;
};

// SIGTERM and SIGINT are taken by one thread; every thread started later inherits the blocked
// mask, so no other thread is interrupted by them.
void catchStopSignals(StopRequest& stop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([&stop, set] {
    int sig = 0;
    sigwait(&set, &sig);
    stop.Ask();
  }).detach();
}

// The command line's settings, written into the settings as a change of the user's.
void applyCommandLine(const fenwixd::Options& o, app::SettingsStore& settings) {
  nlohmann::json patch = nlohmann::json::object();
  if (o.Dir) {
    patch["downloadDir"] = *o.Dir;
    patch["categoryFolders"] = false;  // aria2's dir: the files go there, not into subfolders
  }
  if (o.MaxConcurrent) patch["maxConcurrent"] = *o.MaxConcurrent;
  if (o.OverallLimit) {
    patch["speedLimitEnabled"] = *o.OverallLimit > 0;
    if (*o.OverallLimit > 0) patch["speedLimit"] = std::max<int64_t>((*o.OverallLimit + 1023) / 1024, 8);
  }
  if (!patch.empty()) settings.UpdateSettings(patch);
}

int serve(const fenwixd::Options& o) {
  const std::string dataDir = o.DataDir.empty() ? fenwixd::DefaultDataDir() : o.DataDir;
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  ::chmod(dataDir.c_str(), 0700);
  auto lock = app::DataLock::Take(dataDir, "fenwixd", std::chrono::milliseconds(0));
  if (!lock.Ok()) {
    say(lock.Err.Text() + " (stop it, or give this one its own --data folder)");
    return kExitFailed;
  }
  logTo(dataDir);
  StopRequest stop;
  catchStopSignals(stop);
  ::signal(SIGPIPE, SIG_IGN);

  auto dictionary = app::EmbeddedFile("shared/i18n.js");
  app::loadI18n(dictionary ? *dictionary : std::string_view());

  // Settings changes reach the web interface's pages once the remote control exists.
  std::atomic<app::rpc::RemoteControl*> pages{nullptr};
  app::SettingsHooks settingsHooks;
  settingsHooks.Broadcast = [&pages](const std::string& event, const nlohmann::ordered_json& value) {
    if (app::rpc::RemoteControl* r = pages.load()) r->Broadcast(event, value);
  };
  app::SettingsStore settings(dataDir, settingsHooks);
  applyCommandLine(o, settings);
  fenwixd::DaemonCore core(settings, dataDir);
  engine::InstallNetworkHooks();
  engine::ConfigureProxy([&settings] { return settings.Proxy(); });

  std::unique_ptr<engine::Manager> manager;
  // The writer exists before the manager, which may ask for a save as soon as it runs.
  app::jsonFile list(dataDir + "/downloads.json", [&manager] {
    return manager ? base::Result<std::string>(manager->MarshalRecords())
                   : base::Result<std::string>(base::NewError("no download list yet"));
  });
  auto saveBoth = [&]() -> base::Error {
    base::Error a = list.SaveNow();
    base::Error b = settings.File().SaveNow();
    return a ? a : b;
  };

  app::rpc::RemoteOptions remote;
  remote.DataDir = dataDir;
  remote.Secret = o.Secret;
  remote.Port = o.Port;
  remote.ListenAll = o.ListenAll;
  remote.AllowOriginAll = o.AllowOriginAll;
  remote.AllowedOrigins = o.AllowedOrigins;
  remote.Certificate = o.Certificate;
  remote.PrivateKey = o.PrivateKey;
  remote.Pages = &core;
  app::rpc::ServiceHooks hooks;
  hooks.Shutdown = [&stop] { stop.Ask(); };
  hooks.SaveSession = saveBoth;
  app::rpc::RemoteControl control(settings, remote, hooks);
  pages = &control;

  engine::Events events;
  events.SaveSoon = [&list](engine::Duration d) { list.SaveSoon(d); };
  events.FolderFor = [&settings](const std::string& category) { return settings.FolderFor(category); };
  std::string notice;
  engine::RecordList records = app::LoadDownloadList(dataDir, &notice);
  if (!notice.empty()) base::logf("%s", notice.substr(0, notice.size() - 1).c_str());
  manager = engine::NewManager(std::move(records), [&settings] { return settings.Engine(); },
                               [&settings] { return settings.Schedule(); }, control.Observe(events));
  settings.SetManager(manager.get());
  settings.ApplySpeedLimit();
  core.Attach(manager.get(), &control);

  int status = 0;
  if (base::Error err = control.Start(*manager)) {
    say(err.Text());
    status = kExitFailed;
  } else {
    const char* scheme = control.Secure() ? "https" : "http";
    const std::string at = std::string(scheme) + "://" + (o.ListenAll ? "0.0.0.0" : "127.0.0.1") + ":" +
                           std::to_string(control.Port());
    say("listening on " + at + "/jsonrpc; the web interface at " + at + "/ (signed in with the token; " +
        "fenwixd --help shows a link that carries it); data in " + dataDir);
    if (o.ListenAll && !control.Secure()) {
      base::logf("rpc: listening on every address without TLS: the token and every download cross the network in clear");
    }
    stop.Wait();
    say("stopping");
  }
  core.StopWork();
  control.Stop();
  pages = nullptr;
  manager->Shutdown();
  settings.SetManager(nullptr);
  if (base::Error err = saveBoth(); err && status == 0) status = kExitFailed;
  manager.reset();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = fenwixd::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.Ok()) {
    say(parsed.Err.Text());
    return kExitUsage;
  }
  if (parsed.Value.Help) {
    std::fputs(fenwixd::HelpText, stdout);
    const std::string link = fenwixd::WebLink(parsed.Value);
    std::printf("\nTHE LINK FOR THIS DATA FOLDER\n    %s\n",
                link.empty() ? "none yet: the token is made at the first start" : link.c_str());
    return 0;
  }
  if (parsed.Value.Version) {
    std::printf("fenwixd %s\n", app::AppVersion);
    return 0;
  }
  return serve(parsed.Value);
}
