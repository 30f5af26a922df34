// fenwix-get: the download engine from the command line, for servers, scripts and benchmarks.
//
// It runs the same Manager as the desktop program, with its own download list in a data folder,
// so running the same command again after an interruption resumes instead of starting over.
//
// A run goes through five steps: parse the command line, configure (settings file, network),
// add or resume each link, wait until every download of the run has ended, and summarise.
#include <malloc.h>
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

#include "app/data_lock.h"
#include "app/json_file.h"
#include "base/log.h"
#include "cli/error_text.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/state_file.h"
#include "engine/classify.h"
#include "engine/hls_playlist.h"
#include "engine/add_request.h"
#include "engine/link_list.h"
#include "engine/links.h"
#include "engine/manager.h"
#include "engine/names.h"
#include "engine/network_hooks.h"
#include "engine/probe.h"
#include "engine/url.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// A list of links is a few thousand lines; more than this is no list (-i /dev/zero).
constexpr size_t kMaxInputBytes = 8 << 20;

void complain(const std::string& text) { std::fprintf(stderr, "fenwix-get: %s\n", text.c_str()); }

// ---- configure -------------------------------------------------------------------------------

// Applies --proxy / --no-proxy; without either the settings file's proxy or the system's.
engine::Error configureNetwork(const cli::Options& opt) {
  engine::InstallNetworkHooks();
  if (opt.NoProxy) {
    engine::ConfigureProxy([] {
      engine::ProxySettings s;
      s.Mode = engine::ProxyMode::None;
      return s;
    });
  } else if (!opt.Proxy.empty()) {
    auto proxy = cli::ParseProxy(opt.Proxy);
    if (!proxy.Ok()) return proxy.Err;
    engine::ConfigureProxy([s = proxy.Value] { return s; });
  } else if (opt.FileProxy) {
    engine::ConfigureProxy([s = *opt.FileProxy] { return s; });
  } else {
    engine::ConfigureProxy();
  }
  return nullptr;
}

engine::Settings engineSettings(const cli::Options& opt) {
  engine::Settings s;
  s.Connections = opt.Connections;
  s.MaxConcurrent = opt.Concurrent;
  s.MaxPerHost = opt.PerHost;
  s.Retries = opt.Retries;
  s.TimeoutSec = opt.TimeoutSec;
  s.UserAgent = opt.UserAgent;
  s.DuplicateAction = opt.Overwrite ? engine::OnDuplicate::Overwrite : engine::OnDuplicate::Rename;
  s.ResumeOnStartup = false;  // only the links of this run start
  return s;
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
    complain(cli::ErrorText(engine::ErrMessage(info.Err)));
    return kExitFailed;
  }
  nlohmann::ordered_json j = info.Value;
  std::printf("%s\n", j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  return 0;
}

// At most `limit` bytes of `in`, and whether it held more.
std::pair<std::string, bool> readAtMost(std::istream& in, size_t limit) {
  std::string text;
  char buf[65536];
  while (text.size() <= limit && in) {
    in.read(buf, static_cast<std::streamsize>(std::min(sizeof buf, limit + 1 - text.size())));
    text.append(buf, static_cast<size_t>(in.gcount()));
  }
  const bool more = text.size() > limit;
  if (more) text.resize(limit);
  return {std::move(text), more};
}

// The downloads of an input file: any text with links (a list, a chat log, a web page; UTF-8 or
// UTF-16), or an aria2 input file with options. A folder, a file larger than any list, one without
// a single link, or a line of options that cannot be read is an error; what the list left out is
// reported.
engine::Result<std::vector<engine::ListEntry>> readEntries(const std::string& path, bool quiet) {
  const std::string name = path == "-" ? "standard input" : path;
  std::error_code ec;
  if (path != "-" && fs::is_directory(path, ec)) return engine::NewError(path + " is a folder; -i takes a file of links");
  std::pair<std::string, bool> read;
  if (path == "-") {
    read = readAtMost(std::cin, kMaxInputBytes);
  } else {
    std::ifstream file(path, std::ios::binary);
    if (!file) return engine::NewError("cannot read " + path);
    read = readAtMost(file, kMaxInputBytes);
  }
  if (read.second) {
    return engine::NewError(name + " is larger than " + std::to_string(kMaxInputBytes >> 20) +
                            " MiB, more than any list of links; split it");
  }
  auto list = engine::ReadLinkList(engine::DecodeText(read.first));
  if (!list.Ok()) {
    const auto* e = list.Err.As<engine::ListError>();
    if (e && e->Kind == "noLinks") return engine::NewError("no links found in " + name);
    return engine::NewError(name + ": " + list.Err.Text() + "; nothing was started");
  }
  if (!quiet) {
    for (const engine::ListNotice& n : list.Value.Notices) {
      std::fprintf(stderr, "%s: line %d: %s\n", name.c_str(), n.Line, n.Text.c_str());
    }
  }
  return std::move(list.Value.Entries);
}

