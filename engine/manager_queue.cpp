// Adding downloads, the queue (Pump and the commands that move records in and out of it), the
// after-done trigger and the scheduler's actions.
#include <algorithm>

#include "base/text.h"
#include "engine/categories.h"
#include "engine/headers.h"
#include "engine/url.h"
#include "engine/manager.h"
#include "engine/manager_state.h"
#include "engine/protocols.h"

namespace engine {

namespace {

constexpr Duration saveOnAdd = milliseconds(300);
constexpr Duration saveOnCommand = milliseconds(1500);

// The manager whose Pump runs on this thread, so a Pump asked for from inside it (through an
// event handler) does not wait for itself.
thread_local const Manager* pumpingManager = nullptr;

}  // namespace

std::pair<std::string, std::string> Manager::Add(const AddRequest& req) {
  const Settings s = settings();
  std::string name = Sanitize(req.Filename);
  const std::string category = ValidCategory(req.Category) ? req.Category : CategoryFor(name, req.Mime);
  const bool estimated = ProtocolFor(req.Type).SizeEstimated;

  auto e = std::make_shared<Entry>();
  Record& r = e->rec;
  r.ID = newID();
  r.URL = req.URL;
  r.Type = req.Type;
  r.Dir = req.Dir;
  r.Category = category;
  r.Size = estimated && req.Size == 0 ? -1 : req.Size;
  r.SizeEstimated = estimated;
  r.Resumable = req.Resumable;
  r.Mime = req.Mime;
  r.Headers = req.Headers;
  r.Cookies = req.Cookies;
  r.Description = req.Description;
  r.Connections = req.Connections;
  r.GuessedName = req.GuessedName;
  r.AutoDir = req.AutoDir;
  r.Checksum = req.Checksum;
  r.SpeedLimit = std::max<int64_t>(req.SpeedLimit, 0);
  r.Status = req.Start ? StatusQueued : StatusPaused;

  engine::View v;
  {
    std::lock_guard lock(mu_);
    syncRunningClaimsLocked();
    name = TargetName(req.Dir, name, reservations_.Keys(), s.DuplicateAction);
    r.Filename = name;
    r.AddedAt = nextQueueTimeLocked();
    e->seq = nextSeq_++;
    records_.push_back(e);
    byID_.emplace(r.ID, std::prev(records_.end()));
    filled_ = true;
    if (req.Start) enqueueLocked(*e);
    syncClaimLocked(*e);
    v = viewLocked(*e, steadyNow());
  }
  save(saveOnAdd);
  Events::emit(ev_.Added, v);
  Pump();
  return {v.ID, name};
}

// ---- the queue -------------------------------------------------------------------------------

void Manager::Pump() {
  if (closed_) return;
  if (pumpingManager == this) {
    pumpAgain_ = true;  // this thread holds pumpMu_ in the Pump below it
    return;
  }
  {
    std::lock_guard pump(pumpMu_);
    const Manager* outer = pumpingManager;
    pumpingManager = this;
    do {
      pumpAgain_ = false;
      pumpOnce();
    } while (pumpAgain_ && !closed_);
    pumpingManager = outer;
  }
  checkAllDone();
}

void Manager::pumpOnce() {
  const Settings s = settings();
  const int maxConcurrent = s.MaxConcurrent;
  int running = 0;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, rt] : runtime_) running += rt->dl->Running() ? 1 : 0;
  }
  std::unordered_set<std::string> tried;
  while (running < maxConcurrent && !closed_) {
    std::vector<std::string> batch;
    {
      std::lock_guard lock(mu_);
      batch = nextWaitingLocked(static_cast<size_t>(maxConcurrent - running), tried, s.MaxPerHost);
    }
    if (batch.empty()) return;
    for (const std::string& id : batch) {
      tried.insert(id);
      if (running < maxConcurrent && startNow(id)) ++running;
    }
  }
}

// The first `want` queued records whose downloader is not running, earliest queue time first
// (list order among equal times), leaving out `skip` and, with `perHost` > 0, records whose host
// has that many running already (counting the ones picked). Entries of records that left the
// queue are dropped on the way, so each stale entry costs once.
std::vector<std::string> Manager::nextWaitingLocked(size_t want, const std::unordered_set<std::string>& skip, int perHost) {
  std::vector<std::string> out;
  std::unordered_map<std::string, int> perHostRunning;
  if (perHost > 0) perHostRunning = runningPerHostLocked();
  for (auto it = queue_.begin(); it != queue_.end() && out.size() < want;) {
    Entry& e = *it->second;
    if (e.rec.Status != StatusQueued) {
      e.queueKey.reset();
      it = queue_.erase(it);
      continue;
    }
    ++it;
    if (isRunningLocked(e.rec.ID) || skip.contains(e.rec.ID)) continue;
    if (perHost > 0) {
      int& count = perHostRunning[hostLocked(e)];
      if (count >= perHost) continue;
      ++count;
    }
    out.push_back(e.rec.ID);
  }
  return out;
}

std::unordered_map<std::string, int> Manager::runningPerHostLocked() {
  std::unordered_map<std::string, int> counts;
  for (auto& [id, rt] : runtime_) {
    if (!rt->dl->Running()) continue;
    if (Entry* e = findLocked(id)) ++counts[hostLocked(*e)];
  }
  return counts;
}

