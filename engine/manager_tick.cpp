// The manager's 500 ms tick: meters, speed histories, the downloaders' own Tick and the progress
// event, plus the clean-up of runtime states that are no longer needed.
#include <cmath>

#include "engine/manager.h"
#include "engine/manager_state.h"

namespace engine {

namespace {

constexpr Duration saveWhileRunning = seconds(1);
constexpr uint64_t saveEveryTicks = 6;  // 3 s

void appendSample(std::vector<int64_t>& history, int64_t sample) {
  history.push_back(sample);
  if (history.size() > historyLimit) history.erase(history.begin(), history.end() - historyLimit);
}

// A state is kept while its downloader may still act on its own: running, or in a status that
// a downloader is about to leave by itself.
bool keepState(const Record& r) { return r.Status == StatusCompleted || IsActive(r.Status); }

}  // namespace

void Manager::tick() {
  const Clock::time_point now = steadyNow();
  std::vector<RuntimePtr> running;
  std::vector<RuntimePtr> dropped;  // ended outside the lock
  {
    std::lock_guard lock(mu_);
    ++tickCount_;
    global_->Tick(now);
    for (auto it = runtime_.begin(); it != runtime_.end();) {
      RuntimePtr& rt = it->second;
      const Entry* e = findLocked(it->first);
      bool drop = !e;
      if (e) {
        rt->meter->Tick(now);
        if (rt->dl->Running()) {
          running.push_back(rt);
        } else {
          drop = rt->starting == 0 && !keepState(e->rec);
        }
      }
      if (drop) {
        dropped.push_back(std::move(rt));
        it = runtime_.erase(it);
      } else {
        ++it;
      }
    }
  }
  dropped.clear();
  for (const RuntimePtr& rt : running) rt->dl->Tick();
  running.clear();

  TickEvent ev;
  bool send = false;
  bool saveNow = false;
  {
    std::lock_guard lock(mu_);
    const bool sample = tickCount_ % 2 == 0;  // one sample per second
    for (auto& [id, rt] : runtime_) {
      const Entry* e = findLocked(id);
      if (!e || !rt->dl->Running()) continue;
      if (sample) appendSample(rt->history, std::llround(rt->meter->Speed()));
      ev.Updates.push_back(viewLocked(*e, now));
    }
    // The total is the sum of the speeds the rows show, from the same meters in the same tick;
    // the global meter's own window would make it disagree with them.
    ev.Speed = 0;
    for (const engine::View& v : ev.Updates) ev.Speed += v.Speed;
    ev.Active = static_cast<int>(ev.Updates.size());
    if (sample) appendSample(globalHis_, ev.Speed);
    send = !ev.Updates.empty() || lastSpeed_ != 0;
    lastSpeed_ = ev.Speed;
    saveNow = !ev.Updates.empty() && tickCount_ % saveEveryTicks == 0;
  }
  if (send) Events::emit(ev_.Tick, ev);
  if (saveNow) save(saveWhileRunning);
}

}  // namespace engine
