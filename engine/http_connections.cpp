// The connections of an HTTPDownload: handing out ranges, one task per connection reading its
// range into the file, and what a failed connection means for the rest.
#include <algorithm>
#include <string>
#include <utility>

#include "engine/classify.h"
#include "engine/http_download.h"
#include "engine/http_download_detail.h"
#include "engine/speed_limiter.h"

namespace engine {

using namespace httpdl;

namespace {

// Judges the answer to a range request from byte `pos` of a file of `size` bytes (-1 unknown)
// whose version is `version`.
Error checkAnswer(const Resp& resp, const ReqOpts& sent, const Validators& version, int64_t pos, int64_t size) {
  const int status = resp.StatusCode();
  const Validators answered = ValidatorsOf(resp.Header());
  if (status == 206) {
    auto cr = ContentRange(resp.Header().Get("Content-Range"));
    // A 206 must start at exactly the byte asked for; the caller writes from `pos` on, so another
    // start would put the data in the wrong place.
    if (!cr.Ok || cr.First != pos) return NewError("Unexpected range in response");
    // Totals are compared only when both sides know one; a differing total means another version
    // of the file.
    if (size > 0 && cr.Total > 0 && cr.Total != size) return ErrChanged;
    // A server that does not honour If-Range may still tell the version it sent.
    if (version.Differs(answered)) return ErrChanged;
    return nullptr;
  }
  if (status != 200) return MakeError<HTTPError>(status);
  if (!sent.IfRange.empty()) {
    // The whole file in answer to If-Range: another version, unless the answer proves it is the
    // same one (then the server merely ignored the range).
    const bool same = !answered.Empty() && !version.Differs(answered) &&
                      (version.ETag.empty() || !answered.ETag.empty());
    if (!same) return ErrChanged;
  }
  // A whole body starts at byte 0, so it can serve a range that starts there but not one resumed
  // further in.
  return pos != 0 ? ErrNoRange : nullptr;
}

}  // namespace

// ---- connections -----------------------------------------------------------------------------

void HTTPDownload::ramp() {
  if (stopping_) return;
  while (static_cast<int>(workers_.size()) < cap_) {
    auto w = std::make_unique<Worker>();
    w->d = this;
    // Needs mu_ held. The candidate joins `workers_` only once it has a range; without one it is
    // dropped here and no task starts.
    Seg* seg = nextSegment(w.get());
    if (!seg) return;
    w->seg = seg;
    seg->worker = w.get();
    workers_.push_back(std::move(w));
    launch(workers_.back().get());
  }
}

void HTTPDownload::launch(Worker* w) {
  // The matching Done is in workerExited(), because the worker may be destroyed there before run()
  // returns.
  wg_.Add();
  Go([w] { w->run(); });
}

// Picks work for `w` with mu_ held: first an unfinished range nobody owns, then the second half of
// the largest remainder in progress. Null means there is nothing to do and the connection should
// end.
HTTPDownload::Seg* HTTPDownload::nextSegment(Worker* w) {
  if (stopping_ || !segs_) return nullptr;
  if (static_cast<int>(workers_.size()) > cap_) {
    // A lowered limit retires connections as they finish their ranges.
    auto it = std::find_if(workers_.begin(), workers_.end(), [&](const auto& p) { return p.get() == w; });
    if (it != workers_.end()) return nullptr;
  }
  for (Seg& s : *segs_) {
    if (!s.worker && !s.complete()) {
      s.worker = w;
      return &s;
    }
  }
  if (!resumable_ || size_ <= 0) return nullptr;
  auto best = segs_->end();
  int64_t bestLeft = 0;
  for (auto it = segs_->begin(); it != segs_->end(); ++it) {
    if (!it->worker || it->end < 0) continue;
    // Counted from `received`, not `written`: bytes already claimed by the owner but still on
    // their way to disk are not given away.
    int64_t left = it->end + 1 - it->start - it->received;
    if (left > bestLeft) {
      best = it;
      bestLeft = left;
    }
  }
  if (best == segs_->end() || bestLeft < kMinSplit) return nullptr;
  Seg split;
  // With start 0, received 400 and end 999, 600 bytes are left: the new range is 700..999 and the
  // old one ends at 699.
  split.start = best->start + best->received + bestLeft / 2;
  split.end = best->end;
  split.worker = w;
  // The owner reads `end` again under mu_ for each chunk, so it stops at the new boundary without
  // being told.
  best->end = split.start - 1;
  // Workers keep pointers to their ranges across this insert, so the container must not move its
  // elements.
  return &*segs_->insert(std::next(best), split);
}

HTTPDownload::Seg* HTTPDownload::segBefore(const Seg* s) {
  auto it = std::find_if(segs_->begin(), segs_->end(), [&](const Seg& x) { return &x == s; });
  if (it == segs_->begin() || it == segs_->end()) return nullptr;
  Seg& before = *std::prev(it);
  return before.end == s->start - 1 ? &before : nullptr;
}

HTTPDownload::Seg* HTTPDownload::segAfter(const Seg* s) {
  auto it = std::find_if(segs_->begin(), segs_->end(), [&](const Seg& x) { return &x == s; });
  if (it == segs_->end() || std::next(it) == segs_->end()) return nullptr;
  Seg& after = *std::next(it);
  return s->end >= 0 && after.start == s->end + 1 ? &after : nullptr;
}

// A range that has bytes repeats the last of them; an empty one repeats the end of the range
// before it, whose bytes may still be on their way.
HTTPDownload::Overlap HTTPDownload::overlapFor(const Seg* s, int64_t pos) {
  if (!resumable_ || pos <= 0) return {};
  if (s->written > 0) {
    const int64_t n = std::min(kOverlap, s->written);
    return Overlap{pos - n, n, true};
  }
  const Seg* before = segBefore(s);
  if (!before) return {};
  const int64_t n = std::min(kOverlap, before->end - before->start + 1);
  return Overlap{s->start - n, n, false};
}

Error HTTPDownload::compareWithFile(const std::string& seen, int64_t at) {
  TempFilePtr f = file();
  if (!f) return ErrAborted;  // the run ended and closed the file
  std::string held(seen.size(), '\0');
  if (Error err = f->ReadAt(held.data(), held.size(), at)) return err;
  return held == seen ? nullptr : ErrChanged;
}

Error HTTPDownload::checkLeadAfter(Seg* s) {
  std::string lead;
  int64_t nextStart;
  {
    std::lock_guard lock(mu_);
    Seg* next = s->complete() ? segAfter(s) : nullptr;
    if (!next || next->lead.empty()) return nullptr;
    lead = std::exchange(next->lead, std::string());
    nextStart = next->start;
  }
  Error err = compareWithFile(lead, nextStart - static_cast<int64_t>(lead.size()));
  if (err.Is(ErrChanged)) {
    // The range after was filled from another version, or from the wrong place: it and what
    // follows it are not claimed, so no later run can join them to this one.
    std::lock_guard lock(mu_);
    untrustedFrom_ = untrustedFrom_ < 0 ? nextStart : std::min(untrustedFrom_, nextStart);
  }
  return err;
}

void HTTPDownload::Worker::run() {
  std::stop_token token = d->runs_.Token();
  for (;;) {
    Seg* current;
    {
      std::lock_guard lock(d->mu_);
      current = seg;
      if (!current || d->stopping_) break;
    }
    Error err = download(current);
    if (!err) {
      std::lock_guard lock(d->mu_);
      current->worker = nullptr;
      seg = d->nextSegment(this);
      continue;
    }
    live.store(false);
    {
      std::lock_guard lock(d->mu_);
      // Bytes claimed but not written are given up, so whoever takes the range next fetches them
      // again.
      current->received = current->written;
      current->worker = nullptr;
      seg = nullptr;
      if (d->stopping_) break;
    }
    if (token.stop_requested()) break;
    // Called without mu_, which onWorkerError() takes itself. A negative delay ends this
    // connection.
    Duration delay = d->onWorkerError(this, err);
    if (delay < Duration::zero()) break;
    if (!sleepCtx(token, delay)) break;
    std::lock_guard lock(d->mu_);
    // The range was released before the wait, so another connection may have it by now; this one
    // takes whatever is free, or ends on null.
    seg = d->nextSegment(this);
  }
  {
    std::lock_guard lock(d->mu_);
    if (seg) {
      seg->worker = nullptr;
      seg = nullptr;
    }
  }
  live.store(false);
  initial.reset();
  d->workerExited(this);  // may destroy this worker: nothing after it
}

Error HTTPDownload::Worker::download(Seg* s) {
  int64_t start, end, size, pos;
  bool resumable;
  Overlap overlap;
  std::stop_token token;
  std::shared_ptr<BlockWriter> writer;
  RespPtr resp = std::move(initial);  // the first range's answer, from byte 0
  {
    std::lock_guard lock(d->mu_);
    s->received = s->written;
    start = s->start;
    end = s->end;
    size = d->size_;
    resumable = d->resumable_;
    pos = start + s->written;
    writer = d->writer_;
    if (!resp) overlap = d->overlapFor(s, pos);
  }
  token = d->runs_.Token();
  if (end >= 0 && end < pos) return d->checkLeadAfter(s);
  if (!writer) return ErrAborted;  // the run ended and closed the file

  if (!resp) {
    const Validators version = d->version();
    ReqOpts opts = d->reqOpts();
    const int64_t from = pos - overlap.length;
    if (resumable) {
      opts.RangeFrom = from;
      opts.RangeTo = end;
      opts.IfRange = version.IfRange();
    }
    auto r = Request(token, d->currentURL(), opts);
    if (!r.Ok()) return r.Err;
    resp = std::move(r.Value);
    d->rememberURL(resp->FinalLink());
    if (Error err = checkAnswer(*resp, opts, version, from, size)) return err;
    if (Error err = matchOverlap(*resp, s, overlap, token)) return err;
  }

  Error err = receive(*resp, s, *writer, token);
  // Whatever was received is written before the range is let go: bytes held in a block are
  // either in the file when this returns or, after a failed write, not counted.
  Error writeErr = writer->Drain(lane);
  if (writeErr) return writeErr;
  if (!err) return d->checkLeadAfter(s);  // the range is full
  if (!err.Is(ErrEOF)) return err;

  bool openEnded;
  int64_t received;
  {
    std::lock_guard lock(d->mu_);
    openEnded = s->end < 0;
    received = s->received;
    if (openEnded) {
      s->end = s->start + s->received - 1;
      d->size_ = s->start + s->received;
    } else if (s->end >= s->start + s->received) {
      return NewError("Connection closed before the part finished");
    }
  }
  if (openEnded) d->env_.withRecord([&] { d->rec_->Size = start + received; });
  return d->checkLeadAfter(s);
}

// Reads the bytes the answer repeats before the range and compares them with the file: at once
// when the file holds them, else once the range before is complete (they wait in the range).
// Nothing of an answer that fails is appended.
Error HTTPDownload::Worker::matchOverlap(Resp& resp, Seg* s, const Overlap& overlap, std::stop_token token) {
  if (overlap.length == 0) return nullptr;
  std::string seen(static_cast<size_t>(overlap.length), '\0');
  for (size_t got = 0; got < seen.size();) {
    auto r = resp.Read(seen.data() + got, seen.size() - got);
    if (!r.Ok()) {
      if (r.Err.Is(ErrEOF)) return NewError("Connection closed before the part finished");
      return token.stop_requested() ? ErrAborted : r.Err;
    }
    got += r.Value;
  }
  if (d->env_.Limiter) d->env_.Limiter->Wait(token, overlap.length);
  if (!overlap.own) {
    std::lock_guard lock(d->mu_);
    const Seg* before = d->segBefore(s);
    if (!before) return nullptr;
    if (!before->complete()) {
      s->lead = std::move(seen);  // compared by whoever completes the range before
      return nullptr;
    }
  }
  return d->compareWithFile(seen, overlap.at);
}

// Reads the body into blocks and submits each when it is full, the range is full or the body
// ends. Returns ErrEOF at the end of the body, null when the range is full (or was shortened by a
// split and is full), else the failure; the last block is submitted in every case.
Error HTTPDownload::Worker::receive(Resp& resp, Seg* s, BlockWriter& writer, std::stop_token token) {
  BlockWriter::Block block = writer.Take(lane);
  size_t filled = 0;
  int64_t blockAt = 0;  // the file offset of the block's first byte
  auto submit = [&] {
    writer.Submit(lane, std::move(block), filled, blockAt, s);
    filled = 0;
  };
  for (;;) {
    if (!block) block = writer.Take(lane);
    size_t want = BlockWriter::BlockSize - filled;
    // Under a limit, small reads keep the bytes counted ahead of the limiter's pace small.
    if (d->env_.Limiter) {
      if (const size_t q = d->env_.Limiter->Quantum(); q > 0) want = std::min(want, q);
    }
    auto r = resp.Read(block.data() + filled, want);
    if (!r.Ok()) {
      submit();
      if (r.Err.Is(ErrEOF)) return ErrEOF;
      return token.stop_requested() ? ErrAborted : r.Err;
    }
    int64_t n = static_cast<int64_t>(r.Value);
    bool full;
    {
      std::lock_guard lock(d->mu_);
      if (s->end >= 0) {
        int64_t left = s->end - (s->start + s->received);
        n = std::clamp<int64_t>(left + 1, 0, n);  // none when a split shortened the range to what it has
      }
      if (filled == 0) blockAt = s->start + s->received;
      s->received += n;
      full = s->end >= 0 && s->end < s->start + s->received;
    }
    filled += static_cast<size_t>(n);
    live.store(true);
    // Submitting may write and count blocks, which takes mu_: never under it.
    if (full || filled == BlockWriter::BlockSize) {
      submit();
      if (Error err = writer.Failure(lane)) return err;
    }
    d->onBytes(n);
    if (d->env_.Limiter) d->env_.Limiter->Wait(token, n);
    if (full) return nullptr;
  }
}

void HTTPDownload::onBytes(int64_t n) {
  Env::call(env_.OnBytes, n);
  if (!downloading_.load(std::memory_order_relaxed)) setStatus(StatusDownloading, "");
  if (failures_.load(std::memory_order_relaxed) == 0) return;  // nothing to recover from
  std::lock_guard lock(mu_);
  // Progress counts as recovery only when it is kept: a download that cannot resume starts again
  // from its first byte after every failure, so its bytes prove nothing and it gives up after its
  // retries (else a server that always cuts the body short is asked for ever).
  if (failures_ > 0 && resumable_) {
    bytesSinceErr_ += n;
    if (bytesSinceErr_ > kRecoveryBytes) {
      failures_ = 0;
      lastErr_ = nullptr;
    }
  }
}

Duration HTTPDownload::onWorkerError(Worker* w, const Error& err) {
  constexpr Duration kEnd = Duration(-1);
  const int retries = env_.settings().Retries;  // read before mu_: the source may take other locks
  std::lock_guard lock(mu_);
  lastErr_ = err;
  lastErrAt_ = env_.now();
  bytesSinceErr_ = 0;
  int others = 0;
  for (const auto& p : workers_) {
    if (p.get() != w && p->seg) ++others;
  }
  std::stop_token run = runs_.Token();
  // The run fails on a task of its own; until then no worker may take up the segments again.
  auto failLater = [&] {
    stopping_ = true;
    spawn([this, err, run] { fail(err, run); });
  };
  auto retire = [&] { cap_ = std::max(others, 1); };

  if (err.Is(ErrChanged)) changed_ = true;
  if (err.As<FatalError>() || isDiskFull(err) || err.Is(ErrChanged)) {
    failLater();
    return kEnd;
  }
  if (err.Is(ErrNoRange)) {
    if (others > 0) {
      retire();
    } else {
      restartFresh_ = true;
      spawn([this, run] { pauseRun(run); });
    }
    return kEnd;
  }
  const auto* httpErr = err.As<HTTPError>();
  int status = httpErr ? httpErr->Status : 0;
  if (status == 0 && !certCode(err).empty()) {
    ++certFails_;
    if (certFails_ <= 3) {
      rewindUnresumable();
      return seconds(2 * certFails_);
    }
    if (others > 0) {
      retire();
    } else {
      failLater();
    }
    return kEnd;
  }
  if (status != 0 || IsRetryable(err)) {
    if ((status == 403 || status == 429 || status == 503 || status == 509) && others > 0) {
      retire();
      return kEnd;
    }
    ++failures_;
    bool transient = status == 0 || status == 408 || status == 429 || status < 400 || status > 499;
    if (transient) {
      rewindUnresumable();
      if (failures_ <= retries) return backoff(failures_);
      if (others > 0) {
        retire();
      } else {
        failLater();
      }
      return kEnd;
    }
    if (!finalLink_.String().empty() && failures_ <= 1) {
      finalLink_ = URL();
      spawn([this] { env_.withRecord([&] { rec_->FinalURL.clear(); }); });
      return seconds(1);
    }
    if (failures_ < 3) return seconds(2);
    failLater();
    return kEnd;
  }
  failLater();
  return kEnd;
}

void HTTPDownload::rewindUnresumable() {
  if (resumable_ || !segs_ || segs_->size() != 1) return;
  Seg& s = segs_->front();
  // Without ranges the next answer starts at byte 0 again; keeping the old progress would make
  // checkAnswer() refuse it with ErrNoRange.
  s.written = s.received = 0;
  if (s.end >= 0 && size_ <= 0) s.end = -1;
}

void HTTPDownload::workerExited(Worker* w) {
  bool stopping, finishing, done, startedNone = false;
  int remaining;
  Error lastErr;
  std::stop_token run;
  {
    std::lock_guard lock(mu_);
    // Destroys the worker, so `w` must not be used below.
    std::erase_if(workers_, [&](const auto& p) { return p.get() == w; });
    remaining = static_cast<int>(workers_.size());
    done = segs_ && !segs_->empty() &&
           std::all_of(segs_->begin(), segs_->end(), [](const Seg& s) { return s.complete(); });
    stopping = stopping_;
    finishing = finishing_;
    if (!stopping && !finishing && !done && remaining == 0) {
      // The last connection left with work remaining, so new ones are tried; if none starts, the
      // run fails with the last error.
      ramp();
      startedNone = workers_.empty();
      lastErr = lastErr_;
    }
    run = runs_.Token();
  }
  if (!stopping && !finishing) {
    // Only the exit that empties `workers_` finalizes, so no connection is still writing by then.
    if (done && remaining == 0) {
      spawn([this, run] { finalize(run); });
    } else if (startedNone) {
      Error err = lastErr ? lastErr : NewError("Download stalled");
      spawn([this, err, run] { fail(err, run); });
    }
  }
  // Last, because whoever waits for the group may go on as soon as the count drops, and members
  // are used up to here.
  wg_.Done();
}

}  // namespace engine
