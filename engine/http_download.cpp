#include "engine/http_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "engine/classify.h"
#include "engine/mark.h"
#include "engine/names.h"
#include "engine/http_download_detail.h"

namespace engine {


using namespace httpdl;

HTTPDownload::HTTPDownload(Record* rec, Env env) : rec_(rec), env_(std::move(env)) {}

HTTPDownload::~HTTPDownload() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  runs_.Cancel();
  wg_.Wait();
  runs_.WaitTasks();
}

// ---- small helpers ---------------------------------------------------------------------------


void HTTPDownload::setStatus(DownloadStatus status, const std::string& error) {
  env_.withRecord([&] {
    rec_->Status = status;
    rec_->Error = error;
  });
  downloading_.store(status == StatusDownloading);
  Env::call(env_.OnStatus);
}

void HTTPDownload::rememberURL(const URL& u) {
  {
    std::lock_guard lock(mu_);
    if (u.String().empty() || u.String() == link_.String() || u.String() == finalLink_.String()) return;
    finalLink_ = u;
  }
  env_.withRecord([&] { rec_->FinalURL = u.String(); });
}

URL HTTPDownload::currentURL() {
  std::lock_guard lock(mu_);
  return finalLink_.String().empty() ? link_ : finalLink_;
}

ReqOpts HTTPDownload::reqOpts() {
  Settings s = env_.settings();
  ReqOpts o;
  std::lock_guard lock(mu_);
  o.UserAgent = ua_.empty() ? s.UserAgent : ua_;
  o.Referer = referer_;
  o.Jar = jar_;
  o.Timeout = seconds(s.TimeoutSec);
  return o;
}

std::string HTTPDownload::tempPath() {
  return env_.withRecord([&] { return TempFile::PathFor(rec_->Dir, rec_->Filename); });
}

TempFilePtr HTTPDownload::file() {
  std::lock_guard lock(mu_);
  return file_;
}

Validators HTTPDownload::version() {
  std::lock_guard lock(mu_);
  return version_;
}

void HTTPDownload::openFile(TempFilePtr file) {
  file_ = std::move(file);
  // Called on the writing thread once the bytes are in the file: only then do they count as
  // written, in the ranges that progress saves.
  auto written = [this](void* seg, int64_t, size_t n) {
    std::lock_guard lock(mu_);
    static_cast<Seg*>(seg)->written += static_cast<int64_t>(n);
  };
  writer_ = std::make_shared<BlockWriter>(file_, kSpareBlocks, written);
}

void HTTPDownload::closeFile() {
  writer_.reset();
  file_.reset();
}

bool HTTPDownload::isStopping() {
  std::lock_guard lock(mu_);
  return stopping_;
}

// ---- Downloader ------------------------------------------------------------------------------

void HTTPDownload::Start() {
  std::lock_guard op(op_);
  {
    std::lock_guard lock(mu_);
    if (running_) return;
  }
  Settings s = env_.settings();
  int conns;
  std::vector<Cookie> saved;
  std::string url, finalURL, cookies, ua, referer;
  Validators version;
  env_.withRecord([&] {
    conns = rec_->Connections >= 1 ? rec_->Connections : s.Connections;
    saved = rec_->CookieJar;
    cookies = rec_->Cookies;
    url = rec_->URL;
    finalURL = rec_->FinalURL;
    ua = rec_->Headers.UserAgent;
    referer = rec_->Headers.Referrer;
    version = Validators{rec_->ETag, rec_->LastModified};
  });
  URL link = URL::FromText(url);
  URL finalLink = URL::FromText(finalURL);
  CookieJarPtr jar = !saved.empty() ? CookieJarFrom(saved) : NewCookieJar(cookies, link);
  std::stop_token token = runs_.Begin();
  {
    std::lock_guard lock(mu_);
    link_ = std::move(link);
    finalLink_ = std::move(finalLink);
    ua_ = ua;
    referer_ = referer;
    version_ = version;
    jar_ = jar;
    running_ = true;
    stopping_ = finishing_ = false;
    failures_ = certFails_ = 0;
    restartFresh_ = false;
    lastErr_ = nullptr;
    bytesSinceErr_ = 0;
    untrustedFrom_ = -1;
    cap_ = clampConns(conns);
    segs_.reset();
  }
  setStatus(StatusConnecting, "");
  spawn([this, retries = s.Retries, token] { startLoop(retries, token); });
}

