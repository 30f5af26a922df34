/*
 * Moves a run from start to its single end, using flags under `mu_` together with a cancellation
 * token. `Start` fills the per-run fields and spawns the protocol's task, which comes back through
 * `fail`, `pauseRun` or `finalize`. Each of these takes `op_`, leaves if its token is stale and
 * checks the flags before acting. Record fields are copied or written in short `withRecord`
 * sections, entered with `mu_` released.
 */
#include "engine/download_lifecycle.h"

#include <vector>

#include "engine/classify.h"
#include "engine/mark.h"

namespace engine {

namespace {

// Written data is flushed to disk at most this often; only flushed progress reaches the record.
constexpr Duration kSyncEvery = seconds(3);

}  // namespace

DownloadLifecycle::DownloadLifecycle(Record* rec, Env env) : rec_(rec), env_(std::move(env)) {}

DownloadLifecycle::~DownloadLifecycle() { endTasks(); }

// Doesn't take `op_`: a spawned task may be waiting for it in `fail` or `finalize`, and waiting
// here for that task would then deadlock.
void DownloadLifecycle::endTasks() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  runs_.Cancel();
  wg_.Wait();
  runs_.WaitTasks();
}

// ---- small helpers ---------------------------------------------------------------------------

void DownloadLifecycle::setStatus(DownloadStatus status, const std::string& error) {
  env_.withRecord([&] {
    rec_->Status = status;
    rec_->Error = error;
  });
  // Updated before the callback, so an `OnStatus` handler finds the flag in step with the record.
  downloading_.store(status == StatusDownloading);
  Env::call(env_.OnStatus);
}

ReqOpts DownloadLifecycle::reqOpts() {
  Settings s = env_.settings();
  ReqOpts o;
  std::lock_guard lock(mu_);
  o.UserAgent = ua_.empty() ? s.UserAgent : ua_;
  o.Referer = referer_;
  o.Jar = jar_;
  o.Timeout = seconds(s.TimeoutSec);
  addRequestOptionsLocked(o);
  return o;
}

bool DownloadLifecycle::isStopping() {
  std::lock_guard lock(mu_);
  return stopping_;
}

void DownloadLifecycle::flushSoonLocked(Clock::time_point now) {
  // With a save at 10.0 s, a call at 12.5 s returns and one at 13.0 s saves. The flag keeps a save
  // slower than that from overlapping the next.
  if (persisting_ || now - lastSync_ < kSyncEvery) return;
  // Flushing a large file can take a while on a slow disk: it runs beside the manager's timer,
  // not on it.
  persisting_ = true;
  lastSync_ = now;
  // Counted before the task exists, so a concurrent `halt` cannot miss it.
  wg_.Add();
  Go([this] {
    persist();
    {
      // The inner scope releases `mu_` before `Done`, after which a waiting destructor may go on
      // to destroy the mutex.
      std::lock_guard done(mu_);
      persisting_ = false;
    }
    wg_.Done();
  });
}

// ---- Downloader ------------------------------------------------------------------------------

void DownloadLifecycle::Start() {
  std::lock_guard op(op_);
  {
    std::lock_guard lock(mu_);
    if (running_) return;
  }
  const Settings s = env_.settings();
  std::vector<Cookie> saved;
  std::string url, cookies, ua, referer;
  std::function<void()> resetRun;
  env_.withRecord([&] {
    saved = rec_->CookieJar;
    cookies = rec_->Cookies;
    url = rec_->URL;
    ua = rec_->Headers.UserAgent;
    referer = rec_->Headers.Referrer;
    // A record count of 0 with a setting of 8 gives 8; a record count of 4 stays 4.
    resetRun = readRun(*rec_, rec_->Connections >= 1 ? rec_->Connections : s.Connections);
  });
  URL link = URL::FromText(url);
  // A saved jar wins; the plain cookie header is used only when there is none.
  CookieJarPtr jar = !saved.empty() ? CookieJarFrom(saved) : NewCookieJar(cookies, link);
  std::stop_token token = runs_.Begin();
  {
    std::lock_guard lock(mu_);
    link_ = std::move(link);
    jar_ = jar;
    ua_ = ua;
    referer_ = referer;
    running_ = true;
    stopping_ = finishing_ = false;
    lastSync_ = env_.now();
    resetRun();
  }
  beforeRun();
  setStatus(StatusConnecting, "");
  spawn([this, s, token] { run(token, s); });
}