// The downloads of the command line's links, then those of -i.
engine::Result<std::vector<engine::ListEntry>> entriesOf(const cli::Options& opt) {
  std::vector<engine::ListEntry> entries;
  for (const std::string& url : opt.URLs) {
    engine::ListEntry e;
    e.Hints.URL = url;
    entries.push_back(std::move(e));
  }
  if (opt.InputFile.empty()) return entries;
  auto more = readEntries(opt.InputFile, opt.Quiet);
  if (!more.Ok()) return more.Err;
  if (!opt.Quiet) std::fprintf(stderr, "found %zu links in %s\n", more.Value.size(), opt.InputFile.c_str());
  for (engine::ListEntry& e : more.Value) entries.push_back(std::move(e));
  return entries;
}

// The folder files go to, absolute, made when missing.
std::string targetFolder(const cli::Options& opt) {
  std::error_code ec;
  fs::create_directories(opt.Dir, ec);
  std::string dir = fs::absolute(opt.Dir, ec).lexically_normal().string();
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// ---- the run ---------------------------------------------------------------------------------

// Wakes the wait for the end: a download ended, or a stop signal arrived.
struct Wake {
  std::mutex mu;  // leaf lock: only for the wait below
  std::condition_variable cv;
  std::atomic<int> signal{0};  // the stop signal received, 0 = none
};

// Ctrl-C and SIGTERM are taken by one thread; every thread started later inherits the blocked
// mask, so no other thread is interrupted by them.
void catchStopSignals(Wake& wake) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::thread([&wake, stopSignals] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    wake.signal.store(sig);
    wake.cv.notify_all();
  }).detach();
}

