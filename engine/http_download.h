// HTTPDownload: the downloader for records of type "http".
//
// One file is fetched with up to 32 connections, each filling its own byte range of one temporary
// file (the target name plus ".fenwix", sized up front and written with positional writes). Each
// connection gathers what it reads into blocks of 256 KiB that one thread at a time writes into the
// file (`BlockWriter`); a range's bytes count as written only once they are in the file. When a
// connection finishes its range it takes the first free range, or splits the range with the most
// bytes left (when at least 2 MiB remain). The connection limit adapts to the server: a server that
// refuses extra connections lowers it at once, and it grows back by one per 20 s without errors.
// Progress is saved into the record by `Tick` (every 500 ms) and survives pauses, failures and
// crashes: the saved ranges never claim bytes that are not flushed to the file.
//
// Nothing of two versions of a file is ever joined, validators or not: every range request that
// does not start at byte 0 asks for up to 16 KiB before the bytes it needs, and those bytes must
// equal what the file holds there (the range's own saved bytes, or the end of the range before
// it) before anything is appended. When the range before is still being fetched, the bytes are
// kept with the range and compared once that range is complete (a pause forgets them; the next
// run compares every range's own saved bytes again). A difference is CHANGED.
//
// The run's life (Start, Pause, fail, finalize, halt) is DownloadLifecycle's; this file adds the
// ranges, the connections and the file they fill.
//
// Locks, outermost first: `op_` → the manager's lock (`Env::RecMu`) → `mu_` (see
// download_lifecycle.h). `mu_` guards every field below and every Seg; it is never held while
// taking `RecMu`, nor during network or file I/O.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/block_writer.h"
#include "engine/context.h"
#include "engine/cookie_jar.h"
#include "engine/download_lifecycle.h"
#include "engine/error.h"
#include "engine/httpc.h"
#include "engine/record.h"
#include "engine/run_control.h"
#include "engine/temp_file.h"
#include "engine/url.h"
#include "engine/validators.h"

namespace engine {

class HTTPDownload : public DownloadLifecycle {
 public:
  // `rec` is owned by the manager and read or written only under `env.RecMu`.
  HTTPDownload(Record* rec, Env env);
  ~HTTPDownload() override;  // ends every task first (endTasks)

  int ActiveConnections() const override;
  std::pair<int64_t, bool> Received() const override;
  SegmentsView SegmentView() const override;
  void Tick() override;

  // The current connection limit (1..32), which adapts to how the server behaves.
  int ConnectionLimit() const;

 private:
  struct Worker;
  struct Seg {
    int64_t start = 0;
    int64_t end = -1;      // inclusive; -1 = open-ended
    int64_t written = 0;   // bytes of the range on disk
    int64_t received = 0;  // bytes taken from the network (>= written while they wait in a block)
    Worker* worker = nullptr;
    // The bytes just before `start` as this range's first answer sent them, waiting for the range
    // before to be complete so they can be compared with the file; empty = nothing waits.
    std::string lead;
    bool complete() const { return end >= 0 && written >= end - start + 1; }
  };
  // The bytes [at, at + length) that a range request repeats before what it appends: the range's
  // own saved bytes, or the end of the range before it.
  struct Overlap {
    int64_t at = 0;
    int64_t length = 0;  // 0 = no overlap
    bool own = false;    // the range's own bytes, in the file already
  };
  using SegList = std::list<Seg>;  // stable nodes: workers point at their range

  struct Worker {
    HTTPDownload* d = nullptr;
    Seg* seg = nullptr;
    RespPtr initial;  // the first response, opened by begin for the first range
    std::atomic<bool> live{false};
    BlockWriter::Lane lane;  // its blocks on their way into the file
    void run();
    Error download(Seg* seg);
    Error receive(Resp& resp, Seg* seg, BlockWriter& writer, std::stop_token token);
    Error matchOverlap(Resp& resp, Seg* seg, const Overlap& overlap, std::stop_token token);
  };

  // DownloadLifecycle's hooks.
  std::function<void()> readRun(const Record& rec, int connections) override;
  void run(std::stop_token token, const Settings& settings) override;
  void persist() override;
  void closeFileLocked() override;
  Ending endRunLocked() override;
  Error commitFile(TempFilePtr file, const Target& target, TempFile::Committed* done) override;
  void forgetRunLocked() override;
  bool restartAfterHalt(std::unique_lock<std::mutex>& op) override;

  // `run` is the token of the run a task belongs to: a task that outlived its run (the download
  // was paused and started again meanwhile) must not act on the next run.
  void startLoop(int retries, std::stop_token run);
  Error begin(std::stop_token run);
  Error beginResume(std::stop_token run, int64_t size, const std::vector<SegState>& stored);
  Error beginFresh(std::stop_token run);
  void ramp();                    // mu_ held
  void launch(Worker* w);         // mu_ held
  Seg* nextSegment(Worker* w);    // mu_ held
  Seg* segBefore(const Seg* s);   // mu_ held; the range that ends where `s` starts, or null
  Seg* segAfter(const Seg* s);    // mu_ held; the range that starts where `s` ends, or null
  Overlap overlapFor(const Seg* s, int64_t pos);  // mu_ held
  Error compareWithFile(const std::string& seen, int64_t at);
  Error checkLeadAfter(Seg* s);   // the kept first bytes of the range after `s`, once `s` is complete
  void onBytes(int64_t n);
  Duration onWorkerError(Worker* w, const Error& err);
  void rewindUnresumable();       // mu_ held
  void workerExited(Worker* w);
  void openFile(TempFilePtr file);  // mu_ held
  void rememberURL(const URL& u);
  URL currentURL();  // where the next request goes: the last answer's link, else the added one
  std::string tempPath();
  TempFilePtr file();  // the open temporary file, null when there is none
  Validators version();  // the validators of the version being fetched

  // Guarded by mu_.
  std::optional<SegList> segs_;       // none before the first response
  TempFilePtr file_;                  // the temporary file while a run holds it
  std::shared_ptr<BlockWriter> writer_;  // writes into file_; there while file_ is
  std::vector<std::unique_ptr<Worker>> workers_;
  int cap_ = 1;
  std::atomic<int> failures_{0};  // changed under mu_; onBytes reads it without the lock
  int certFails_ = 0;
  Error lastErr_;
  Clock::time_point lastErrAt_{};     // kept across runs: growth waits 20 s after any error
  Clock::time_point lastCapRaise_{};  // kept across runs; the default time means never
  int64_t bytesSinceErr_ = 0;
  // Ranges from here on failed the comparison with the range before them, or had not been
  // compared yet when the run ended CHANGED: their bytes are not saved as progress (-1 = none).
  // Only a new run clears it.
  int64_t untrustedFrom_ = -1;
  // The run found that the server changed the file (CHANGED). Its ranges whose first bytes were
  // still waiting to be compared with the range before them (that range had not completed) may be
  // another version's — a range can take such bytes even after the change was found, until its
  // connection stops — so neither they nor the ranges after them are saved. Only a new run clears it.
  bool changed_ = false;
  bool restartFresh_ = false;
  bool resumable_ = false;
  int64_t size_ = -1;
  URL finalLink_;  // where the last answer came from after redirects; empty = none yet (parsed once per run)
  Validators version_;  // of the version being fetched; every ranged request sends If-Range with it
};

}  // namespace engine