void HTTPDownload::startLoop(int retries, std::stop_token token) {
  for (int attempt = 1;; ++attempt) {
    Error err = begin(token);
    if (!err || isStopping() || token.stop_requested()) return;
    {
      std::lock_guard lock(mu_);
      lastErr_ = err;
      lastErrAt_ = env_.now();
    }
    bool mayRetry = IsRetryable(err) || (!certCode(err).empty() && attempt < 3);
    if (!mayRetry || attempt > retries) {
      fail(err, token);
      return;
    }
    if (!sleepCtx(token, backoff(attempt))) return;
  }
}

Error HTTPDownload::begin(std::stop_token run) {
  std::string dir;
  int64_t size;
  bool resumable;
  std::optional<std::vector<SegState>> stored;
  env_.withRecord([&] {
    dir = rec_->Dir;
    size = rec_->Size;
    resumable = rec_->Resumable;
    stored = rec_->Segments;
  });
  if (Error err = TempFile::MakeFolder(dir)) return err;
  if (resumable && stored && !stored->empty() && size > 0) {
    struct stat st {};
    if (::stat(tempPath().c_str(), &st) == 0) return beginResume(run, size, *stored);
  }
  return beginFresh(run);
}

Error HTTPDownload::beginResume(std::stop_token run, int64_t size, const std::vector<SegState>& stored) {
  auto opened = TempFile::Open(tempPath());
  if (!opened.Ok()) return opened.Err;
  bool finalizeNow = false;
  {
    std::lock_guard lock(mu_);
    if (stopping_ || run.stop_requested()) return nullptr;
    openFile(std::move(opened.Value));
    size_ = size;
    resumable_ = true;
    segs_.emplace();
    for (const SegState& s : stored) {
      Seg seg;
      seg.start = s.Start;
      seg.end = s.End ? *s.End : -1;
      seg.written = seg.received = s.Written;
      segs_->push_back(seg);
    }
    finalizeNow = std::all_of(segs_->begin(), segs_->end(), [](const Seg& s) { return s.complete(); });
    if (!finalizeNow) ramp();
  }
  if (finalizeNow) spawn([this, run] { finalize(run); });
  return nullptr;
}

Error HTTPDownload::beginFresh(std::stop_token token) {
  env_.withRecord([&] {
    rec_->Downloaded = 0;
    rec_->Segments.reset();
  });
  URL added;
  {
    std::lock_guard lock(mu_);
    added = link_;
  }
  ReqOpts opts = reqOpts();
  opts.RangeFrom = 0;
  auto r = Request(token, added, opts);
  if (!r.Ok()) return r.Err;
  RespPtr resp = std::move(r.Value);
  if (isStopping() || token.stop_requested()) return nullptr;
  rememberURL(resp->FinalLink());

  int64_t length;
  bool resumable;
  switch (resp->StatusCode()) {
    case 206: {
      auto cr = ContentRange(resp->Header().Get("Content-Range"));
      length = cr.Ok ? cr.Total : -1;
      resumable = length > 0;
      break;
    }
    case 200:
      length = resp->ContentLength();
      resumable = length > 0 && ToLower(resp->Header().Get("Accept-Ranges")).find("bytes") != std::string::npos;
      break;
    case 416:
      length = 0;
      resumable = false;
      break;
    default:
      return MakeError<HTTPError>(resp->StatusCode());
  }
  // A server that advertised ranges but ignored them in the middle of the file is fetched on one
  // connection from now on; otherwise every restart would split and fail again.
  if (env_.withRecord([&] { return rec_->RangesIgnored; })) resumable = false;

  const Headers& h = resp->Header();
  const Validators version = ValidatorsOf(h);
  bool guessed = false;
  bool notFile = false;
  std::string name, mime;
  env_.withRecord([&] {
    guessed = rec_->GuessedName;
    if (guessed && isWebPage(h)) {
      notFile = true;
      return;
    }
    if (rec_->Size > 0 && length > 0 && rec_->Size != length) rec_->SizeChanged = true;
    rec_->Size = length;
    rec_->Resumable = resumable;
    rec_->ETag = version.ETag;
    rec_->LastModified = version.LastModified;
    if (rec_->Mime.empty()) rec_->Mime = h.Get("Content-Type");
    if (rec_->Filename.empty() || guessed) {
      name = DecideFilename(h.Get("Content-Disposition"), added, resp->FinalLink(), rec_->Mime);
    }
    if (rec_->Filename.empty()) rec_->Filename = name;
    mime = rec_->Mime;
  });
  if (notFile) return ErrNotFile;
  if (guessed) {
    Env::call(env_.NameFromSite, name, mime);
    std::string dir = env_.withRecord([&] { return rec_->Dir; });
    if (Error err = TempFile::MakeFolder(dir)) return err;
  }
  Env::call(env_.OnInfo);

  auto created = TempFile::Create(tempPath());
  if (!created.Ok()) return created.Err;
  TempFilePtr file = std::move(created.Value);
  // A server that can resume gets its file's space up front, so a full disk shows now rather than
  // at 99 %. One that cannot resume fills the file from its start: its space is taken as the bytes
  // come, so a server that claims far more than it sends leaves no such claim on the disk.
  if (Error err = resumable ? file->Reserve(length) : file->CheckRoom(length)) return err;

  bool empty = false;
  {
    std::lock_guard lock(mu_);
    if (stopping_ || token.stop_requested()) return nullptr;
    openFile(std::move(file));
    size_ = length;
    resumable_ = resumable;
    version_ = version;
    segs_.emplace();
    if (length != 0) {
      Seg first;
      first.start = 0;
      first.end = length > 0 ? length - 1 : -1;
      segs_->push_back(first);
      auto w = std::make_unique<Worker>();
      w->d = this;
      w->seg = &segs_->back();
      w->seg->worker = w.get();
      w->initial = std::move(resp);
      workers_.push_back(std::move(w));
      launch(workers_.back().get());
      ramp();
    } else {
      empty = true;
    }
  }
  if (empty) {
    resp.reset();
    spawn([this, token] { finalize(token); });
  }
  return nullptr;
}

