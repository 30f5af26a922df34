// The manager's life (creation, timer task, shutdown), its per-record state and the callbacks
// its downloaders report through.
#include "engine/manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "engine/categories.h"
#include "engine/manager_state.h"
#include "engine/protocols.h"
#include "engine/speed_limiter.h"
#include "engine/speed_meter.h"

namespace engine {

namespace {

constexpr Duration tickEvery = milliseconds(500);
constexpr Duration scheduleEvery = seconds(15);
constexpr Duration firstPumpAfter = milliseconds(300);

// These delays go to the SaveSoon event: a completion asks for the quickest save of the list, new
// details about a running download for the slowest.
constexpr Duration saveOnStatus = milliseconds(400);
constexpr Duration saveOnInfo = milliseconds(1500);
constexpr Duration saveOnCompleted = milliseconds(200);

int64_t systemMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Starts in progress on this thread, so Shutdown called from inside a start (an event handler
// reached from a downloader's Start) does not wait for itself.
thread_local const Manager* startingManager = nullptr;
thread_local int startingDepth = 0;

}  // namespace

DownloaderFactories DefaultDownloaders() {
  DownloaderFactories f;
  for (const Protocol& p : Protocols()) f[p.Type] = p.Make;
  return f;
}

std::unique_ptr<Manager> NewManager(RecordList records, std::function<Settings()> settings,
                                    std::function<Scheduler()> scheduler, Events events, ManagerHooks hooks) {
  return std::make_unique<Manager>(std::move(records), std::move(settings), std::move(scheduler),
                                   std::move(events), std::move(hooks));
}

Manager::Manager(RecordList records, std::function<Settings()> settings,
                 std::function<Scheduler()> scheduler, Events events, ManagerHooks hooks)
    : settings_(std::move(settings)),
      scheduler_(std::move(scheduler)),
      ev_(std::move(events)),
      hooks_(std::move(hooks)),
      limiter_(NewSpeedLimiter()),
      global_(std::make_shared<SpeedMeter>()) {
  if (!hooks_.NowMillis) hooks_.NowMillis = systemMillis;
  if (!hooks_.SteadyNow) hooks_.SteadyNow = [] { return Clock::now(); };
  if (!hooks_.LocalNow) hooks_.LocalNow = engine::LocalNow;
  if (!hooks_.Trash) hooks_.Trash = MoveToTrash;
  if (!hooks_.Downloaders) hooks_.Downloaders = DefaultDownloaders();

  const bool resume = this->settings().ResumeOnStartup;
  const int64_t now = nowMillis();
  std::lock_guard lock(mu_);
  filled_ = records.has_value();
  std::vector<Record> list = records ? std::move(*records) : std::vector<Record>{};
  for (Record& r : list) {
    if (IsActive(r.Status)) {
      r.Status = resume ? StatusQueued : StatusPaused;
    } else if (r.Status == StatusQueued && !resume) {
      r.Status = StatusPaused;
    }
    // A damaged list may repeat or lack an id; such a record gets a fresh one so every record
    // stays addressable.
    if (r.ID.empty() || byID_.contains(r.ID)) r.ID = newID();
    auto e = std::make_shared<Entry>();
    e->rec = std::move(r);
    e->seq = nextSeq_++;
    records_.push_back(e);
    byID_.emplace(e->rec.ID, std::prev(records_.end()));
    if (e->rec.Status == StatusQueued) enqueueLocked(*e);
    syncClaimLocked(*e);
    // Times ahead of the clock (a clock set back, a damaged list) do not hold new ones back.
    if (QueueTime(e->rec) <= now) lastQueueTime_ = std::max(lastQueueTime_, QueueTime(e->rec));
  }

  if (hooks_.Timers) {
    spawn([this, stop = stop_.get_token()] { loop(stop); });
    tasks_.Add();  // the first Pump's timer; done by the timer or by Shutdown when it stops it
    firstPump_ = AfterFunc(firstPumpAfter, [this] {
      if (!closed_) spawn([this] { Pump(); });
      tasks_.Done();
    });
  }
}

Manager::~Manager() {
  Shutdown();
  // Dropping a runtime state ends its downloader on a task of its own; repeat until no callback
  // of an ending downloader has left anything behind.
  for (;;) {
    tasks_.Wait();
    std::unordered_map<std::string, RuntimePtr> rest;
    {
      std::lock_guard lock(mu_);
      // The states are taken out under the lock but released at the end of the round without it.
      // Their deleters add tasks, which the wait at the top of the next round covers.
      rest.swap(runtime_);
    }
    if (rest.empty()) break;
  }
  tasks_.Wait();
}

Settings Manager::settings() const { return callIfSet(settings_); }

void Manager::save(Duration delay) { Events::emit(ev_.SaveSoon, delay); }

// The task's function, and whatever it holds, is gone before the task counts as done: a runtime
// state released after Done could outlive the manager.
void Manager::spawn(std::function<void()> fn) {
  // Counted before the task is launched, so a Wait running at the same time cannot miss it.
  tasks_.Add();
  Go([this, fn = std::move(fn)]() mutable {
    // The exchange moves the function into a temporary that is destroyed at the end of this
    // statement, before Done.
    std::exchange(fn, nullptr)();
    tasks_.Done();
  });
}

void Manager::SetTrash(TrashFunc trash) {
  std::lock_guard lock(mu_);
  hooks_.Trash = std::move(trash);
}

void Manager::SetSpeedLimit(int64_t bytesPerSecond) {
  // A negative rate is treated as 0, which means no limit.
  limiter_->SetRate(static_cast<double>(std::max<int64_t>(bytesPerSecond, 0)));
}

// ---- the timer task --------------------------------------------------------------------------

void Manager::loop(std::stop_token stop) {
  // Each round sleeps until the nearer of two deadlines, and the loop ends when sleepCtx answers
  // false. Real Clock time is used rather than the SteadyNow hook because the sleep itself is
  // real.
  Clock::time_point nextTick = Clock::now() + tickEvery;
  Clock::time_point nextCheck = Clock::now() + scheduleEvery;
  while (sleepCtx(stop, std::min(nextTick, nextCheck) - Clock::now())) {
    const Clock::time_point now = Clock::now();
    if (now >= nextTick) {
      tick();
      nextTick += tickEvery;
      // Example: a tick due at 500 ms that runs until 1200 ms would leave the next one due at 1000
      // ms, already past, so it is set to 1700 ms instead of firing in a burst.
      if (nextTick <= Clock::now()) nextTick = Clock::now() + tickEvery;  // missed ticks are dropped
    }
    if (now >= nextCheck) {
      schedulerCheck();
      nextCheck += scheduleEvery;
      if (nextCheck <= Clock::now()) nextCheck = Clock::now() + scheduleEvery;
    }
  }
}

void Manager::TickNow() { tick(); }

void Manager::schedulerCheck() { SchedulerCheckNow(hooks_.LocalNow()); }

// ---- shutdown --------------------------------------------------------------------------------

void Manager::waitStarts() {
  // A start further up this thread's own stack cannot end while we wait here, so it is left out.
  // With starting_ at 3 and own at 1, the wait lasts until the two other starts have ended.
  const int own = startingManager == this ? startingDepth : 0;
  std::unique_lock lock(startMu_);
  startCv_.wait(lock, [&] { return starting_ <= own; });
}

void Manager::Shutdown() {
  // Only the first call does the work; a later one, such as the destructor's, returns at once.
  if (closed_.exchange(true)) return;
  stop_.request_stop();
  if (firstPump_ && firstPump_->Stop()) tasks_.Done();
  waitStarts();  // from here on nothing starts

  std::vector<RuntimePtr> running;
  {
    // The running states are only collected here. Pause has to run with mu_ released, because a
    // downloader's operation lock comes before mu_ in the lock order.
    std::lock_guard lock(mu_);
    for (auto& [id, rt] : runtime_) {
      if (rt->dl->Running()) running.push_back(rt);
    }
  }
  pauseAll(running);

  std::lock_guard lock(mu_);
  for (const RuntimePtr& rt : running) {
    Entry* e = findLocked(rt->owner->rec.ID);
    // Only downloads that the pause really left paused go back to the queue. One that completed or
    // failed in the meantime keeps that status, and one that was removed is not found.
    if (e && e->rec.Status == StatusPaused) {
      e->rec.Status = StatusQueued;
      enqueueLocked(*e);
    }
  }
}

void Manager::pauseAll(const std::vector<RuntimePtr>& states) {
  if (states.empty()) return;
  // A single pause runs on the caller's thread, which saves starting a task for it.
  if (states.size() == 1) {
    states.front()->dl->Pause();
    return;
  }
  WaitGroup wg;
  for (const RuntimePtr& rt : states) {
    wg.Add();
    Go([rt = RuntimePtr(rt), &wg]() mutable {
      rt->dl->Pause();
      rt.reset();  // before Done, so the caller's copy is the last one that can end the state
      wg.Done();
    });
  }
  // The tasks hold a reference to wg on this stack frame, so the function must not return before
  // they have finished.
  wg.Wait();
}

// Returns shared pointers, so the states stay alive after the lock is released. Ids without a
// downloader, or with an idle one, are skipped.
std::vector<Manager::RuntimePtr> Manager::runningOf(const std::vector<std::string>& ids) {
  std::vector<RuntimePtr> out;
  std::lock_guard lock(mu_);
  for (const std::string& id : ids) {
    auto it = runtime_.find(id);
    if (it != runtime_.end() && it->second->dl->Running()) out.push_back(it->second);
  }
  return out;
}

// ---- per-record state (mu_ held) -------------------------------------------------------------

Manager::Entry* Manager::findLocked(const std::string& id) const {
  // The pointer returned is good only while mu_ stays held; once it is released, another thread
  // may remove the record.
  auto it = byID_.find(id);
  return it == byID_.end() ? nullptr : it->second->get();
}

Manager::runtimeState* Manager::runtimeLocked(const std::string& id) const {
  auto it = runtime_.find(id);
  return it == runtime_.end() ? nullptr : it->second.get();
}

bool Manager::isRunningLocked(const std::string& id) const {
  runtimeState* rt = runtimeLocked(id);
  return rt && rt->dl->Running();
}

void Manager::enqueueLocked(Entry& e) {
  const QueueKey key{QueueTime(e.rec), e.seq};
  if (e.queueKey == key) return;
  unqueueLocked(e);
  queue_.emplace(key, &e);
  e.queueKey = key;
}

void Manager::unqueueLocked(Entry& e) {
  if (!e.queueKey) return;
  // Erases by the key stored at insertion, since the record's QueuedAt may have changed since
  // then.
  queue_.erase(*e.queueKey);
  e.queueKey.reset();
}

// The claim is derived from status, folder and file name, so this must follow a change to any of
// them, under the same hold of mu_.
void Manager::syncClaimLocked(Entry& e) {
  reservations_.Sync(e.claim, e.rec.Status, e.rec.Dir, e.rec.Filename);
}

// Only records with a downloader change without the manager knowing; bringing their claims up to
// date makes the reserved set exact.
void Manager::syncRunningClaimsLocked() {
  for (auto& [id, rt] : runtime_) {
    if (Entry* e = findLocked(id)) syncClaimLocked(*e);
  }
}

PathKeys Manager::reservedLocked(const std::string& leaveOut) {
  syncRunningClaimsLocked();
  // A record's own claim is left out so that it does not collide with itself. An unknown id gives
  // the full set, just like an empty one.
  Entry* e = leaveOut.empty() ? nullptr : findLocked(leaveOut);
  return e ? reservations_.CopyWithout(e->claim) : reservations_.Keys();
}

PathKeys Manager::ReservedPaths(const std::string& leaveOut) {
  std::lock_guard lock(mu_);
  return reservedLocked(leaveOut);
}

// Hands the state to the caller instead of releasing it here, so that the caller can let go of it
// after unlocking mu_.
Manager::RuntimePtr Manager::dropRuntimeLocked(const std::string& id) {
  auto it = runtime_.find(id);
  if (it == runtime_.end()) return nullptr;
  RuntimePtr rt = std::move(it->second);
  runtime_.erase(it);
  return rt;
}

void Manager::accountTimeLocked(const std::string& id, Clock::time_point now) {
  runtimeState* rt = runtimeLocked(id);
  Entry* e = findLocked(id);
  if (!rt || !e || !rt->startedAt) return;
  // Example: Elapsed 4000 and a run started 2500 ms ago give 6500. Clearing startedAt afterwards
  // makes a second call add nothing, so onStatus and onCompleted can both account for the same
  // run.
  e->rec.Elapsed += std::chrono::duration_cast<milliseconds>(now - *rt->startedAt).count();
  rt->startedAt.reset();
}

// The order matters: queue_ holds a raw pointer to the entry and byID_ an iterator to it, so both
// must let go before the list erases it. The id used as key also lives inside the entry.
void Manager::removeLocked(EntryList::iterator it) {
  Entry& e = **it;
  unqueueLocked(e);
  reservations_.Release(e.claim);
  byID_.erase(e.rec.ID);
  records_.erase(it);
}

// ---- starting --------------------------------------------------------------------------------

Manager::RuntimePtr Manager::runtimeFor(const std::string& id, bool* unsupported) {
  std::lock_guard lock(mu_);
  auto found = byID_.find(id);
  if (found == byID_.end()) return nullptr;
  if (auto it = runtime_.find(id); it != runtime_.end()) return it->second;

  const EntryPtr& owner = *found->second;
  auto factory = hooks_.Downloaders->find(owner->rec.Type);
  if (factory == hooks_.Downloaders->end() || !factory->second) {
    *unsupported = true;
    return nullptr;
  }
  // A state is always ended on a task of its own: the last reference may be dropped on one of
  // its downloader's tasks (completion), and the downloader's destructor waits for those.
  RuntimePtr rt(new runtimeState, [this](runtimeState* s) {
    spawn([s] { delete s; });
  });
  rt->owner = owner;
  rt->meter = std::make_shared<SpeedMeter>();
  rt->limiter = std::make_shared<SpeedLimiter>(limiter_);
  rt->limiter->SetRate(static_cast<double>(owner->rec.SpeedLimit));
  rt->dl = factory->second(&owner->rec, envFor(id, rt->meter, rt->limiter));
  if (!rt->dl) {
    *unsupported = true;
    return nullptr;
  }
  runtime_.emplace(id, rt);
  return rt;
}

bool Manager::startNow(const std::string& id) {
  {
    // closed_ is tested and starting_ raised under one lock. Shutdown sets closed_ before it takes
    // this lock, so a start is either counted and waited for or refused.
    std::lock_guard lock(startMu_);
    if (closed_) return false;
    ++starting_;
  }
  const Manager* outerManager = startingManager;
  const int outerDepth = startingDepth;
  // A start nested in another one of the same manager raises the depth from 1 to 2. The outer
  // values are put back at the end.
  startingDepth = startingManager == this ? startingDepth + 1 : 1;
  startingManager = this;

  bool started = false;
  bool unsupported = false;
  if (RuntimePtr rt = runtimeFor(id, &unsupported); rt && !rt->dl->Running()) {
    bool current = false;
    {
      std::lock_guard lock(mu_);
      Entry* e = findLocked(id);
      // mu_ was free since runtimeFor returned, so the record may be gone or its state replaced.
      // Comparing pointers keeps a dropped state from being started.
      current = e && runtimeLocked(id) == rt.get();
      if (current) {
        // Set before Start, because the downloader may report back, and have its time accounted,
        // before Start returns.
        rt->startedAt = steadyNow();
        rt->bytesAtStart = e->rec.Downloaded;
        ++rt->starting;
      }
    }
    if (current) {
      rt->meter->Reset();
      rt->dl->Start();
      started = true;
      std::lock_guard lock(mu_);
      --rt->starting;
    }
  }

  startingManager = outerManager;
  startingDepth = outerDepth;
  {
    std::lock_guard lock(startMu_);
    --starting_;
  }
  startCv_.notify_all();
  // Done only after the count is lowered, so a Shutdown called from an event handler in here does
  // not wait for this very start.
  if (unsupported) markUnstartable(id);
  return started;
}

// A record of a type without a downloader fails at once instead of waiting in the queue forever.
void Manager::markUnstartable(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    Entry* e = findLocked(id);
    if (!e) return;
    e->rec.Status = StatusError;
    e->rec.Error = "unsupported download type";
  }
  // The normal status path then raises Changed and Failed and pumps, so the next queued record
  // gets its turn.
  onStatus(id);
}

// ---- downloader callbacks --------------------------------------------------------------------

Env Manager::envFor(const std::string& id, const std::shared_ptr<SpeedMeter>& meter,
                    const std::shared_ptr<SpeedLimiter>& limiter) {
  Env env;
  env.Limiter = limiter;
  env.Settings = settings_;
  env.RecMu = &mu_;
  env.OnBytes = [meter, global = global_](int64_t n) {
    meter->Add(n);
    global->Add(n);
  };
  env.OnStatus = [this, id] { onStatus(id); };
  env.OnInfo = [this, id] { onInfo(id); };
  env.OnDone = [this, id] { onCompleted(id); };
  env.OnRestart = [this, id] { onRestart(id); };
  env.NameFromSite = [this, id](const std::string& name, const std::string& mime) { nameFromSite(id, name, mime); };
  return env;
}

void Manager::onStatus(const std::string& id) {
  engine::View v;
  {
    std::lock_guard lock(mu_);
    Entry* e = findLocked(id);
    if (!e) return;
    const Clock::time_point now = steadyNow();
    // Time is added only once the download has left the active statuses; moving from one active
    // status to another keeps the run's clock going.
    if (!IsActive(e->rec.Status)) accountTimeLocked(id, now);
    if (e->rec.Status == StatusQueued) enqueueLocked(*e);
    syncClaimLocked(*e);
    v = viewLocked(*e, now);
  }
  save(saveOnStatus);
  Events::emit(ev_.Changed, v);
  if (IsActive(v.Status) || v.Status == StatusQueued) return;
  if (v.Status == StatusError) Events::emit(ev_.Failed, v);
  if (v.Status == StatusPaused || v.Status == StatusError || v.Status == StatusCompleted) {
    // Pump takes pumpMu_, which comes before a downloader's operation lock, so it runs on its own
    // task and not inside this downloader callback.
    spawn([this] { Pump(); });
  }
}

void Manager::onInfo(const std::string& id) {
  save(saveOnInfo);
  engine::View v;
  {
    std::lock_guard lock(mu_);
    Entry* e = findLocked(id);
    if (!e) return;
    syncClaimLocked(*e);
    v = viewLocked(*e, steadyNow());
  }
  Events::emit(ev_.Changed, v);
}

void Manager::onCompleted(const std::string& id) {
  engine::View v;
  RuntimePtr dropped;
  {
    std::lock_guard lock(mu_);
    Entry* e = findLocked(id);
    if (!e) return;
    const Clock::time_point now = steadyNow();
    // The run's time counts even when the completion arrives before the status change.
    accountTimeLocked(id, now);
    Record& r = e->rec;
    // An unknown size (below 1) falls back to the bytes received. Example: 10,000,000 bytes in
    // 4000 ms give 2,500,000 bytes per second; with Elapsed 0 the division is skipped and AvgSpeed
    // stays as it was.
    const int64_t total = r.Size < 1 ? r.Downloaded : r.Size;
    if (r.Elapsed > 0) r.AvgSpeed = std::llround(static_cast<double>(total) / (static_cast<double>(r.Elapsed) / 1000.0));
    dropped = dropRuntimeLocked(id);
    syncClaimLocked(*e);
    v = viewLocked(*e, now);
  }
  dropped.reset();
  save(saveOnCompleted);
  Events::emit(ev_.Changed, v);
  Events::emit(ev_.Completed, v);
}

void Manager::onRestart(const std::string& id) {
  engine::View v;
  {
    std::lock_guard lock(mu_);
    Entry* e = findLocked(id);
    if (!e) return;
    e->rec.Status = StatusQueued;
    enqueueLocked(*e);
    v = viewLocked(*e, steadyNow());
  }
  Events::emit(ev_.Changed, v);
  // Starts without looking at the concurrency limit. If the start is refused, the record is
  // already queued for a later Pump.
  startNow(id);
}

void Manager::nameFromSite(const std::string& id, const std::string& name, const std::string& mime) {
  const std::string clean = Sanitize(name);
  const std::string category = CategoryFor(clean, mime);
  // The folder and the settings come from application callbacks, so they are fetched before mu_ is
  // taken.
  const std::string folder = Events::emit(ev_.FolderFor, category);
  const Settings s = settings();

  std::lock_guard lock(mu_);
  Entry* e = findLocked(id);
  if (!e) return;
  Record& r = e->rec;
  // The folder must be settled before the name, since TargetName picks a name for that folder.
  if (r.AutoDir && !folder.empty()) r.Dir = folder;
  syncRunningClaimsLocked();
  r.Filename = reservations_.With(e->claim, [&](const PathKeys& reserved) {
    return TargetName(r.Dir, clean, reserved, s.DuplicateAction);
  });
  r.Category = category;
  r.GuessedName = false;
  // With the flag cleared, a later name report cannot move the download to another folder.
  r.AutoDir = false;
  // Claimed under the same hold of mu_ in which the name was chosen, so no other record can pick
  // it in between.
  syncClaimLocked(*e);
}

}  // namespace engine
