/*
 * Serves aria2's RPC methods from the download manager and tells clients about its events.
 * Register ties method names to handlers; a handler turns a GID into a download through find, and
 * factsOf gathers what its status is made of. The callbacks from Observe keep index_, lastStatus_
 * and stoppedAt_ in step with the manager under mu_, and send notifications after releasing it. A
 * worker thread runs queued commands one by one under a separate lock, workMu_. SetManager has to
 * come before any call that reads manager_.
 */
#include "app/rpc/aria2_service.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>

#include "engine/protocols.h"

namespace app::rpc {

using nlohmann::json;

namespace {

// Each byte gives two digits, high half first, so the 20 bytes of the session ID make 40
// characters.
std::string randomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  RAND_bytes(raw.data(), static_cast<int>(raw.size()));
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

// Wall-clock time, not a steady clock, because stoppedViews sorts these values together with the
// CompletedAt and AddedAt of views. All of them must stay in one unit.
int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Picks the places of a list that an offset and a count ask for. A negative offset counts from the
// end and walks backwards: with 5 entries, offset -2 and num 2 give 3, then 2, while offset 1 and
// num 2 give 1, then 2. An offset outside the list, or a num of zero or less, gives nothing.
std::vector<size_t> ListSlice(size_t size, int64_t offset, int64_t num) {
  std::vector<size_t> out;
  const int64_t n = static_cast<int64_t>(size);
  if (num <= 0) return out;
  if (offset >= 0) {
    for (int64_t i = offset; i < n && i < offset + num; ++i) out.push_back(static_cast<size_t>(i));
  } else {
    for (int64_t i = n + offset, taken = 0; i >= 0 && i < n && taken < num; --i, ++taken) out.push_back(static_cast<size_t>(i));
  }
  return out;
}

// The thread starts in the body, once all members exist, because work() uses the lock and the
// queue at once.
Aria2Service::Aria2Service(SettingsStore& settings, ServiceHooks hooks)
    : settings_(settings), hooks_(std::move(hooks)), sessionID_(randomHex(20)) {
  worker_ = std::thread([this] { work(); });
}

Aria2Service::~Aria2Service() {
  {
    std::lock_guard lock(workMu_);
    // Set under the lock, so the worker cannot miss it between testing its condition and going to
    // sleep.
    stopping_ = true;
  }
  workCv_.notify_all();
  // Waits for the commands still queued, since work() returns only when its queue is empty. A
  // thread that is still joinable when destroyed would end the program.
  worker_.join();
}

// Takes in the downloads that exist already, without notifications. They get no entry in
// stoppedAt_, so stoppedViews falls back on the times in their views. The views are fetched before
// mu_ is taken, to keep the call into the manager outside the lock.
void Aria2Service::SetManager(engine::Manager* manager) {
  manager_ = manager;
  std::vector<engine::View> views = manager->Views();
  std::lock_guard lock(mu_);
  for (const engine::View& v : views) {
    index_.Add(v.ID);
    lastStatus_[v.ID] = v.Status;
  }
}

// Wraps five callbacks and passes any others through as copied. The inner callback runs first,
// then the service's own. The wrappers hold this, so the service must outlive the events returned.
engine::Events Aria2Service::Observe(engine::Events inner) {
  engine::Events ev = inner;
  ev.Added = [this, next = inner.Added](const engine::View& v) {
    engine::Events::emit(next, v);
    added(v);
  };
  ev.Changed = [this, next = inner.Changed](const engine::View& v) {
    engine::Events::emit(next, v);
    changed(v);
  };
  ev.Completed = [this, next = inner.Completed](const engine::View& v) {
    engine::Events::emit(next, v);
    completed(v);
  };
  ev.Failed = [this, next = inner.Failed](const engine::View& v) {
    engine::Events::emit(next, v);
    failed(v);
  };
  ev.Removed = [this, next = inner.Removed](const std::vector<std::string>& ids) {
    engine::Events::emit(next, ids);
    removed(ids);
  };
  return ev;
}

std::string Aria2Service::GIDOf(const std::string& id) {
  std::lock_guard lock(mu_);
  return GIDFor(id);
}

// Looks in index_ alone; the results of removed downloads are found by find, not here.
std::optional<std::string> Aria2Service::IDOf(const std::string& gid) {
  std::lock_guard lock(mu_);
  return index_.Find(gid);
}

// ---- events ----------------------------------------------------------------------------------

void Aria2Service::notify(const char* method, const std::string& id) {
  // With no hook set, the message is not even built.
  if (!hooks_.Notify) return;
  // The message has no "id" member, which is what marks a notification in JSON-RPC 2.0.
  json message{{"jsonrpc", "2.0"}, {"method", method}, {"params", json::array({json{{"gid", GIDFor(id)}}})}};
  hooks_.Notify(message.dump());
}

void Aria2Service::added(const engine::View& v) {
  std::lock_guard lock(mu_);
  index_.Add(v.ID);
  // The status a later changed() compares with. Without this entry changed() would take the
  // download for a removed one and ignore it.
  lastStatus_[v.ID] = v.Status;
}

void Aria2Service::changed(const engine::View& v) {
  const char* event = nullptr;
  {
    std::lock_guard lock(mu_);
    auto it = lastStatus_.find(v.ID);
    if (it == lastStatus_.end()) return;  // removed already: a late event
    const engine::DownloadStatus before = it->second;
    it->second = v.Status;
    // Only the step from not active to active counts, so further changes of a running download
    // send nothing.
    if (engine::IsActive(v.Status) && !engine::IsActive(before)) event = "aria2.onDownloadStart";
    if (v.Status == engine::StatusPaused && before != engine::StatusPaused) event = "aria2.onDownloadPause";
    // A download that runs or waits again loses its old stop time, so that the stopped list does
    // not sort it by an earlier stop.
    if (v.Status != engine::StatusCompleted && v.Status != engine::StatusError) stoppedAt_.erase(v.ID);
  }
  // Sent once mu_ is released, so the hook does not run under the lock.
  if (event) notify(event, v.ID);
}

void Aria2Service::completed(const engine::View& v) {
  {
    std::lock_guard lock(mu_);
    // Noted before the notification, so a client that asks for the stopped list on receiving it
    // finds the time in place.
    stoppedAt_[v.ID] = nowMillis();
  }
  notify("aria2.onDownloadComplete", v.ID);
}

void Aria2Service::failed(const engine::View& v) {
  {
    std::lock_guard lock(mu_);
    stoppedAt_[v.ID] = nowMillis();
  }
  notify("aria2.onDownloadError", v.ID);
}

void Aria2Service::removed(const std::vector<std::string>& ids) {
  std::vector<std::string> stopped;
  {
    std::lock_guard lock(mu_);
    for (const std::string& id : ids) {
      auto it = lastStatus_.find(id);
      if (it == lastStatus_.end()) continue;
      // A download that had not stopped was stopped by its removal.
      if (it->second != engine::StatusCompleted && it->second != engine::StatusError) stopped.push_back(id);
      // The status was read above, before the entry goes. All of the download's records leave
      // under one lock, so no reader sees half of them.
      lastStatus_.erase(it);
      stoppedAt_.erase(id);
      kept_.erase(id);
      index_.Erase(id);
    }
  }
  for (const std::string& id : stopped) notify("aria2.onDownloadStop", id);
}

// Stores a finished status for a download that is being removed, so it can still be reported when
// the manager no longer has it. Only the View part is filled in; the other details keep their
// initial values.
void Aria2Service::keepRemoved(const engine::View& v) {
  json status = StatusStruct(DownloadFacts{GIDFor(v.ID), "removed", [&] {
                                             engine::Details d;
                                             static_cast<engine::View&>(d) = v;
                                             return d;
                                           }()},
                             {});
  std::lock_guard lock(mu_);
  removed_[GIDFor(v.ID)] = Removed{std::move(status), nowMillis()};
  // Keeps the number of results bounded by dropping the one with the earliest time.
  while (removed_.size() > MaxRemovedResults) {
    auto oldest = std::min_element(removed_.begin(), removed_.end(),
                                   [](const auto& a, const auto& b) { return a.second.At < b.second.At; });
    removed_.erase(oldest);
  }
}

// ---- the worker ------------------------------------------------------------------------------

void Aria2Service::run(std::function<void()> command) {
  {
    std::lock_guard lock(workMu_);
    work_.push_back(std::move(command));
  }
  // Wakes all waiters because the worker and Drain share this condition; a single wake-up could go
  // to Drain and leave the command lying.
  workCv_.notify_all();
}

void Aria2Service::work() {
  for (;;) {
    std::function<void()> command;
    {
      std::unique_lock lock(workMu_);
      workCv_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      // An empty queue after the wait means stopping_ is set. Commands queued before the stop are
      // therefore still run.
      if (work_.empty()) return;
      command = std::move(work_.front());
      work_.pop_front();
      // Set under the same lock as the pop, or Drain could see an empty queue while the command
      // had yet to run.
      busy_ = true;
    }
    // Runs without the lock, so a command may itself queue another through run().
    command();
    {
      std::lock_guard lock(workMu_);
      busy_ = false;
    }
    workCv_.notify_all();
  }
}

void Aria2Service::Drain() {
  std::unique_lock lock(workMu_);
  // Waits for the queue and for the command in progress. It must not be called from a command, as
  // busy_ stays true until that command returns.
  workCv_.wait(lock, [this] { return work_.empty() && !busy_; });
}

// ---- lookups ---------------------------------------------------------------------------------

std::variant<std::pair<std::string, engine::View>, json, RpcError> Aria2Service::find(const Params& p, size_t at) {
  // Three outcomes: the ID and view of a download the manager has, the stored status of a removed
  // one, or an error.
  if (auto e = p.need(at, json::value_t::string)) return *e;
  const std::string gid = p.at(at).get<std::string>();
  std::optional<std::string> id;
  {
    std::lock_guard lock(mu_);
    id = index_.Find(gid);
    if (!id && IsGIDText(gid)) {
      // The map is sorted, so if a key begins with this text, lower_bound lands on such a key, and
      // starts_with confirms it. With keys "1f00" and "2b7c", "2b" lands on "2b7c" and "2c" on the
      // end.
      auto it = removed_.lower_bound(gid);
      if (it != removed_.end() && it->first.starts_with(gid)) return it->second.Status;
    }
  }
  if (id) {
    // The lock is released by now, so the download may have gone in between; that case falls
    // through to the error.
    if (std::optional<engine::View> v = manager_->View(*id)) return std::pair(*id, std::move(*v));
  }
  return RpcError{ErrMethod, "GID " + gid + " is not found"};
}

DownloadFacts Aria2Service::factsOf(const engine::View& v, bool withSegments) {
  DownloadFacts f{GIDFor(v.ID), std::string(StatusWord(v.Status)), {}};
  // Details are fetched only when asked for. If the manager has none, the view passed in is used
  // instead.
  std::optional<engine::Details> d = withSegments ? manager_->Details(v.ID) : std::nullopt;
  if (d) {
    f.Details = std::move(*d);
  } else {
    static_cast<engine::View&>(f.Details) = v;
    // The empty progress of the download's type: no ranges, or a stream view of nothing yet.
    f.Details.Segments = engine::ProtocolFor(v.Type).IdleSegments(engine::Record{});
  }
  return f;
}

namespace {

// An empty filter means every key, so it asks for the segments too. The three keys named here are
// the ones that make factsOf fetch them.
bool needsSegments(const KeyFilter& keys) {
  auto asks = [&](std::string_view key) { return keys.empty() || std::find(keys.begin(), keys.end(), key) != keys.end(); };
  return asks("bitfield") || asks("numPieces") || asks("pieceLength");
}

}  // namespace

json Aria2Service::statusOf(const engine::View& v, const KeyFilter& keys) {
  return StatusStruct(factsOf(v, needsSegments(keys)), keys);
}

void Aria2Service::appendStatus(std::string& out, const engine::View& v, const KeyFilter& keys) {
  AppendStatus(out, factsOf(v, needsSegments(keys)), keys);
}

OptionContext Aria2Service::optionContext() const {
  // One copy of the settings, so the three values belong together.
  const Settings s = settings_.S();
  return OptionContext{s.DuplicateAction == engine::OnDuplicate::Overwrite, s.TimeoutSec, s.Retries};
}

// Completed and failed downloads, and the removed results, least recently stopped first:
// `order` holds, for each place, an index into the views (≥ 0) or into `removed` (−1 − i).
std::vector<engine::View> Aria2Service::stoppedViews(std::vector<json>* removedOut, std::vector<int>* order) {
  std::vector<engine::View> views;
  for (engine::View& v : manager_->Views()) {
    if (v.Status == engine::StatusCompleted || v.Status == engine::StatusError) views.push_back(std::move(v));
  }
  std::vector<std::pair<int64_t, int>> when;
  {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < views.size(); ++i) {
      auto it = stoppedAt_.find(views[i].ID);
      // Prefers the noted stop time, then CompletedAt if it is set, then AddedAt, so every entry
      // has a time to sort by.
      const int64_t t = it != stoppedAt_.end() ? it->second : views[i].CompletedAt > 0 ? views[i].CompletedAt : views[i].AddedAt;
      when.emplace_back(t, static_cast<int>(i));
    }
    for (const auto& [gid, r] : removed_) {
      removedOut->push_back(r.Status);
      // The size after the push gives the code directly: the first removed result is -1 and the
      // second -2, which -1 - i turns back into 0 and 1.
      when.emplace_back(r.At, -static_cast<int>(removedOut->size()));
    }
  }
  // Compares times only; being stable, it leaves downloads ahead of removed results with the same
  // time.
  std::stable_sort(when.begin(), when.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [t, i] : when) order->push_back(i);
  return views;
}

// ---- the table -------------------------------------------------------------------------------

void Aria2Service::Register(JsonRpc& rpc) {
  // These adapters turn member functions, with or without parameters, into handlers. They hold
  // this, so the service must outlive the handlers' use.
  auto m = [this](Answer (Aria2Service::*fn)(const Params&)) { return [this, fn](const Params& p) { return (this->*fn)(p); }; };
  auto m0 = [this](Answer (Aria2Service::*fn)()) { return [this, fn](const Params&) { return (this->*fn)(); }; };
  rpc.Add("aria2.addUri", m(&Aria2Service::addUri));
  rpc.Add("aria2.remove", m(&Aria2Service::remove));
  rpc.Add("aria2.pause", m(&Aria2Service::pause));
  // The force names share the handler of the plain ones, here and for pauseAll, remove and
  // shutdown, so they behave alike.
  rpc.Add("aria2.forcePause", m(&Aria2Service::pause));
  rpc.Add("aria2.pauseAll", m0(&Aria2Service::pauseAll));
  rpc.Add("aria2.forcePauseAll", m0(&Aria2Service::pauseAll));
  rpc.Add("aria2.unpause", m(&Aria2Service::unpause));
  rpc.Add("aria2.unpauseAll", m0(&Aria2Service::unpauseAll));
  rpc.Add("aria2.forceRemove", m(&Aria2Service::remove));
  rpc.Add("aria2.changePosition", m(&Aria2Service::changePosition));
  rpc.Add("aria2.tellStatus", m(&Aria2Service::tellStatus));
  rpc.Add("aria2.getUris", [this](const Params& p) { return fileLists(p, "uris"); });
  rpc.Add("aria2.getFiles", [this](const Params& p) { return fileLists(p, "files"); });
  rpc.Add("aria2.getServers", [this](const Params& p) { return fileLists(p, "servers"); });
  rpc.Add("aria2.tellActive", m(&Aria2Service::tellActive));
  rpc.Add("aria2.tellWaiting", m(&Aria2Service::tellWaiting));
  rpc.Add("aria2.tellStopped", m(&Aria2Service::tellStopped));
  rpc.Add("aria2.getOption", m(&Aria2Service::getOption));
  rpc.Add("aria2.changeUri", m(&Aria2Service::changeUri));
  rpc.Add("aria2.changeOption", m(&Aria2Service::changeOption));
  rpc.Add("aria2.getGlobalOption", m0(&Aria2Service::getGlobalOption));
  rpc.Add("aria2.changeGlobalOption", m(&Aria2Service::changeGlobalOption));
  rpc.Add("aria2.purgeDownloadResult", m0(&Aria2Service::purgeDownloadResult));
  rpc.Add("aria2.removeDownloadResult", m(&Aria2Service::removeDownloadResult));
  rpc.Add("aria2.getVersion", m0(&Aria2Service::getVersion));
  rpc.Add("aria2.getSessionInfo", m0(&Aria2Service::getSessionInfo));
  rpc.Add("aria2.shutdown", m0(&Aria2Service::shutdown));
  rpc.Add("aria2.forceShutdown", m0(&Aria2Service::shutdown));
  rpc.Add("aria2.getGlobalStat", m0(&Aria2Service::getGlobalStat));
  rpc.Add("aria2.saveSession", m0(&Aria2Service::saveSession));
  rpc.Add("system.multicall", [](const Params&) { return Answer{}; });  // the envelope answers it
  // The names are read at the time of the call, so methods added after this line are listed too.
  rpc.Add("system.listMethods", [&rpc](const Params&) { return Answer{json(rpc.Names()), std::nullopt}; }, true);
  // The same five names that changed, completed, failed and removed send; a new notification has
  // to be added here as well.
  rpc.Add("system.listNotifications", [](const Params&) {
    return Answer{json::array({"aria2.onDownloadStart", "aria2.onDownloadPause", "aria2.onDownloadStop",
                               "aria2.onDownloadComplete", "aria2.onDownloadError"}),
                  std::nullopt};
  }, true);
}

}  // namespace app::rpc