// ---- progress --------------------------------------------------------------------------------

void HTTPDownload::Tick() {
  Settings s = env_.settings();
  int want = env_.withRecord([&] { return rec_->Connections >= 1 ? rec_->Connections : s.Connections; });
  want = clampConns(want);
  {
    std::lock_guard lock(mu_);
    if (!running_ || stopping_ || finishing_ || !segs_) return;
  }
  std::lock_guard lock(mu_);
  if (stopping_ || finishing_) return;
  auto now = env_.now();
  if (!persisting_ && now - lastSync_ >= kSyncEvery) {
    // Flushing a large file can take a while: it runs beside the manager's timer, not on it.
    persisting_ = true;
    lastSync_ = now;
    wg_.Add();
    Go([this] {
      persist();
      {
        std::lock_guard done(mu_);
        persisting_ = false;
      }
      wg_.Done();
    });
  }
  if (cap_ < want && longAgo(now, lastErrAt_) && longAgo(now, lastCapRaise_) && failures_ == 0) {
    ++cap_;
    lastCapRaise_ = now;
  }
  if (want < cap_) cap_ = want;
  if (static_cast<int>(workers_.size()) < cap_ && (lastErrAt_ == Clock::time_point{} || now - lastErrAt_ > kRefillAfterError)) ramp();
}

// Saves the ranges into the record. Only bytes flushed to disk are claimed: the ranges are copied
// first, then the file is flushed (every write counted in the copy has completed), then the copy
// is stored. Tick runs this every few seconds and halt once more, so a crash or power loss never
// leaves the record claiming bytes the file does not hold. Ranges that did not continue the range
// before them (another version) are saved as empty.
void HTTPDownload::persist() {
  std::vector<SegState> states;
  int64_t sum = 0;
  TempFilePtr f;
  CookieJarPtr jar;
  {
    std::lock_guard lock(mu_);
    if (!segs_) return;
    states.reserve(segs_->size());
    for (const Seg& s : *segs_) {
      const int64_t written = untrustedFrom_ >= 0 && s.start >= untrustedFrom_ ? 0 : s.written;
      states.push_back(SegState{s.start, s.end >= 0 ? std::optional<int64_t>(s.end) : std::nullopt, written});
      sum += written;
    }
    f = file_;
    jar = jar_;
  }
  if (f) f->Flush();
  env_.withRecord([&] {
    rec_->Segments = std::move(states);
    rec_->Downloaded = sum;
    if (jar) rec_->CookieJar = jar->List();
  });
}

// ---- endings ---------------------------------------------------------------------------------

