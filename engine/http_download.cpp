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


namespace {

using namespace httpdl;

Error fileError(const std::string& op, const std::string& path) {
  return Fatal(Wrap(op + " " + path, ErrorFromErrno("", errno)));
}

std::string joinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

Error makeFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Fatal(Wrap("create folder " + dir, ErrorFromErrno("", ec.value())));
  return nullptr;
}

// Gives the file its final size up front, so a full disk shows at the start rather than at 99 %.
Error reserveSpace(int fd, int64_t size, const std::string& path) {
  if (size <= 0) return nullptr;
  if (fallocate(fd, 0, 0, size) == 0) return nullptr;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return fileError("reserve space for", path);
  if (ftruncate(fd, size) != 0) return fileError("resize", path);
  return nullptr;
}

}  // namespace

HTTPDownload::HTTPDownload(Record* rec, Env env) : rec_(rec), env_(std::move(env)) {}

HTTPDownload::~HTTPDownload() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (run_) run_->Cancel();
  }
  wg_.Wait();
  tasks_.Wait();
  if (fd_ >= 0) close(fd_);
}

// ---- small helpers ---------------------------------------------------------------------------

void HTTPDownload::spawn(std::function<void()> fn) {
  tasks_.Add();
  Go([this, fn = std::move(fn)] {
    fn();
    tasks_.Done();
  });
}


void HTTPDownload::setStatus(std::string_view status, const std::string& error) {
  withRecord(env_.RecMu, [&] {
    rec_->Status = std::string(status);
    rec_->Error = error;
  });
  downloading_.store(status == StatusDownloading);
  Env::call(env_.OnStatus);
}

void HTTPDownload::rememberURL(const std::string& u) {
  {
    std::lock_guard lock(mu_);
    if (u.empty() || u == url_ || u == finalURL_) return;
    finalURL_ = u;
  }
  withRecord(env_.RecMu, [&] { rec_->FinalURL = u; });
}

std::string HTTPDownload::currentURL() {
  std::lock_guard lock(mu_);
  return finalURL_.empty() ? url_ : finalURL_;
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
  return withRecord(env_.RecMu, [&] { return joinPath(rec_->Dir, rec_->Filename) + ".fenwix"; });
}

bool HTTPDownload::isStopping() {
  std::lock_guard lock(mu_);
  return stopping_;
}

Error HTTPDownload::writeAt(const char* data, size_t n, int64_t offset) {
  int fd;
  {
    std::lock_guard lock(mu_);
    fd = fd_;
  }
  while (n > 0) {
    ssize_t w = pwrite(fd, data, n, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fatal(Wrap("write", ErrorFromErrno("", errno)));
    }
    data += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return nullptr;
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
  CookieJarPtr jar;
  std::string url, finalURL, ua, referer;
  std::stop_token token;
  withRecord(env_.RecMu, [&] {
    conns = rec_->Connections >= 1 ? rec_->Connections : s.Connections;
    jar = !rec_->CookieJar.empty() ? CookieJarFrom(rec_->CookieJar) : NewCookieJar(rec_->Cookies, rec_->URL);
    url = rec_->URL;
    finalURL = rec_->FinalURL;
    ua = rec_->Headers.UserAgent;
    referer = rec_->Headers.Referrer;
  });
  {
    std::lock_guard lock(mu_);
    url_ = url;
    finalURL_ = finalURL;
    ua_ = ua;
    referer_ = referer;
    jar_ = jar;
    running_ = true;
    stopping_ = finishing_ = false;
    failures_ = certFails_ = 0;
    restartFresh_ = false;
    lastErr_ = nullptr;
    bytesSinceErr_ = 0;
    cap_ = clampConns(conns);
    segs_.reset();
    run_ = std::make_unique<CancelScope>();
    token = run_->Token();
  }
  setStatus(StatusConnecting, "");
  spawn([this, retries = s.Retries, token] { startLoop(retries, token); });
}

std::stop_token HTTPDownload::runToken() const { return run_ ? run_->Token() : std::stop_token(); }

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
  withRecord(env_.RecMu, [&] {
    dir = rec_->Dir;
    size = rec_->Size;
    resumable = rec_->Resumable;
    stored = rec_->Segments;
  });
  if (Error err = makeFolder(dir)) return err;
  if (resumable && stored && !stored->empty() && size > 0) {
    struct stat st {};
    if (::stat(tempPath().c_str(), &st) == 0) return beginResume(run, size, *stored);
  }
  return beginFresh(run);
}

