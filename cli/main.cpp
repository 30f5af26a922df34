// fenwix-get: the download engine from the command line, for servers, scripts and benchmarks.
//
// It runs the same Manager as the desktop program, with its own download list in a data folder,
// so running the same command again after an interruption resumes instead of starting over.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/json_file.h"
#include "cli/list_lock.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/state_file.h"
#include "engine/classify.h"
#include "engine/hls_playlist.h"
#include "engine/links.h"
#include "engine/manager.h"
#include "engine/names.h"
#include "engine/categories.h"
#include "engine/network_hooks.h"
#include "engine/probe.h"
#include "engine/url.h"

namespace {

namespace fs = std::filesystem;

// The links found in any text file: a list, a chat log, a web page; UTF-8 or UTF-16.
std::vector<std::string> readLinks(const std::string& path, std::string* error) {
  std::string bytes;
  if (path == "-") {
    std::ostringstream s;
    s << std::cin.rdbuf();
    bytes = s.str();
  } else {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      *error = "cannot read " + path;
      return {};
    }
    std::ostringstream s;
    s << file.rdbuf();
    bytes = s.str();
  }
  return engine::ExtractLinks(engine::DecodeText(bytes));
}

// Applies --proxy / --no-proxy; without either the system's settings are used.
bool configureNetwork(const cli::Options& opt, std::string* error) {
  engine::InstallNetworkHooks();
  if (opt.NoProxy) {
    engine::ConfigureProxy([] {
      engine::ProxySettings s;
      s.Mode = "none";
      return s;
    });
  } else if (!opt.Proxy.empty()) {
    auto proxy = cli::ParseProxy(opt.Proxy, error);
    if (!proxy) return false;
    engine::ConfigureProxy([s = *proxy] { return s; });
  } else if (opt.FileProxy) {
    engine::ConfigureProxy([s = *opt.FileProxy] { return s; });
  } else {
    engine::ConfigureProxy();
  }
  return true;
}

// What every probe of this run sends.
engine::ProbeOptions probeOptions(const cli::Options& opt, const engine::Settings& settings) {
  engine::ProbeOptions po;
  po.Referrer = opt.Referer;
  po.UserAgent = opt.UserAgent;
  po.Cookies = opt.Cookie;
  po.Settings = settings;
  return po;
}

