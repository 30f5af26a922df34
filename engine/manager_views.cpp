// The manager's read operations and the derivation of a download's view.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/manager.h"
#include "engine/manager_state.h"
#include "engine/protocols.h"

namespace engine {

namespace {

// From this long after a start the ETA follows the average speed of the run rather than the
// smoothed speed, which reacts to every slow interval.
constexpr double averageAfterSeconds = 10.0;

}  // namespace

// Turns the manager's records into copies that callers can keep after the lock is gone. Each
// public read takes mu_ itself, and those that return views go through viewLocked, which must run
// under that lock. It starts from the stored record and overlays live figures when the download
// has a running transfer. Reads that build views take the clock once, before locking, so all views
// of one call are measured against the same instant.
engine::View Manager::viewLocked(const Entry& e, Clock::time_point now) const {
  const Record& r = e.rec;
  engine::View v;
  v.ID = r.ID;
  v.URL = r.URL;
  v.Type = r.Type;
  v.Filename = r.Filename;
  v.Dir = r.Dir;
  v.Category = r.Category;
  v.Size = r.Size;
  v.SizeEstimated = r.SizeEstimated;
  v.Resumable = r.Resumable;
  v.Mime = r.Mime;
  v.Status = r.Status;
  v.Error = r.Error;
  v.AddedAt = r.AddedAt;
  v.CompletedAt = r.CompletedAt;
  v.Referrer = r.Headers.Referrer;
  v.Description = r.Description;
  v.AvgSpeed = r.AvgSpeed;
  v.QueueTime = QueueTime(r);
  v.SpeedLimit = r.SpeedLimit;

  // With no runtime state at all, the lookup is skipped for every record, which keeps listing a
  // long idle list cheap.
  const runtimeState* rt = runtime_.empty() ? nullptr : runtimeLocked(r.ID);
  const bool running = rt && rt->dl->Running();

  // The stored count stands unless the running transfer knows a live one.
  int64_t received = r.Downloaded;
  if (running) {
    if (auto [n, known] = rt->dl->Received(); known) received = n;
    v.Speed = std::llround(rt->meter->Speed());
    v.Stalled = rt->meter->Stalled(now);
  }
  v.Received = received;

  // -1 marks an unknown size and suppresses the ETA below; the clamp gives 0 when more bytes
  // arrived than Size says.
  const int64_t remaining = r.Size < 1 ? -1 : std::max<int64_t>(r.Size - received, 0);
  double rate = static_cast<double>(v.Speed);
  const bool started = running && rt->startedAt;
  if (started) {
    const double secs = std::chrono::duration<double>(now - *rt->startedAt).count();
    if (secs >= averageAfterSeconds) {
      // Bytes already present at the start are left out, or a resumed download would look too
      // fast. With 100 MB at the start and 300 MB after 20 s, the rate is 10 MB/s, so 400 MB
      // remaining gives an ETA of 40 s.
      const double avg = static_cast<double>(received - rt->bytesAtStart) / secs;
      if (avg > 0) rate = avg;
    }
  }
  v.Elapsed = r.Elapsed;
  // The record holds the time of earlier runs; the current run is added here without changing the
  // record.
  if (started) v.Elapsed += std::chrono::duration_cast<milliseconds>(now - *rt->startedAt).count();
  if (rate > 0 && remaining >= 0) v.ETA = std::llround(static_cast<double>(remaining) / rate);
  v.Connections = running ? rt->dl->ActiveConnections() : 0;
  return v;
}

std::vector<engine::View> Manager::Views() {
  const Clock::time_point now = steadyNow();
  std::vector<engine::View> out;
  std::lock_guard lock(mu_);
  out.reserve(records_.size());
  for (const EntryPtr& e : records_) out.push_back(viewLocked(*e, now));
  return out;
}

// Active downloads come first, in list order and capped by `running`; completed ones follow,
// newest first and capped by `finished`.
std::vector<engine::View> Manager::RecentViews(size_t running, size_t finished) {
  const Clock::time_point now = steadyNow();
  std::vector<engine::View> out;
  std::lock_guard lock(mu_);
  std::vector<const Entry*> done;  // the newest completed so far, newest first
  for (const EntryPtr& e : records_) {
    const DownloadStatus s = e->rec.Status;
    if ((s == StatusConnecting || s == StatusDownloading || s == StatusFinishing) && running > 0) {
      out.push_back(viewLocked(*e, now));
      --running;
    } else if (s == StatusCompleted && finished > 0) {
      // Later in the list wins a tie, so it goes before an equal time.
      auto at = std::find_if(done.begin(), done.end(), [&](const Entry* d) { return d->rec.CompletedAt <= e->rec.CompletedAt; });
      // With finished = 2 and times [50, 30], a 40 lands at index 1 and pushes out the 30, while a
      // 20 would land at index 2 and is skipped.
      if (static_cast<size_t>(at - done.begin()) >= finished) continue;
      done.insert(at, e.get());
      if (done.size() > finished) done.pop_back();
    }
  }
  for (const Entry* e : done) out.push_back(viewLocked(*e, now));
  return out;
}

std::string Manager::ViewsJSON() {
  const Clock::time_point now = steadyNow();
  std::string out = "[";
  std::lock_guard lock(mu_);
  out.reserve(records_.size() * 720 + 64);
  for (const EntryPtr& e : records_) {
    // Anything beyond the opening bracket means a view was already written, so a comma is due.
    if (out.size() > 1) out += ',';
    AppendViewJSON(out, viewLocked(*e, now), nullptr);
  }
  out += ']';
  return out;
}

std::optional<engine::View> Manager::View(const std::string& id) {
  const Clock::time_point now = steadyNow();
  std::lock_guard lock(mu_);
  const Entry* e = findLocked(id);
  if (!e) return std::nullopt;
  return viewLocked(*e, now);
}

std::optional<Record> Manager::Get(const std::string& id) {
  std::lock_guard lock(mu_);
  const Entry* e = findLocked(id);
  if (!e) return std::nullopt;
  return e->rec;
}

std::optional<engine::Details> Manager::Details(const std::string& id) {
  // Fetched before mu_ is taken, so settings() does not run under this lock.
  const int defaultConnections = settings().Connections;
  const Clock::time_point now = steadyNow();
  std::lock_guard lock(mu_);
  const Entry* e = findLocked(id);
  if (!e) return std::nullopt;
  const Record& r = e->rec;

  engine::Details d;
  // Fills only the View part of the details; the remaining fields are set below.
  static_cast<engine::View&>(d) = viewLocked(*e, now);
  d.FinalURL = r.FinalURL;
  const runtimeState* rt = runtimeLocked(id);
  if (rt && rt->dl->Running()) {
    d.Segments = rt->dl->SegmentView();
  } else {
    // Without a running transfer, the segments are derived from the record by its protocol.
    d.Segments = ProtocolFor(r.Type).IdleSegments(r);
  }
  if (rt) d.History = rt->history;
  d.MaxConnections = r.Connections >= 1 ? r.Connections : defaultConnections;
  return d;
}

std::vector<int64_t> Manager::GlobalHistory() {
  std::lock_guard lock(mu_);
  return globalHis_;
}

// Written under the lock straight from the records: copying 100,000 records first took as long
// as writing them and twice the memory.
std::string Manager::MarshalRecords() {
  std::lock_guard lock(mu_);
  // Until filled_ is set, nullopt is passed, which keeps "no list yet" distinct from a list with
  // zero records.
  if (!filled_) return engine::MarshalRecords(std::nullopt);
  RecordListWriter w(records_.size());
  for (const EntryPtr& e : records_) w.Add(e->rec);
  return w.Finish();
}

}  // namespace engine
