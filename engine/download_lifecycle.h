// DownloadLifecycle: the life of a download run, written once for every downloader; a protocol
// (HTTPDownload, HLSDownload) derives from it and adds only what is its own through the hooks
// below.
//
// A run lasts from `Start` to its pause, failure or completion:
//   - `Start` (under `op_`) reads what every protocol's requests need from the record (link,
//     cookies, user agent, referrer, connections) and what the protocol itself needs (`readRun`),
//     marks the run as running, sets "connecting" and starts the protocol's run task (`run`)
//     with a fresh cancellation token.
//   - Every task of a run carries that token; a task that outlived its run (the download was
//     paused and started again meanwhile) finds it cancelled (`RunControl::Stale`) and changes
//     nothing.
//   - `Pause`: `halt`, then "paused" (unless the status is already "error"), or whatever the
//     protocol does instead (`restartAfterHalt`).
//   - `fail`: `halt`, then "error" with `ErrMessage`; only the first failure of a run counts.
//   - `finalize`: the temporary file is committed (`commitFile`), the record completed, "completed"
//     and `OnDone`; a commit that fails becomes a failure of the run.
//   - `halt`: stop handing out work, cancel the token, wait for every task counted in `wg_`, save
//     the progress (`persist`), close the file (`closeFileLocked`) and end the run.
// `Tick` saves the progress at most every 3 s (`flushSoonLocked`), on a task beside the manager's
// timer.
//
// Locks, outermost first: `op_` (serialises Start, Pause, fail and finalize) → the manager's lock
// (`Env::RecMu`) → `mu_`. `mu_` is never held while taking `RecMu`, nor during network or file I/O
// or a callback; RecMu → mu_ is the one nesting allowed, because the manager calls the read
// operations (`Running`, `Received`, `ActiveConnections`, `SegmentView`) with `RecMu` held.
// `OnStatus` is called without `RecMu` and `mu_` (with `op_` held in Pause, fail and finalize).
//
// Destruction: a protocol's destructor calls `endTasks` first, so that no task outlives the
// protocol's own fields.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "engine/context.h"
#include "engine/cookie_jar.h"
#include "engine/downloader.h"
#include "engine/error.h"
#include "engine/httpc.h"
#include "engine/record.h"
#include "engine/run_control.h"
#include "engine/temp_file.h"
#include "engine/url.h"

namespace engine {

class DownloadLifecycle : public Downloader {
 public:
  DownloadLifecycle(const DownloadLifecycle&) = delete;
  DownloadLifecycle& operator=(const DownloadLifecycle&) = delete;

  void Start() final;
  void Pause() final;
  bool Running() const final;

 protected:
  // `rec` is owned by the manager and read or written only under `env.RecMu`.
  DownloadLifecycle(Record* rec, Env env);
  ~DownloadLifecycle() override;

  // Where the finished file goes and what it is checked against; read under RecMu at the end.
  struct Target {
    std::string Dir, Filename, URL, Referrer, Checksum;
    int64_t Size = -1;
  };
  // What a protocol hands over when its run ends (mu_ held): the open temporary file (null when
  // none is open) and how the completed record shows the protocol's progress (called with RecMu
  // held once the file is in place).
  struct Ending {
    TempFilePtr File;
    std::function<void(Record& rec, const Target& target)> Complete;
  };

  // ---- hooks: what each protocol does itself ----
  // At Start, RecMu held: copies what this protocol's run needs from the record and answers how
  // to reset the protocol's run state with it (called with mu_ held). `connections` is the
  // record's connection count, else the setting.
  virtual std::function<void()> readRun(const Record& rec, int connections) = 0;
  // At Start, after the run state is set and before "connecting": no lock but op_ held.
  virtual void beforeRun() {}
  // The run task of one start; `settings` are those Start read.
  virtual void run(std::stop_token token, const Settings& settings) = 0;
  // Saves the progress into the record (only what is flushed to disk).
  virtual void persist() = 0;
  // halt, mu_ held: drop what was fetched but is not in the file, before the progress is saved.
  virtual void forgetUnwrittenLocked() {}
  // halt, mu_ held: close the temporary file; every task has ended.
  virtual void closeFileLocked() = 0;
  // finalize, mu_ held: the run's file and its completion.
  virtual Ending endRunLocked() = 0;
  // finalize: moves `file` into place (null = none open), filling `done`.
  virtual Error commitFile(TempFilePtr file, const Target& target, TempFile::Committed* done) = 0;
  // finalize, mu_ held, after completion: drop the finished run's progress state.
  virtual void forgetRunLocked() = 0;
  // Pause, after halt, op_ held by `op`: true when the protocol ended the pause itself (it may
  // release `op`); false leaves "paused".
  virtual bool restartAfterHalt(std::unique_lock<std::mutex>& /*op*/) { return false; }
  // reqOpts, mu_ held: request headers of the protocol's own.
  virtual void addRequestOptionsLocked(ReqOpts& /*opts*/) const {}

  // ---- the shared life cycle ----
  // Ends every task of this object; a protocol's destructor calls it first. Safe to call twice.
  void endTasks();
  void setStatus(DownloadStatus status, const std::string& error);
  void halt();
  // Fails the run `run` (empty = the current one) unless it has ended meanwhile.
  void fail(const Error& err, std::stop_token run = {});
  void failLocked(const Error& err);  // op_ held
  // Pauses the run `run` (empty = the current one) unless it has ended meanwhile.
  void pauseRun(std::stop_token run);
  // Commits the file and completes the record, unless `run` ended meanwhile.
  void finalize(std::stop_token run);
  // Options of every request: user agent, referrer, cookie jar, time-out, and the protocol's own.
  ReqOpts reqOpts();
  bool isStopping();
  // Starts saving the progress on a task of its own when the last save is 3 s old (mu_ held).
  void flushSoonLocked(Clock::time_point now);
  void spawn(std::function<void()> fn) { runs_.Spawn(std::move(fn)); }

  Record* rec_;
  Env env_;

  std::mutex op_;  // serialises Start, Pause, fail and finalize; outermost

  mutable std::mutex mu_;  // innermost lock: guards the fields below and the protocol's run state
  bool running_ = false;
  bool stopping_ = false;
  bool finishing_ = false;
  // Parsed or made once per run from the record.
  URL link_;  // the added link
  CookieJarPtr jar_;
  std::string ua_, referer_;
  Clock::time_point lastSync_{};  // the last progress save of this run, or its start
  bool persisting_ = false;       // a progress save is running

  std::atomic<bool> downloading_{false};  // the status is "downloading"; read without locks
  WaitGroup wg_;     // the run's counted tasks (transfers, writers, progress saves); halt waits
  RunControl runs_;  // the run's token and every short task this object started
};

}  // namespace engine
