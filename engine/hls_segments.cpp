// The segments of an HLSDownload: scheduling fetches inside the window ahead of the write
// position, one task per segment with its retries, keys and initialisation sections, decryption,
// and the single writer that appends segments in playlist order.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <vector>

#include "engine/aes128.h"
#include "engine/hls_download.h"
#include "engine/hls_download_detail.h"
#include "engine/speed_limiter.h"

namespace engine {

using namespace hlsdl;

namespace {

// The inclusive HTTP range of a byte range; false when it names no bytes or overflows.
bool rangeOf(const ByteRange& r, int64_t* first, int64_t* last) {
  if (r.Offset < 0 || r.Length <= 0 || __builtin_add_overflow(r.Offset, r.Length - 1, last)) return false;
  *first = r.Offset;
  return true;
}

bool sameMap(const HLSMap& a, const HLSMap& b) { return a.URL == b.URL && a.ByteRange == b.ByteRange; }

}  // namespace

// ---- scheduling ------------------------------------------------------------------------------

void HLSDownload::pump() {
  if (stopping_ || !segments_ || !running_) return;
  const auto count = static_cast<int64_t>(segments_->size());
  // Nothing is fetched further ahead of the write position than the window, so `ready_` never
  // holds more than kWindowFactor × cap segments.
  const int64_t window = static_cast<int64_t>(st_.Done) + int64_t{kWindowFactor} * cap_;
  std::stop_token token = runs_.Token();
  while (static_cast<int>(inflight_.size()) < cap_ && nextFetch_ < count && nextFetch_ < window) {
    const int index = nextFetch_++;
    if (ready_.contains(index)) continue;
    inflight_[index] = 0;
    wg_.Add();
    Go([this, segs = segments_, index, token] {
      fetch(segs, index, token);
      wg_.Done();
    });
  }
  if (st_.Done >= count && inflight_.empty() && !finishing_ && !writing_) {
    spawn([this, token] { finalize(token); });
  }
}

// One segment, attempt after attempt: a client error other than 408 and 429 gives up after the
// third attempt, anything else after max(Retries, 3) + 1; the waits double from 2 × backoffUnit_
// up to 16 × backoffUnit_.
void HLSDownload::fetch(Segments segs, int index, std::stop_token token) {
  const HLSSegment& seg = (*segs)[static_cast<size_t>(index)];
  for (int attempt = 1;; ++attempt) {
    auto r = fetchOnce(seg, index, token);
    if (r.Ok()) {
      std::lock_guard lock(mu_);
      inflight_.erase(index);
      ready_[index] = std::move(r.Value);
      flushReady();
      pump();
      return;
    }
    {
      std::lock_guard lock(mu_);
      if (stopping_ || token.stop_requested()) {
        inflight_.erase(index);
        return;
      }
      inflight_[index] = 0;
    }
    const auto* httpErr = r.Err.As<HTTPError>();
    const int status = httpErr ? httpErr->Status : 0;
    const int retries = std::max(env_.settings().Retries, 3);
    const bool clientError = status >= 400 && status <= 499 && status != 408 && status != 429;
    if ((clientError && attempt > 2) || attempt > retries) {
      {
        std::lock_guard lock(mu_);
        inflight_.erase(index);
      }
      // Not fail() here: it waits for every fetch task, this one included.
      spawn([this, err = r.Err, token] { fail(err, token); });
      return;
    }
    if (!sleepCtx(token, backoffUnit_ * (int64_t{1} << std::min(attempt, 4)))) {
      std::lock_guard lock(mu_);
      inflight_.erase(index);
      return;
    }
  }
}

Result<std::string> HLSDownload::fetchOnce(const HLSSegment& seg, int index, std::stop_token token) {
  auto body = download(seg, index, token);
  if (!body.Ok() || !seg.Key) return body;
  auto k = key(seg.Key->URL, token);
  if (!k.Ok()) return k.Err;
  if (Error err = decryptAES128(body.Value, k.Value, ivFor(seg.Key->IV, seg.Seq))) return err;
  return body;
}

// ---- network ---------------------------------------------------------------------------------

Result<std::string> HLSDownload::download(const HLSSegment& seg, int index, std::stop_token token) {
  ReqOpts opts = reqOpts();
  if (seg.ByteRange && !rangeOf(*seg.ByteRange, &opts.RangeFrom, &opts.RangeTo)) {
    return NewError("Invalid byte range");
  }
  auto r = Request(token, seg.URL, opts);
  if (!r.Ok()) return r.Err;
  RespPtr resp = std::move(r.Value);
  const int status = resp->StatusCode();
  if (status != 200 && status != 206) return MakeError<HTTPError>(status);

  // A byte-range segment answered with the whole resource (200) keeps only its own bytes: the
  // ones before the range are skipped, and reading stops once the range is complete.
  int64_t skip = 0;
  int64_t want = -1;
  if (seg.ByteRange) {
    want = seg.ByteRange->Length;
    if (status == 200) {
      skip = seg.ByteRange->Offset;
    } else if (auto cr = ContentRange(resp->Header().Get("Content-Range")); cr.Ok && cr.First != opts.RangeFrom) {
      return NewError("Unexpected range in response");
    }
  }

  std::string body;
  int64_t announced = resp->ContentLength();
  if (want >= 0) announced = announced > 0 ? std::min(announced, want) : want;
  if (announced > 0) body.reserve(static_cast<size_t>(std::min(announced, kMaxReserve)));
  std::vector<char> chunk(kChunk);
  for (;;) {
    auto n = resp->Read(chunk.data(), chunk.size());
    if (!n.Ok()) {
      if (n.Err.Is(ErrEOF)) break;
      return token.stop_requested() ? ErrAborted : n.Err;
    }
    std::string_view got(chunk.data(), n.Value);
    const auto dropped = static_cast<size_t>(std::min<int64_t>(skip, static_cast<int64_t>(got.size())));
    got.remove_prefix(dropped);
    skip -= static_cast<int64_t>(dropped);
    if (want >= 0) got = got.substr(0, static_cast<size_t>(want - static_cast<int64_t>(body.size())));
    body.append(got);
    {
      std::lock_guard lock(mu_);
      if (auto it = inflight_.find(index); it != inflight_.end()) it->second += static_cast<int64_t>(got.size());
    }
    const auto netBytes = static_cast<int64_t>(n.Value);
    Env::call(env_.OnBytes, netBytes);
    if (!downloading_.load(std::memory_order_relaxed)) setStatus(StatusDownloading, "");
    if (env_.Limiter) env_.Limiter->Wait(token, netBytes);
    if (want >= 0 && static_cast<int64_t>(body.size()) == want) break;
  }
  return body;
}

// One fetch per id however many segments ask at once: the first asker fetches, the others wait
// for its answer. A success is kept for the rest of the run; a failure is handed to the waiting
// askers and forgotten, so their next attempts fetch again.
Result<std::string> HLSDownload::cached(const std::string& id, const std::function<Result<std::string>()>& fetchFn) {
  std::promise<Result<std::string>> promise;
  std::shared_future<Result<std::string>> answer;
  {
    std::lock_guard lock(keysMu_);
    if (auto it = keys_.find(id); it != keys_.end()) {
      answer = it->second;
    } else {
      keys_.emplace(id, promise.get_future().share());
    }
  }
  if (answer.valid()) return answer.get();
  Result<std::string> r = fetchFn();
  if (!r.Ok()) {
    std::lock_guard lock(keysMu_);
    keys_.erase(id);
  }
  promise.set_value(r);
  return r;
}

Result<std::string> HLSDownload::key(const URL& url, std::stop_token token) {
  return cached(url.String(), [&]() -> Result<std::string> {
    auto f = FetchBuffer(token, url, kKeyLimit, nullptr, reqOpts());
    if (!f.Ok()) return f.Err;
    if (f.Value.Body.size() != 16) return NewError("Invalid AES key");
    return std::move(f.Value.Body);
  });
}

Result<std::string> HLSDownload::mapData(const HLSMap& map, std::stop_token token) {
  // Sections are told apart by their byte range too: one file may hold several of them.
  std::string id = "map:" + map.URL.String();
  if (map.ByteRange) id += "@" + std::to_string(map.ByteRange->Offset) + "+" + std::to_string(map.ByteRange->Length);
  return cached(id, [&]() -> Result<std::string> {
    ReqOpts opts = reqOpts();
    if (map.ByteRange && !rangeOf(*map.ByteRange, &opts.RangeFrom, &opts.RangeTo)) {
      return NewError("Invalid byte range");
    }
    auto f = FetchBuffer(token, map.URL, kMapLimit, nullptr, opts);
    if (!f.Ok()) return f.Err;
    std::string body = std::move(f.Value.Body);
    if (map.ByteRange && static_cast<int64_t>(body.size()) > map.ByteRange->Length) {
      // The server ignored the range and sent the whole resource.
      const ByteRange& r = *map.ByteRange;
      if (static_cast<int64_t>(body.size()) - r.Length < r.Offset) return NewError("Unexpected range in response");
      body = body.substr(static_cast<size_t>(r.Offset), static_cast<size_t>(r.Length));
    }
    return body;
  });
}

// ---- writing in order ------------------------------------------------------------------------

void HLSDownload::flushReady() {
  if (writing_ || stopping_ || !running_ || !ready_.contains(st_.Done)) return;
  writing_ = true;
  wg_.Add();
  Go([this, token = runs_.Token()] {
    writeReady(token);
    wg_.Done();
  });
}

bool HLSDownload::needsMap(const std::vector<HLSSegment>& segs, int index) const {
  const HLSSegment& seg = segs[static_cast<size_t>(index)];
  if (!seg.Map) return false;
  if (index == 0) return true;
  const HLSSegment& prev = segs[static_cast<size_t>(index - 1)];
  return !prev.Map || !sameMap(*prev.Map, *seg.Map);
}

// The writer: appends segment Done while it is ready, so the file always holds exactly the
// segments 0 .. Done-1. Only this task erases from `ready_`, so the segment's bytes can be read
// without the lock while fetch tasks add others.
void HLSDownload::writeReady(std::stop_token token) {
  Error err;
  for (;;) {
    const std::string* data;
    int64_t offset;
    TempFilePtr file;
    int index;
    Segments segs;
    {
      std::lock_guard lock(mu_);
      auto it = ready_.find(st_.Done);
      if (it == ready_.end() || stopping_) {
        writing_ = false;
        pump();
        return;
      }
      data = &it->second;
      offset = st_.Bytes;
      file = file_;
      index = st_.Done;
      segs = segments_;
    }
    int64_t written = 0;
    if (needsMap(*segs, index)) {
      auto m = mapData(*(*segs)[static_cast<size_t>(index)].Map, token);
      if (!m.Ok()) {
        err = m.Err;
        break;
      }
      if ((err = file->WriteAt(m.Value.data(), m.Value.size(), offset))) break;
      written += static_cast<int64_t>(m.Value.size());
    }
    if ((err = file->WriteAt(data->data(), data->size(), offset + written))) break;
    written += static_cast<int64_t>(data->size());
    std::lock_guard lock(mu_);
    st_.Bytes += written;
    ++st_.Done;
    ready_.erase(index);
  }
  {
    std::lock_guard lock(mu_);
    writing_ = false;
  }
  spawn([this, err, token] { fail(err, token); });
}

}  // namespace engine