void HTTPDownload::finalize(std::stop_token run) {
  std::unique_lock op(op_);
  if (RunControl::Stale(run)) return;
  {
    std::lock_guard lock(mu_);
    if (finishing_ || !running_) return;
    finishing_ = true;
  }
  wg_.Wait();  // a progress flush may still hold the file
  TempFilePtr f;
  int64_t sum = 0;
  {
    std::lock_guard lock(mu_);
    f = file_;
    closeFile();
    if (segs_) {
      for (const Seg& s : *segs_) sum += std::max(s.received, s.written);
    }
  }
  setStatus(StatusFinishing, "");
  std::string dir, filename, url, referrer, checksum;
  int64_t size;
  env_.withRecord([&] {
    dir = rec_->Dir;
    filename = rec_->Filename;
    size = rec_->Size;
    url = rec_->URL;
    referrer = rec_->Headers.Referrer;
    checksum = rec_->Checksum;
  });

  TempFile::Committed done{filename};
  auto finish = [&]() -> Error {
    if (!f) {
      auto opened = TempFile::Open(TempFile::PathFor(dir, filename));  // an empty download has none open
      if (!opened.Ok()) return opened.Err;
      f = std::move(opened.Value);
    }
    if (size >= 0) {
      if (Error err = f->Truncate(size)) return err;
    }
    const bool overwrite = env_.settings().DuplicateAction == OnDuplicate::Overwrite;
    return f->Commit(dir, filename, overwrite, Checksum::Parse(checksum).Value, &done);
  };
  Error err = finish();
  f.reset();
  if (err && !done.Moved) {
    {
      std::lock_guard lock(mu_);
      finishing_ = false;
    }
    failLocked(Fatal(err));
    return;
  }
  markFromInternet(TempFile::Join(dir, done.Filename), url, referrer);
  env_.withRecord([&] {
    rec_->Filename = done.Filename;
    rec_->Downloaded = size >= 0 ? size : sum;
    rec_->Segments.reset();
    rec_->Cookies.clear();
    rec_->CookieJar.clear();
    if (!err) rec_->CompletedAt = UnixMillis();
  });
  {
    std::lock_guard lock(mu_);
    segs_.reset();
    running_ = false;
  }
  runs_.Cancel();
  if (err) {  // the file is in place, but it is not the file that was asked for
    setStatus(StatusError, ErrMessage(err));
    return;
  }
  setStatus(StatusCompleted, "");
  op.unlock();
  Env::call(env_.OnDone);
}

void HTTPDownload::halt() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  runs_.Cancel();
  wg_.Wait();
  persist();
  std::lock_guard lock(mu_);
  closeFile();
  running_ = false;
}

void HTTPDownload::fail(const Error& err, std::stop_token run) {
  std::lock_guard op(op_);
  if (RunControl::Stale(run)) return;
  failLocked(err);
}

void HTTPDownload::failLocked(const Error& err) {
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
  }
  halt();
  setStatus(StatusError, ErrMessage(err));
}

void HTTPDownload::Pause() { pauseRun({}); }

void HTTPDownload::pauseRun(std::stop_token run) {
  std::unique_lock op(op_);
  if (RunControl::Stale(run)) return;
  {
    std::lock_guard lock(mu_);
    if (!running_ || finishing_) return;
  }
  halt();
  bool fresh;
  {
    std::lock_guard lock(mu_);
    fresh = restartFresh_;
    restartFresh_ = false;
  }
  if (fresh) {
    // Only a server that ignored a mid-file range asks for a fresh restart.
    env_.withRecord([&] {
      rec_->Segments.reset();
      rec_->Resumable = false;
      rec_->RangesIgnored = true;
      rec_->Downloaded = 0;
    });
    op.unlock();
    Env::call(env_.OnRestart);
    return;
  }
  bool isError = env_.withRecord([&] { return rec_->Status == StatusError; });
  if (!isError) setStatus(StatusPaused, "");
}

// ---- read operations (the manager holds RecMu) ------------------------------------------------

bool HTTPDownload::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::pair<int64_t, bool> HTTPDownload::Received() const {
  std::lock_guard lock(mu_);
  if (!segs_) return {0, false};
  int64_t sum = 0;
  for (const Seg& s : *segs_) sum += std::max(s.received, s.written);
  return {sum, true};
}

int HTTPDownload::ConnectionLimit() const {
  std::lock_guard lock(mu_);
  return cap_;
}

int HTTPDownload::ActiveConnections() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& w : workers_) n += w->live.load() ? 1 : 0;
  return n;
}

SegmentsView HTTPDownload::SegmentView() const {
  std::lock_guard lock(mu_);
  std::vector<engine::SegView> out;
  if (segs_) {
    for (const Seg& s : *segs_) {
      out.push_back(engine::SegView{s.start, s.end, std::max(s.received, s.written), s.worker && s.worker->live.load()});
    }
  }
  return out;
}

}  // namespace engine