// --info: what the link is, as JSON on standard output.
int printInfo(const cli::Options& opt, const engine::Settings& settings) {
  auto info = engine::Probe({}, opt.InfoURL, probeOptions(opt, settings));
  if (!info.Ok()) {
    std::fprintf(stderr, "fenwix-get: %s\n", engine::ErrMessage(info.Err).c_str());
    return 1;
  }
  nlohmann::ordered_json j = info.Value;
  std::printf("%s\n", j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  return 0;
}

bool isWebLink(const std::string& url) {
  auto u = engine::ParseURL(url);
  return u && (u->Scheme == "http" || u->Scheme == "https") && !u->Hostname.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto parsed = cli::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!parsed) {
    std::fprintf(stderr, "fenwix-get: %s\n", error.c_str());
    return 2;
  }
  cli::Options opt = *parsed;
  // Problems (a list that cannot be saved, …) go to the terminal.
  app::SetLogSink([](const std::string& line) { std::fprintf(stderr, "fenwix-get: %s\n", line.c_str()); });
  if (opt.Help) {
    std::fputs(cli::HelpText, stdout);
    return 0;
  }
  if (!cli::ApplySettingsFile(opt, &error) || !configureNetwork(opt, &error)) {
    std::fprintf(stderr, "fenwix-get: %s\n", error.c_str());
    return 2;
  }
  engine::Settings settings;
  settings.Connections = opt.Connections;
  settings.MaxConcurrent = opt.Concurrent;
  settings.Retries = opt.Retries;
  settings.TimeoutSec = opt.TimeoutSec;
  settings.UserAgent = opt.UserAgent;
  settings.DuplicateAction = opt.Overwrite ? "overwrite" : "rename";
  settings.ResumeOnStartup = false;  // only the links of this run start
  if (!opt.InfoURL.empty()) return printInfo(opt, settings);

  std::vector<std::string> urls = opt.URLs;
  if (!opt.InputFile.empty()) {
    auto more = readLinks(opt.InputFile, &error);
    if (!error.empty()) {
      std::fprintf(stderr, "fenwix-get: %s\n", error.c_str());
      return 2;
    }
    if (!opt.Quiet) std::fprintf(stderr, "found %zu links in %s\n", more.size(), opt.InputFile.c_str());
    urls.insert(urls.end(), more.begin(), more.end());
  }

  std::string dataDir = opt.DataDir.empty() ? cli::DefaultDataDir() : opt.DataDir;
  // Taken before the stop signals are blocked, so Ctrl-C ends a --wait at once.
  auto listLock = cli::ListLock::Take(dataDir, opt.Wait);
  if (!listLock.Ok()) {
    std::fprintf(stderr, "fenwix-get: %s\n", listLock.Err.Text().c_str());
    return 1;
  }

  // Ctrl-C and SIGTERM are taken by one thread; every other thread inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::atomic<int> interrupted{0};
  std::mutex waitMu;
  std::condition_variable waitCv;
  std::thread([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    interrupted.store(sig);
    waitCv.notify_all();
  }).detach();

  std::error_code ec;
  fs::create_directories(opt.Dir, ec);
  std::string dir = fs::absolute(opt.Dir, ec).lexically_normal().string();
  if (!dir.empty() && dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::string notice;
  auto loaded = cli::LoadRecords(dataDir, &notice);
  if (!notice.empty()) std::fprintf(stderr, "fenwix-get: %s", notice.c_str());

  cli::Progress progress(opt.Quiet, isatty(STDERR_FILENO));

  std::unique_ptr<engine::Manager> manager;
  std::unique_ptr<app::jsonFile> saver;  // the download list, written when the manager asks
  engine::Events events;
  events.Tick = [&](const engine::TickEvent& t) {
    // Streams show their segments; the manager may be called from its events.
    std::map<std::string, std::pair<int, int>> segments;
    for (const engine::View& v : t.Updates) {
      if (v.Type != engine::TypeHLS || !manager) continue;
      auto d = manager->Details(v.ID);
      if (!d) continue;
      if (auto* hls = std::get_if<engine::HLSView>(&d->Segments)) segments[v.ID] = {hls->Done, hls->Total};
    }
    progress.Tick(t, segments);
  };
  events.Completed = [&](const engine::View& v) {
    progress.Message("done    " + v.Filename + "  " + cli::FormatBytes(v.Size > 0 ? v.Size : v.Received) + "  " +
                     cli::FormatBytes(v.AvgSpeed) + "/s", false, v.ID);
    waitCv.notify_all();
  };
  events.Failed = [&](const engine::View& v) {
    progress.Message("failed  " + v.Filename + ": " + v.Error, true, v.ID);
    waitCv.notify_all();
  };
  events.SaveSoon = [&](engine::Duration d) {
    if (saver) saver->SaveSoon(d);
  };
  manager = engine::NewManager(loaded.Value, [settings] { return settings; }, [] { return engine::Scheduler{}; }, events);
  saver = std::make_unique<app::jsonFile>(dataDir + "/downloads.json",
                                         [&] { return engine::Result<std::string>(manager->MarshalRecords()); });
  manager->SetSpeedLimit(opt.Limit);

  // Each link: resume its unfinished download, skip a finished one, or add it.
  std::map<std::pair<std::string, std::string>, engine::View> known;
  for (const engine::View& v : manager->Views()) known[{v.URL, v.Dir}] = v;
  const engine::ProbeOptions probe = probeOptions(opt, settings);
  std::vector<std::string> ids;
  std::set<std::string> seen;
  int rejected = 0, already = 0;
  for (const std::string& url : urls) {
    if (!seen.insert(url).second) continue;
    if (!isWebLink(url)) {
      progress.Message("skipped " + url + ": not an http or https link", true);
      ++rejected;
      continue;
    }
    auto it = known.find({url, dir});
    if (it != known.end()) {
      const engine::View& v = it->second;
      if (v.Status == engine::StatusCompleted && fs::exists(fs::path(v.Dir) / v.Filename)) {
        progress.Message("already downloaded: " + (fs::path(v.Dir) / v.Filename).string());
        ++already;
        continue;
      }
      if (!opt.Checksum.empty()) manager->SetChecksum(v.ID, opt.Checksum);
      if (v.Status == engine::StatusCompleted) {
        manager->Redownload(v.ID);
      } else {
        manager->Resume({v.ID});
      }
      ids.push_back(v.ID);
      continue;
    }
    engine::AddRequest req;
    req.URL = url;
    req.Dir = dir;
    req.Filename = engine::FromURL(url);
    req.Headers.Referrer = opt.Referer;
    req.Headers.UserAgent = opt.UserAgent;
    req.Cookies = opt.Cookie;
    req.Checksum = opt.Checksum;
    req.Start = true;
    // A stream, or a link whose name says nothing about what it is: ask the server first.
    if (engine::LooksLikeHLS(url, "") || engine::ExtOf(req.Filename).empty()) {
      auto info = engine::Probe({}, url, probe);
      if (info.Ok() && info.Value.Kind == "hls" && !info.Value.Variants.empty()) {
        req.Type = engine::TypeHLS;
        req.Filename = info.Value.BaseName + (info.Value.Variants.front().FMP4 ? ".mp4" : ".ts");
      } else if (info.Ok() && !info.Value.Filename.empty()) {
        req.Filename = info.Value.Filename;
        req.Mime = info.Value.Mime;
      }
    }
    if (req.Filename.empty()) req.Filename = "download";
    req.GuessedName = req.Type != engine::TypeHLS;
    ids.push_back(manager->Add(req).first);
  }
  progress.SetOrder(ids);
  manager->Pump();

  // Downloads end in any order; `next` walks the list once, so each wake-up costs little however
  // many links there are.
  size_t next = 0;
  auto ended = [&] {
    for (; next < ids.size(); ++next) {
      auto v = manager->View(ids[next]);
      if (v && v->Status != engine::StatusCompleted && v->Status != engine::StatusError) return false;
    }
    return true;
  };
  {
    std::unique_lock lock(waitMu);
    while (!interrupted.load() && !ended()) waitCv.wait_for(lock, std::chrono::milliseconds(200));
  }

  int sig = interrupted.load();
  if (sig) progress.Message("interrupted: saving progress; run the same command again to resume", true);
  manager->Shutdown();
  progress.Finish();
  bool saved = !saver->SaveNow();

  int failed = rejected, completed = already;
  for (const std::string& id : ids) {
    auto v = manager->View(id);
    if (v && v->Status == engine::StatusCompleted) {
      ++completed;
    } else if (v && v->Status == engine::StatusError) {
      ++failed;
    }
  }
  saver.reset();
  manager.reset();
  if (sig) return 128 + sig;
  if (!opt.Quiet || failed > 0) {
    std::fprintf(stderr, "%d completed, %d failed\n", completed, failed);
  }
  return failed == 0 && saved ? 0 : 1;
}
