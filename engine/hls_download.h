// HLSDownload: the downloader for records of type "hls".
//
// It loads one media playlist (taking the best rendition of a master playlist), fetches up to
// `cap` segments at once, decrypts AES-128 segments, and appends them strictly in playlist order
// to one temporary file (the target name plus ".fenwix") with positional writes, putting an
// initialisation section in front of the first segment and wherever the section changes. Fetched
// segments wait in memory until their turn; fetching never runs more than 4 × `cap` segments ahead
// of the write position, so memory stays bounded however long the stream is.
//
// Progress (segments written, bytes written) is saved into the record's `HLS` state and survives
// pauses, failures and crashes: the file is flushed to disk before the state claims it, and a later
// start truncates the file to the saved byte count and continues with the next segment, unless
// the playlist's segment count changed or the temporary file is gone (then it starts afresh).
//
// The run's life (Start, Pause, fail, finalize, halt) is DownloadLifecycle's; this file adds the
// playlist, the segments and the writer.
//
// Tasks: one run task per start, up to `cap` fetch tasks, at most one writer task, and short tasks
// for finalising, failing and saving progress.
// Locks, outermost first: `op_` → the manager's lock (`Env::RecMu`) → `mu_` (see
// download_lifecycle.h), and `prep_` (taken by the run task only, never with `op_`) → `RecMu` →
// `mu_`; `keysMu_` is taken alone. `mu_` is never held while taking `RecMu`, nor during network or
// file I/O or a callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/context.h"
#include "engine/cookie_jar.h"
#include "engine/download_lifecycle.h"
#include "engine/error.h"
#include "engine/hls_playlist.h"
#include "engine/httpc.h"
#include "engine/record.h"
#include "engine/run_control.h"
#include "engine/temp_file.h"
#include "engine/url.h"

namespace engine {

class HLSDownload : public DownloadLifecycle {
 public:
  // `rec` is owned by the manager and read or written only under `env.RecMu`. A failed segment
  // waits 2, 4, 8 and then 16 × `backoffUnit` before its next attempts (1.6 s to 12.8 s by
  // default); tests shorten it.
  HLSDownload(Record* rec, Env env, Duration backoffUnit = milliseconds(800));
  ~HLSDownload() override;  // ends every task first (endTasks)

  int ActiveConnections() const override;
  std::pair<int64_t, bool> Received() const override;
  SegmentsView SegmentView() const override;
  void Tick() override;

 private:
  using Segments = std::shared_ptr<const std::vector<HLSSegment>>;

  // DownloadLifecycle's hooks (hls_download.cpp).
  std::function<void()> readRun(const Record& rec, int connections) override;
  void beforeRun() override;
  void run(std::stop_token token, const Settings& settings) override;
  void persist() override;
  void forgetUnwrittenLocked() override;
  void closeFileLocked() override;
  Ending endRunLocked() override;
  Error commitFile(TempFilePtr file, const Target& target, TempFile::Committed* done) override;
  void forgetRunLocked() override;
  void addRequestOptionsLocked(ReqOpts& opts) const override;

  // hls_download.cpp: the life of a run.
  // Tasks of one run carry its token; a task whose token was cancelled changes nothing, so a
  // late task of a stopped run cannot touch the next run.
  Result<Playlist> loadPlaylist(std::stop_token token);
  Result<Playlist> fetchPlaylist(std::stop_token token, const URL& url);
  Error prepare(std::stop_token token, Playlist p);
  void prefetchKey(std::stop_token token);  // mu_ held

  // hls_segments.cpp: fetching, decrypting and writing segments.
  void pump();        // mu_ held
  void flushReady();  // mu_ held
  void fetch(Segments segs, int index, std::stop_token token);
  Result<std::string> fetchOnce(const HLSSegment& seg, int index, std::stop_token token);
  Result<std::string> download(const HLSSegment& seg, int index, std::stop_token token);
  Result<std::string> cached(const std::string& id, const std::function<Result<std::string>()>& fetchFn);
  Result<std::string> key(const URL& url, std::stop_token token);
  Result<std::string> mapData(const HLSMap& map, std::stop_token token);
  void writeReady(std::stop_token token);
  bool needsMap(const std::vector<HLSSegment>& segs, int index) const;

  const Duration backoffUnit_;

  std::mutex prep_;  // held by a run while it decides on resuming and opens the file; before RecMu, mu_

  // Guarded by mu_.
  bool writing_ = false;
  Segments segments_;                 // none until the playlist is loaded
  TempFilePtr file_;                  // the temporary file while a run holds it
  std::map<int, int64_t> inflight_;   // segment index → bytes received by the current attempt
  std::map<int, std::string> ready_;  // fetched segments waiting for their turn; only the writer erases
  HLSState st_;
  int nextFetch_ = 0;
  int cap_ = 1;
  std::string origin_;  // of the referrer, sent with every request

  std::mutex keysMu_;  // leaf lock; guards keys_ only
  // AES keys by URL and initialisation sections by "map:" + URL and range; an entry that is not
  // ready yet is being fetched by one segment while others wait for it.
  std::unordered_map<std::string, std::shared_future<Result<std::string>>> keys_;
};

}  // namespace engine
