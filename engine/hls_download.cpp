#include "engine/hls_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

#include "engine/classify.h"
#include "engine/hls_download_detail.h"
#include "engine/names.h"
#include "engine/probed_playlists.h"
#include "engine/url.h"

namespace engine {

namespace {

using namespace hlsdl;

// scheme://host[:port] of the referring page, or "" when it has no host.
std::string originOf(const std::string& referrer) {
  auto u = ParseURL(referrer);
  if (!u || u->Hostname.empty()) return "";
  std::string host = u->Hostname.find(':') != std::string::npos ? "[" + u->Hostname + "]" : u->Hostname;
  return u->Scheme + "://" + host + (u->Port.empty() ? "" : ":" + u->Port);
}

}  // namespace

HLSDownload::HLSDownload(Record* rec, Env env, Duration backoffUnit)
    : DownloadLifecycle(rec, std::move(env)), backoffUnit_(backoffUnit) {}

HLSDownload::~HLSDownload() { endTasks(); }

// ---- a run -----------------------------------------------------------------------------------

void HLSDownload::addRequestOptionsLocked(ReqOpts& opts) const { opts.Origin = origin_; }

std::function<void()> HLSDownload::readRun(const Record& rec, int connections) {
  return [this, connections, st = rec.HLS.value_or(HLSState{})] {
    origin_ = originOf(referer_);
    st_ = st;
    writing_ = false;
    cap_ = std::clamp(connections, 1, kMaxParallel);
    inflight_.clear();
    ready_.clear();
    segments_.reset();
    nextFetch_ = 0;
  };
}

void HLSDownload::beforeRun() {
  std::lock_guard lock(keysMu_);
  keys_.clear();
}

void HLSDownload::run(std::stop_token token, const Settings&) {
  auto p = loadPlaylist(token);
  Error err = p.Ok() ? prepare(token, std::move(p.Value)) : p.Err;
  if (err) fail(err, token);
}

// The playlist a probe read moments ago when there is one, else the server's.
Result<Playlist> HLSDownload::fetchPlaylist(std::stop_token token, const URL& url) {
  if (std::optional<Fetched> probed = TakeProbedPlaylist(url)) {
    return ParsePlaylist(probed->Body, probed->FinalURL.String());
  }
  auto f = FetchBuffer(token, url, kPlaylistLimit, nullptr, reqOpts());
  if (!f.Ok()) return f.Err;
  return ParsePlaylist(f.Value.Body, f.Value.FinalURL.String());
}

Result<Playlist> HLSDownload::loadPlaylist(std::stop_token token) {
  URL link;
  {
    std::lock_guard lock(mu_);
    link = link_;
  }
  auto p = fetchPlaylist(token, link);
  if (!p.Ok()) return p.Err;
  if (p.Value.Master) {
    if (p.Value.Variants.empty()) return NewError("Playlist has no streams");
    // The first variant is the best; later starts fetch its media playlist directly.
    const URL variant = p.Value.Variants.front().URL;
    p = fetchPlaylist(token, variant);
    if (!p.Ok()) return p.Err;
    env_.withRecord([&] { rec_->URL = variant.String(); });
  }
  if (!p.Value.EndList) return MakeError<CodeError>("LIVE", "Live streams cannot be saved");
  if (HasDRM(p.Value)) return MakeError<CodeError>("DRM", "The stream is protected by DRM");
  if (p.Value.Segments.empty()) return NewError("Playlist has no segments");
  return p;
}

// Decides between resuming and starting afresh, opens the temporary file and starts fetching.
Error HLSDownload::prepare(std::stop_token token, Playlist p) {
  std::lock_guard prep(prep_);
  std::string dir, name;
  bool named = false;
  env_.withRecord([&] {
    rec_->Duration = p.TotalDuration;
    if (rec_->Filename.empty()) {
      rec_->Filename = HLSBaseName(FromURL(rec_->URL)) + (p.FMP4 ? ".mp4" : ".ts");
      named = true;
    }
    dir = rec_->Dir;
    name = rec_->Filename;
  });
  if (named) Env::call(env_.OnInfo);

  if (Error err = TempFile::MakeFolder(dir)) return err;
  const std::string path = TempFile::PathFor(dir, name);
  struct stat fileStat {};
  const bool exists = ::stat(path.c_str(), &fileStat) == 0;

  const int count = static_cast<int>(p.Segments.size());
  bool resume;
  HLSState st;
  {
    std::lock_guard lock(mu_);
    if (stopping_ || token.stop_requested()) return nullptr;
    if (st_.Total != 0 && st_.Total != count) st_.Done = 0, st_.Bytes = 0;  // the playlist changed
    st_.Total = count;
    // A file shorter than the saved byte count lost data the record claims: start afresh
    // rather than pad it with zeros.
    resume = st_.Done > 0 && st_.Done <= count && st_.Bytes >= 0 && exists && fileStat.st_size >= st_.Bytes;
    if (!resume) st_.Done = 0, st_.Bytes = 0;
    st = st_;
  }

  TempFilePtr file;
  if (resume) {
    auto opened = TempFile::Open(path);
    if (!opened.Ok()) return opened.Err;
    file = std::move(opened.Value);
    // Drops whatever follows the last complete segment.
    if (Error err = file->Truncate(st.Bytes)) return err;
  } else {
    // The record forgets the old progress before the file loses it.
    env_.withRecord([&] {
      rec_->HLS = st;
      rec_->Downloaded = 0;
    });
    auto created = TempFile::Create(path);
    if (!created.Ok()) return created.Err;
    file = std::move(created.Value);
  }

  std::lock_guard lock(mu_);
  if (stopping_ || token.stop_requested()) return nullptr;
  file_ = std::move(file);
  segments_ = std::make_shared<const std::vector<HLSSegment>>(std::move(p.Segments));
  nextFetch_ = st_.Done;
  pump();
  prefetchKey(token);
  return nullptr;
}

// The first segments' key is asked for while they are being fetched, not after: a segment that
// needs it waits for this answer (or, when it failed, asks again itself).
void HLSDownload::prefetchKey(std::stop_token token) {
  const auto next = static_cast<size_t>(st_.Done);  // the first segment this run fetches
  if (next >= segments_->size() || !(*segments_)[next].Key) return;
  const HLSSegment& first = (*segments_)[next];
  wg_.Add();
  Go([this, url = first.Key->URL, token] {
    key(url, token);
    wg_.Done();
  });
}

// ---- progress --------------------------------------------------------------------------------

void HLSDownload::Tick() {
  std::lock_guard lock(mu_);
  if (!running_ || stopping_ || finishing_) return;
  flushSoonLocked(env_.now());
}

// Saves the progress into the record. The state is copied first, then the file is flushed (every
// write counted in the copy has completed), then the copy is stored, so a crash or power loss
// never leaves the record claiming segments the file does not hold.
void HLSDownload::persist() {
  HLSState st;
  int64_t received;
  size_t buffered;
  TempFilePtr file;
  CookieJarPtr jar;
  {
    std::lock_guard lock(mu_);
    st = st_;
    received = st_.Bytes;
    for (const auto& [index, data] : ready_) received += static_cast<int64_t>(data.size());
    for (const auto& [index, n] : inflight_) received += n;
    buffered = ready_.size();
    file = file_;
    jar = jar_;
  }
  if (file) file->Flush();
  env_.withRecord([&] {
    rec_->HLS = st;
    rec_->Downloaded = st.Bytes;
    if (jar) rec_->CookieJar = jar->List();
    if (st.Total > 0 && st.Done > 0) {
      const double perSegment = static_cast<double>(received) / std::max<double>(st.Done + static_cast<double>(buffered), 1);
      rec_->Size = std::llround(perSegment * st.Total);
      rec_->SizeEstimated = true;
    }
  });
}

// ---- endings ---------------------------------------------------------------------------------

DownloadLifecycle::Ending HLSDownload::endRunLocked() {
  return {std::move(file_), [st = st_](Record& rec, const Target&) {
            rec.Size = rec.Downloaded = st.Bytes;
            rec.SizeEstimated = false;
            rec.HLS = st;
          }};
}

// A finished stream never replaces a file of the same name: it takes a unique name instead.
Error HLSDownload::commitFile(TempFilePtr file, const Target& t, TempFile::Committed* done) {
  if (!file) return Wrap("close " + TempFile::PathFor(t.Dir, t.Filename), NewError("the file is not open"));
  return file->Commit(t.Dir, t.Filename, /*overwrite=*/false, Checksum::Parse(t.Checksum).Value, done);
}

void HLSDownload::forgetRunLocked() { segments_.reset(); }

// Unwritten segments are dropped; a later start fetches them again.
void HLSDownload::forgetUnwrittenLocked() {
  ready_.clear();
  inflight_.clear();
}

void HLSDownload::closeFileLocked() { file_.reset(); }

// ---- read operations (the manager holds RecMu) ------------------------------------------------

std::pair<int64_t, bool> HLSDownload::Received() const {
  std::lock_guard lock(mu_);
  if (!running_) return {0, false};
  int64_t sum = st_.Bytes;
  for (const auto& [index, data] : ready_) sum += static_cast<int64_t>(data.size());
  for (const auto& [index, n] : inflight_) sum += n;
  return {sum, true};
}

int HLSDownload::ActiveConnections() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count_if(inflight_.begin(), inflight_.end(), [](const auto& e) { return e.second > 0; }));
}

SegmentsView HLSDownload::SegmentView() const {
  std::lock_guard lock(mu_);
  HLSView v;
  v.Total = st_.Total;
  v.Done = st_.Done;
  for (const auto& [index, data] : ready_) v.Ready.push_back(index);
  for (const auto& [index, n] : inflight_) v.Inflight.push_back(index);
  return v;
}

}  // namespace engine