Error HTTPDownload::beginResume(std::stop_token run, int64_t size, const std::vector<SegState>& stored) {
  std::string path = tempPath();
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fileError("open", path);
  bool finalizeNow = false;
  {
    std::lock_guard lock(mu_);
    if (stopping_ || run.stop_requested()) {
      close(fd);
      return nullptr;
    }
    fd_ = fd;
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
  std::string link;
  withRecord(env_.RecMu, [&] {
    rec_->Downloaded = 0;
    rec_->Segments.reset();
    link = rec_->URL;
  });
  ReqOpts opts = reqOpts();
  opts.RangeFrom = 0;
  auto r = Request(token, link, opts);
  if (!r.Ok()) return r.Err;
  RespPtr resp = std::move(r.Value);
  if (isStopping() || token.stop_requested()) return nullptr;
  rememberURL(resp->FinalURL());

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
  if (withRecord(env_.RecMu, [&] { return rec_->RangesIgnored; })) resumable = false;

  const Headers& h = resp->Header();
  bool guessed = false;
  bool notFile = false;
  std::string finalURL = resp->FinalURL();
  std::string name, mime;
  withRecord(env_.RecMu, [&] {
    guessed = rec_->GuessedName;
    if (guessed && isWebPage(h)) {
      notFile = true;
      return;
    }
    if (rec_->Size > 0 && length > 0 && rec_->Size != length) rec_->SizeChanged = true;
    rec_->Size = length;
    rec_->Resumable = resumable;
    if (rec_->Mime.empty()) rec_->Mime = h.Get("Content-Type");
    if (rec_->Filename.empty() || guessed) {
      name = DecideFilename(h.Get("Content-Disposition"), rec_->URL, finalURL, rec_->Mime);
    }
    if (rec_->Filename.empty()) rec_->Filename = name;
    mime = rec_->Mime;
  });
  if (notFile) return ErrNotFile;
  if (guessed) {
    Env::call(env_.NameFromSite, name, mime);
    std::string dir = withRecord(env_.RecMu, [&] { return rec_->Dir; });
    if (Error err = makeFolder(dir)) return err;
  }
  Env::call(env_.OnInfo);

  std::string path = tempPath();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fileError("create", path);
  if (Error err = reserveSpace(fd, length, path)) {
    close(fd);
    return err;
  }

  bool empty = false;
  {
    std::lock_guard lock(mu_);
    if (stopping_ || token.stop_requested()) {
      close(fd);
      return nullptr;
    }
    fd_ = fd;
    size_ = length;
    resumable_ = resumable;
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
  int want = withRecord(env_.RecMu, [&] { return rec_->Connections >= 1 ? rec_->Connections : s.Connections; });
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

void HTTPDownload::syncFile() {
  int fd;
  {
    std::lock_guard lock(mu_);
    fd = fd_;
  }
  if (fd >= 0) fdatasync(fd);
}

// Saves the ranges into the record. Only bytes flushed to disk are claimed: the ranges are copied
// first, then the file is flushed (every write counted in the copy has completed), then the copy
// is stored. Tick runs this every few seconds and halt once more, so a crash or power loss never
// leaves the record claiming bytes the file does not hold.
void HTTPDownload::persist() {
  std::vector<SegState> states;
  int64_t sum = 0;
  {
    std::lock_guard lock(mu_);
    if (!segs_) return;
    states.reserve(segs_->size());
    for (const Seg& s : *segs_) {
      states.push_back(SegState{s.start, s.end >= 0 ? std::optional<int64_t>(s.end) : std::nullopt, s.written});
      sum += s.written;
    }
  }
  syncFile();
  CookieJarPtr jar;
  {
    std::lock_guard lock(mu_);
    jar = jar_;
  }
  withRecord(env_.RecMu, [&] {
    rec_->Segments = std::move(states);
    rec_->Downloaded = sum;
    if (jar) rec_->CookieJar = jar->List();
  });
}

// ---- endings ---------------------------------------------------------------------------------

void HTTPDownload::finalize(std::stop_token run) {
  std::unique_lock op(op_);
  if (stale(run)) return;
  int fd;
  int64_t sum = 0;
  {
    std::lock_guard lock(mu_);
    if (finishing_ || !running_) return;
    finishing_ = true;
  }
  wg_.Wait();  // a progress flush may still hold the file
  {
    std::lock_guard lock(mu_);
    fd = fd_;
    fd_ = -1;
    if (segs_) {
      for (const Seg& s : *segs_) sum += std::max(s.received, s.written);
    }
  }
  setStatus(StatusFinishing, "");
  std::string dir, filename, url, referrer;
  int64_t size;
  withRecord(env_.RecMu, [&] {
    dir = rec_->Dir;
    filename = rec_->Filename;
    size = rec_->Size;
    url = rec_->URL;
    referrer = rec_->Headers.Referrer;
  });
  std::string temp = joinPath(dir, filename) + ".fenwix";

  auto finish = [&]() -> Error {
    if (fd >= 0) {
      if (size >= 0 && ftruncate(fd, size) != 0) {
        close(fd);
        return fileError("truncate", temp);
      }
      if (fdatasync(fd) != 0 && errno != EINVAL) {
        close(fd);
        return fileError("flush", temp);
      }
      if (close(fd) != 0) return fileError("close", temp);
    }
    std::string target = joinPath(dir, filename);
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
      bool overwrite = env_.settings().DuplicateAction == "overwrite";
      if (!overwrite || ::unlink(target.c_str()) != 0) {
        filename = UniqueName(dir, filename);
        target = joinPath(dir, filename);
      }
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) return fileError("rename", temp);
    markFromInternet(target, url, referrer);
    return nullptr;
  };

  if (Error err = finish()) {
    {
      std::lock_guard lock(mu_);
      finishing_ = false;
    }
    failLocked(Fatal(err));
    return;
  }
  withRecord(env_.RecMu, [&] {
    rec_->Filename = filename;
    rec_->Downloaded = size >= 0 ? size : sum;
    rec_->Segments.reset();
    rec_->Cookies.clear();
    rec_->CookieJar.clear();
    rec_->CompletedAt = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  });
  {
    std::lock_guard lock(mu_);
    segs_.reset();
    running_ = false;
    if (run_) run_->Cancel();
  }
  setStatus(StatusCompleted, "");
  op.unlock();
  Env::call(env_.OnDone);
}

void HTTPDownload::halt() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (run_) run_->Cancel();
  }
  wg_.Wait();
  persist();
  std::lock_guard lock(mu_);
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  running_ = false;
}

void HTTPDownload::fail(const Error& err, std::stop_token run) {
  std::lock_guard op(op_);
  if (stale(run)) return;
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
  if (stale(run)) return;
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
    withRecord(env_.RecMu, [&] {
      rec_->Segments.reset();
      rec_->Resumable = false;
      rec_->RangesIgnored = true;
      rec_->Downloaded = 0;
    });
    op.unlock();
    Env::call(env_.OnRestart);
    return;
  }
  bool isError = withRecord(env_.RecMu, [&] { return rec_->Status == StatusError; });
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
