#include "engine/http_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "base/text.h"
#include "engine/classify.h"
#include "engine/names.h"
#include "engine/http_download_detail.h"

namespace engine {


using namespace httpdl;

HTTPDownload::HTTPDownload(Record* rec, Env env) : DownloadLifecycle(rec, std::move(env)) {}

HTTPDownload::~HTTPDownload() { endTasks(); }

// ---- small helpers ---------------------------------------------------------------------------

void HTTPDownload::rememberURL(const URL& u) {
  {
    std::lock_guard lock(mu_);
    // An answer from the added link or from the address already known changes nothing, which
    // spares the record a write for each further connection.
    if (u.String().empty() || u.String() == link_.String() || u.String() == finalLink_.String()) return;
    finalLink_ = u;
  }
  env_.withRecord([&] { rec_->FinalURL = u.String(); });
}

URL HTTPDownload::currentURL() {
  std::lock_guard lock(mu_);
  return finalLink_.String().empty() ? link_ : finalLink_;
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

void HTTPDownload::closeFileLocked() {
  writer_.reset();
  file_.reset();
}

// ---- a run -----------------------------------------------------------------------------------

std::function<void()> HTTPDownload::readRun(const Record& rec, int connections) {
  return [this, connections, finalURL = rec.FinalURL, version = Validators{rec.ETag, rec.LastModified}] {
    finalLink_ = URL::FromText(finalURL);
    version_ = version;
    failures_ = certFails_ = 0;
    restartFresh_ = false;
    lastErr_ = nullptr;
    bytesSinceErr_ = 0;
    untrustedFrom_ = -1;
    changed_ = false;
    cap_ = clampConns(connections);
    segs_.reset();
  };
}

void HTTPDownload::run(std::stop_token token, const Settings& settings) { startLoop(settings.Retries, token); }

// Retries only the opening of a run. With retries = 3, failed attempts 1, 2 and 3 are followed by
// waits of 1, 2 and 4 s, and a failure of attempt 4 is final because 4 > 3. A certificate error
// that is not otherwise retryable gets at most three attempts.
void HTTPDownload::startLoop(int retries, std::stop_token token) {
  for (int attempt = 1;; ++attempt) {
    Error err = begin(token);
    // begin also returns no error when it was stopped halfway, so no error means either started or
    // no longer wanted.
    if (!err || isStopping() || token.stop_requested()) return;
    {
      std::lock_guard lock(mu_);
      lastErr_ = err;
      // Tick reads this time: it opens no further connections for 3 s after an error and leaves
      // the limit where it is for 20 s.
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
  // Resuming needs all of these: a server known to serve ranges, stored ranges, a known size, and
  // the temporary file still on disk. If one is missing, the download starts over from byte 0.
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
      resumable = length > 0 && base::ToLower(resp->Header().Get("Accept-Ranges")).find("bytes") != std::string::npos;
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
  flushSoonLocked(now);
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
// before them (another version), or that were still waiting to be compared when the run found the
// file changed, are saved as empty.
void HTTPDownload::persist() {
  std::vector<SegState> states;
  int64_t sum = 0;
  TempFilePtr f;
  CookieJarPtr jar;
  {
    std::lock_guard lock(mu_);
    if (!segs_) return;
    states.reserve(segs_->size());
    int64_t untrustedFrom = untrustedFrom_;
    for (const Seg& s : *segs_) {
      if (changed_ && !s.lead.empty()) untrustedFrom = untrustedFrom < 0 ? s.start : std::min(untrustedFrom, s.start);
    }
    for (const Seg& s : *segs_) {
      const int64_t written = untrustedFrom >= 0 && s.start >= untrustedFrom ? 0 : s.written;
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

DownloadLifecycle::Ending HTTPDownload::endRunLocked() {
  TempFilePtr f = file_;
  closeFileLocked();
  int64_t sum = 0;
  if (segs_) {
    for (const Seg& s : *segs_) sum += std::max(s.received, s.written);
  }
  return {f, [sum](Record& rec, const Target& t) {
            rec.Downloaded = t.Size >= 0 ? t.Size : sum;
            rec.Segments.reset();
          }};
}

Error HTTPDownload::commitFile(TempFilePtr f, const Target& t, TempFile::Committed* done) {
  if (!f) {
    auto opened = TempFile::Open(TempFile::PathFor(t.Dir, t.Filename));  // an empty download has none open
    if (!opened.Ok()) return opened.Err;
    f = std::move(opened.Value);
  }
  if (t.Size >= 0) {
    if (Error err = f->Truncate(t.Size)) return err;
  }
  const bool overwrite = env_.settings().DuplicateAction == OnDuplicate::Overwrite;
  return f->Commit(t.Dir, t.Filename, overwrite, Checksum::Parse(t.Checksum).Value, done);
}

void HTTPDownload::forgetRunLocked() { segs_.reset(); }

// Only a server that ignored a mid-file range asks for a fresh restart.
bool HTTPDownload::restartAfterHalt(std::unique_lock<std::mutex>& op) {
  bool fresh;
  {
    std::lock_guard lock(mu_);
    fresh = restartFresh_;
    restartFresh_ = false;
  }
  if (!fresh) return false;
  env_.withRecord([&] {
    rec_->Segments.reset();
    rec_->Resumable = false;
    rec_->RangesIgnored = true;
    rec_->Downloaded = 0;
  });
  op.unlock();
  Env::call(env_.OnRestart);
  return true;
}

// ---- read operations (the manager holds RecMu) ------------------------------------------------

std::pair<int64_t, bool> HTTPDownload::Received() const {
  std::lock_guard lock(mu_);
  // The false flag tells "no ranges known yet" apart from a run that has received 0 bytes.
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