void DownloadLifecycle::Pause() { pauseRun({}); }

void DownloadLifecycle::pauseRun(std::stop_token run) {
  std::unique_lock op(op_);
  if (RunControl::Stale(run)) return;
  {
    std::lock_guard lock(mu_);
    if (!running_ || finishing_) return;
  }
  halt();
  if (restartAfterHalt(op)) return;
  bool isError = env_.withRecord([&] { return rec_->Status == StatusError; });
  if (!isError) setStatus(StatusPaused, "");
}

bool DownloadLifecycle::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

// ---- endings ---------------------------------------------------------------------------------

void DownloadLifecycle::finalize(std::stop_token run) {
  std::unique_lock op(op_);
  if (RunControl::Stale(run)) return;
  {
    std::lock_guard lock(mu_);
    if (finishing_ || !running_) return;
    finishing_ = true;
  }
  wg_.Wait();  // the task that asked for this, or a progress save, may still be ending
  Ending ending;
  {
    std::lock_guard lock(mu_);
    ending = endRunLocked();
  }
  setStatus(StatusFinishing, "");
  Target t;
  env_.withRecord([&] {
    t.Dir = rec_->Dir;
    t.Filename = rec_->Filename;
    t.Size = rec_->Size;
    t.URL = rec_->URL;
    t.Referrer = rec_->Headers.Referrer;
    t.Checksum = rec_->Checksum;
  });

  TempFile::Committed done{t.Filename};
  Error err = commitFile(std::move(ending.File), t, &done);
  // `Moved` decides: without it the run fails and halts; with it the record still takes the file's
  // actual name, but no completion time.
  if (err && !done.Moved) {
    {
      std::lock_guard lock(mu_);
      finishing_ = false;
    }
    failLocked(Fatal(err));
    return;
  }
  markFromInternet(TempFile::Join(t.Dir, done.Filename), t.URL, t.Referrer);
  env_.withRecord([&] {
    rec_->Filename = done.Filename;
    if (ending.Complete) ending.Complete(*rec_, t);
    rec_->Cookies.clear();
    rec_->CookieJar.clear();
    if (!err) rec_->CompletedAt = UnixMillis();
  });
  {
    std::lock_guard lock(mu_);
    forgetRunLocked();
    running_ = false;
  }
  // Makes the run's token stale, so a late `fail` or `pauseRun` carrying it returns early.
  runs_.Cancel();
  if (err) {  // the file is in place, but it is not the file that was asked for
    setStatus(StatusError, ErrMessage(err));
    return;
  }
  setStatus(StatusCompleted, "");
  // Released so that an `OnDone` handler can call `Start` or `Pause` without deadlocking on `op_`.
  op.unlock();
  Env::call(env_.OnDone);
}

// Must not be called from a task counted in `wg_`, which would wait for itself. `running_` falls
// last, so `Running` stays true until progress is saved and the file closed.
void DownloadLifecycle::halt() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  runs_.Cancel();
  wg_.Wait();
  {
    std::lock_guard lock(mu_);
    forgetUnwrittenLocked();
  }
  persist();
  std::lock_guard lock(mu_);
  closeFileLocked();
  running_ = false;
}

void DownloadLifecycle::fail(const Error& err, std::stop_token run) {
  std::lock_guard op(op_);
  // Errors that arrive while (or after) the run is stopped are dropped.
  if (RunControl::Stale(run)) return;
  failLocked(err);
}

// Separate from `fail` because `finalize` already holds `op_`, which is not recursive.
void DownloadLifecycle::failLocked(const Error& err) {
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
  }
  halt();
  setStatus(StatusError, ErrMessage(err));
}

}  // namespace engine