// The manager over the download list, its events shown by `progress` and waking `wake`, and the
// writer of the list.
class Run {
 public:
  Run(const std::string& dataDir, const engine::Settings& settings, cli::Progress& progress, Wake& wake) {
    std::string notice;
    auto loaded = cli::LoadRecords(dataDir, &notice);
    if (!notice.empty()) std::fprintf(stderr, "fenwix-get: %s", notice.c_str());
    manager_ = engine::NewManager(loaded.Value, [settings] { return settings; }, [] { return engine::Scheduler{}; },
                                  events(progress, wake));
    saver_ = std::make_unique<app::jsonFile>(dataDir + "/downloads.json",
                                            [this] { return engine::Result<std::string>(manager_->MarshalRecords()); });
  }
  // The writer goes first: the manager's last events find it gone.
  ~Run() {
    saver_.reset();
    manager_.reset();
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  engine::Manager& Manager() { return *manager_; }
  // Stops every download; they resume on the next run.
  void Stop() { manager_->Shutdown(); }
  // Writes the list now; false when it could not be written (the reason is logged).
  bool Save() { return !saver_->SaveNow(); }

 private:
  engine::Events events(cli::Progress& progress, Wake& wake) {
    engine::Events ev;
    ev.Tick = [this, &progress](const engine::TickEvent& t) { progress.Tick(t, streamSegments(t)); };
    ev.Completed = [&progress, &wake](const engine::View& v) {
      progress.Message("done    " + v.Filename + "  " + cli::FormatBytes(v.Size > 0 ? v.Size : v.Received) + "  " +
                           cli::FormatBytes(v.AvgSpeed) + "/s",
                       false, v.ID);
      wake.cv.notify_all();
    };
    ev.Failed = [&progress, &wake](const engine::View& v) {
      progress.Message("failed  " + v.Filename + ": " + cli::ErrorText(v.Error), true, v.ID);
      wake.cv.notify_all();
    };
    ev.SaveSoon = [this](engine::Duration d) {
      if (saver_) saver_->SaveSoon(d);
    };
    return ev;
  }

  // Done and total segments of the streams among the updates; the manager may be called from its
  // events.
  std::map<std::string, std::pair<int, int>> streamSegments(const engine::TickEvent& t) {
    std::map<std::string, std::pair<int, int>> segments;
    for (const engine::View& v : t.Updates) {
      if (v.Type != engine::TypeHLS || !manager_) continue;
      auto d = manager_->Details(v.ID);
      if (!d) continue;
      if (auto* hls = std::get_if<engine::HLSView>(&d->Segments)) segments[v.ID] = {hls->Done, hls->Total};
    }
    return segments;
  }

  std::unique_ptr<engine::Manager> manager_;
  std::unique_ptr<app::jsonFile> saver_;  // the download list, written when the manager asks
};

// ---- add or resume ---------------------------------------------------------------------------

// The downloads of this run, and the links that did not become one.
struct Batch {
  std::vector<std::string> ids;
  int rejected = 0;  // not web links
  int already = 0;   // completed before, file still there
};

// The folder of one download: the list's own (as aria2c takes it: a relative one from the current
// folder), else the run's folder; made when missing.
std::string folderOf(const engine::LinkHints& hints, const std::string& dir) {
  if (hints.Dir.empty()) return dir;
  std::error_code ec;
  std::string clean = fs::absolute(hints.Dir, ec).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  fs::create_directories(clean, ec);
  return clean;
}

// A new download for one entry. A stream, or a link whose name says nothing about what it is, is
// asked about first, unless the list named the file.
engine::AddRequest newDownload(engine::LinkHints hints, const cli::Options& opt, const engine::ProbeOptions& probe) {
  if (hints.Headers.Referrer.empty()) hints.Headers.Referrer = opt.Referer;
  if (hints.Headers.UserAgent.empty()) hints.Headers.UserAgent = opt.UserAgent;
  if (hints.Cookies.empty()) hints.Cookies = opt.Cookie;
  if (hints.Checksum.empty()) hints.Checksum = opt.Checksum;
  if (hints.SpeedLimit == 0) hints.SpeedLimit = opt.LimitEach;
  hints.Start = true;
  std::optional<engine::ProbeInfo> info;
  const bool nameless = hints.Filename.empty() && engine::ExtOf(engine::FromURL(hints.URL)).empty();
  if (engine::LooksLikeHLS(hints.URL, "") || nameless) {
    auto probed = engine::Probe({}, hints.URL, probe);
    if (probed.Ok()) info = std::move(probed.Value);
  }
  const std::string dir = hints.Dir;
  return engine::RequestFor(hints, info ? &*info : nullptr, [dir](const std::string&) { return dir; });
}

// Each entry: resume its unfinished download, skip a finished one whose file is still there,
// download a finished one again when its file is gone, or add it.
Batch addOrResume(engine::Manager& manager, const std::vector<engine::ListEntry>& entries, const std::string& dir,
                  const cli::Options& opt, const engine::ProbeOptions& probe, cli::Progress& progress) {
  std::map<std::pair<std::string, std::string>, engine::View> known;
  for (const engine::View& v : manager.Views()) known[{v.URL, v.Dir}] = v;
  Batch batch;
  std::set<std::pair<std::string, std::string>> seen;
  for (const engine::ListEntry& entry : entries) {
    engine::LinkHints hints = entry.Hints;
    const std::string& url = hints.URL;
    if (!engine::IsWebLink(url)) {
      progress.Message("skipped " + url + ": not an http or https link", true);
      ++batch.rejected;
      continue;
    }
    hints.Dir = folderOf(hints, dir);
    if (!seen.insert({url, hints.Dir}).second) continue;
    auto it = known.find({url, hints.Dir});
    if (it == known.end()) {
      batch.ids.push_back(manager.Add(newDownload(hints, opt, probe)).first);
      continue;
    }
    const engine::View& v = it->second;
    const fs::path file = fs::path(v.Dir) / v.Filename;
    if (v.Status == engine::StatusCompleted && fs::exists(file)) {
      progress.Message("already downloaded: " + file.string());
      ++batch.already;
      continue;
    }
    if (!opt.Checksum.empty()) manager.SetChecksum(v.ID, opt.Checksum);
    const int64_t own = hints.SpeedLimit > 0 ? hints.SpeedLimit : opt.LimitEach;
    if (own > 0) manager.SetDownloadSpeedLimit(v.ID, own);
    if (v.Status == engine::StatusCompleted) {
      manager.Redownload(v.ID);
    } else {
      manager.Resume({v.ID});
    }
    batch.ids.push_back(v.ID);
  }
  progress.SetOrder(batch.ids);
  manager.Pump();
  return batch;
}

// ---- wait and summarise ----------------------------------------------------------------------

// Waits until every download of the batch has completed or failed, or a stop signal arrives.
// Downloads end in any order; `next` walks the list once, so each wake-up costs little however
// many links there are.
void waitForEnd(engine::Manager& manager, const Batch& batch, Wake& wake) {
  size_t next = 0;
  auto ended = [&] {
    for (; next < batch.ids.size(); ++next) {
      auto v = manager.View(batch.ids[next]);
      if (v && v->Status != engine::StatusCompleted && v->Status != engine::StatusError) return false;
    }
    return true;
  };
  std::unique_lock lock(wake.mu);
  while (!wake.signal.load() && !ended()) wake.cv.wait_for(lock, std::chrono::milliseconds(200));
}

struct Tally {
  int completed = 0;
  int failed = 0;
};

Tally tally(engine::Manager& manager, const Batch& batch) {
  Tally t{batch.already, batch.rejected};
  for (const std::string& id : batch.ids) {
    auto v = manager.View(id);
    if (v && v->Status == engine::StatusCompleted) {
      ++t.completed;
    } else if (v && v->Status == engine::StatusError) {
      ++t.failed;
    }
  }
  return t;
}

// Prints the counts and answers the exit status.
int summarise(const Tally& t, bool saved, const cli::Options& opt) {
  if (!opt.Quiet || t.failed > 0) std::fprintf(stderr, "%d completed, %d failed\n", t.completed, t.failed);
  return t.failed == 0 && saved ? 0 : kExitFailed;
}

// Downloads the links into the target folder with the download list in the data folder.
int download(const cli::Options& opt, const engine::Settings& settings, const std::vector<engine::ListEntry>& entries) {
  const std::string dataDir = opt.DataDir.empty() ? cli::DefaultDataDir() : opt.DataDir;
  // Taken before the stop signals are blocked, so Ctrl-C ends a --wait at once.
  using std::chrono::milliseconds;
  auto listLock = app::DataLock::Take(dataDir, "fenwix-get", opt.Wait ? app::DataLock::Forever : milliseconds(0));
  if (!listLock.Ok()) {
    complain(listLock.Err.Text() + " (wait for it, use --wait, or give this run its own --data folder)");
    return kExitFailed;
  }
  Wake wake;
  catchStopSignals(wake);
  const std::string dir = targetFolder(opt);
  cli::Progress progress(opt.Quiet, isatty(STDERR_FILENO));
  Run run(dataDir, settings, progress, wake);
  run.Manager().SetSpeedLimit(opt.Limit);

  const Batch batch = addOrResume(run.Manager(), entries, dir, opt, probeOptions(opt, settings), progress);
  waitForEnd(run.Manager(), batch, wake);

  const int sig = wake.signal.load();
  if (sig) progress.Message("interrupted: saving progress; run the same command again to resume", true);
  run.Stop();
  progress.Finish();
  const bool saved = run.Save();
  if (sig) return 128 + sig;
  return summarise(tally(run.Manager(), batch), saved, opt);
}

}  // namespace

int main(int argc, char** argv) {
  // One malloc arena per connection thread (up to eight per core) holds megabytes that the few,
  // mostly block-sized allocations of a download never need.
  mallopt(M_ARENA_MAX, 4);
  // Problems (a list that cannot be saved, …) go to the terminal.
  base::SetLogSink([](const std::string& line) { complain(line); });
  cli::LoadErrorTexts();
  auto parsed = cli::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.Ok()) {
    complain(parsed.Err.Text());
    return kExitUsage;
  }
  cli::Options opt = parsed.Value;
  if (opt.Help) {
    std::fputs(cli::HelpText, stdout);
    return 0;
  }
  engine::Error err = cli::ApplySettingsFile(opt);
  if (!err) err = configureNetwork(opt);
  if (err) {
    complain(err.Text());
    return kExitUsage;
  }
  const engine::Settings settings = engineSettings(opt);
  if (!opt.InfoURL.empty()) return printInfo(opt, settings);
  auto entries = entriesOf(opt);
  if (!entries.Ok()) {
    complain(entries.Err.Text());
    return kExitUsage;
  }
  return download(opt, settings, entries.Value);
}