const std::string& Manager::hostLocked(Entry& e) {
  if (e.hostOf != e.rec.URL) {
    e.hostOf = e.rec.URL;
    const std::optional<URLParts> parts = ParseURL(e.rec.URL);
    e.host = parts ? base::ToLower(parts->Hostname) : std::string();
  }
  return e.host;
}

void Manager::StartImmediately(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    Entry* e = findLocked(id);
    if (!e || e->rec.Status == StatusCompleted || isRunningLocked(id)) return;
    e->rec.Status = StatusQueued;
    e->rec.Error.clear();
    enqueueLocked(*e);
  }
  startNow(id);
}

void Manager::Resume(const std::vector<std::string>& ids) {
  std::vector<engine::View> changed;
  {
    std::lock_guard lock(mu_);
    const Clock::time_point steady = steadyNow();
    std::vector<Entry*> resumed;
    std::unordered_set<const Entry*> seen;
    for (const std::string& id : ids) {
      Entry* e = findLocked(id);
      if (!e || e->rec.Status == StatusCompleted || isRunningLocked(id)) continue;
      if (seen.insert(e).second) resumed.push_back(e);
    }
    // They join the end of the queue in the order they had, whatever the order of `ids`.
    std::sort(resumed.begin(), resumed.end(), [](const Entry* a, const Entry* b) {
      return std::pair(QueueTime(a->rec), a->seq) < std::pair(QueueTime(b->rec), b->seq);
    });
    for (Entry* e : resumed) {
      e->rec.Status = StatusQueued;
      e->rec.Error.clear();
      e->rec.QueuedAt = nextQueueTimeLocked();
      enqueueLocked(*e);
      changed.push_back(viewLocked(*e, steady));
    }
  }
  for (const engine::View& v : changed) Events::emit(ev_.Changed, v);
  save(saveOnCommand);
  Pump();
}

void Manager::Pause(const std::vector<std::string>& ids) {
  std::vector<RuntimePtr> running;
  std::vector<engine::View> changed;
  {
    std::lock_guard lock(mu_);
    const Clock::time_point now = steadyNow();
    for (const std::string& id : ids) {
      Entry* e = findLocked(id);
      if (!e) continue;
      auto rt = runtime_.find(id);
      if (rt != runtime_.end() && rt->second->dl->Running()) {
        running.push_back(rt->second);
      } else if (e->rec.Status == StatusQueued) {
        e->rec.Status = StatusPaused;
        changed.push_back(viewLocked(*e, now));
      }
    }
  }
  for (const engine::View& v : changed) Events::emit(ev_.Changed, v);
  pauseAll(running);
  save(saveOnCommand);
}

void Manager::StartQueue() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    for (const EntryPtr& e : records_) {
      if (e->rec.Status == StatusPaused || e->rec.Status == StatusError) ids.push_back(e->rec.ID);
    }
  }
  Resume(ids);
}

void Manager::StopQueue() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mu_);
    for (const EntryPtr& e : records_) {
      if (IsActive(e->rec.Status) || e->rec.Status == StatusQueued) ids.push_back(e->rec.ID);
    }
  }
  Pause(ids);
}

// ---- after-done ------------------------------------------------------------------------------

AfterDoneAction Manager::AfterDone() {
  std::lock_guard lock(mu_);
  return afterDone_;
}

void Manager::SetAfterDone(AfterDoneAction action) {
  {
    std::lock_guard lock(mu_);
    afterDone_ = action;
    armed_ = action != AfterDoneAction::None;
  }
  Events::emit(ev_.AfterDone, action);
}

// True while a download runs or waits in the queue. Active statuses only occur on records with a
// runtime state, and every queued record is filed in queue_, so neither check walks the list.
bool Manager::anythingLeftLocked() {
  for (auto& [id, rt] : runtime_) {
    const Entry* e = findLocked(id);
    if (e && (IsActive(e->rec.Status) || e->rec.Status == StatusQueued)) return true;
  }
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->second->rec.Status == StatusQueued) return true;
    it->second->queueKey.reset();
    it = queue_.erase(it);
  }
  return false;
}

void Manager::checkAllDone() {
  AfterDoneAction action = AfterDoneAction::None;
  {
    std::lock_guard lock(mu_);
    if (!armed_ || anythingLeftLocked()) return;
    action = afterDone_;
    armed_ = false;
    afterDone_ = AfterDoneAction::None;
  }
  Events::emit(ev_.AfterDone, AfterDoneAction::None);
  Events::emit(ev_.AllDone, action);
}

// ---- scheduler -------------------------------------------------------------------------------

void Manager::SchedulerCheckNow(const LocalTime& now) {
  const Scheduler s = callIfSet(scheduler_);
  ScheduleDue due;
  {
    std::lock_guard lock(mu_);
    due = scheduleDue(s, now, schedKey_);
  }
  if (due.Start) {
    StartQueue();
    if (s.AfterDone != AfterDoneAction::None) SetAfterDone(s.AfterDone);
    Events::emit(ev_.Scheduled, std::string("started"));
  }
  if (due.Stop) {
    // Pausing waits for the downloads; the timer task must not.
    spawn([this] { StopQueue(); });
    Events::emit(ev_.Scheduled, std::string("stopped"));
  }
}

}  // namespace engine
