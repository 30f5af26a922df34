// The order of the waiting downloads (queued and paused) and moves within it.
//
// The order is the one Pump uses: queue time (the time a download was last queued, else the time it
// was added), then adding order. A move gives the download a queue time between those of its new
// neighbours; when two neighbours are less than 2 ms apart there is no such time, and every
// waiting download gets a fresh time 1 ms after the one before it, in the new order.
#include <algorithm>

#include "engine/manager.h"
#include "engine/manager_state.h"

namespace engine {

namespace {

constexpr Duration saveOnMove = milliseconds(1500);

int64_t queueTime(const Record& r) { return r.QueuedAt != 0 ? r.QueuedAt : r.AddedAt; }

bool waiting(const Record& r) { return r.Status == StatusQueued || r.Status == StatusPaused; }

}  // namespace

std::vector<Manager::Entry*> Manager::waitingLocked() {
  std::vector<Entry*> out;
  for (const EntryPtr& e : records_) {
    if (waiting(e->rec) && !isRunningLocked(e->rec.ID)) out.push_back(e.get());
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) {
    return std::pair(queueTime(a->rec), a->seq) < std::pair(queueTime(b->rec), b->seq);
  });
  return out;
}

std::vector<std::string> Manager::WaitingOrder() {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  for (const Entry* e : waitingLocked()) ids.push_back(e->rec.ID);
  return ids;
}

std::optional<int> Manager::MoveInQueue(const std::string& id, int pos, QueueFrom from) {
  int placed = 0;
  {
    std::lock_guard lock(mu_);
    std::vector<Entry*> order = waitingLocked();
    auto it = std::find_if(order.begin(), order.end(), [&](const Entry* e) { return e->rec.ID == id; });
    if (it == order.end()) return std::nullopt;
    Entry* moving = *it;
    const int64_t current = it - order.begin();
    const int64_t last = static_cast<int64_t>(order.size()) - 1;
    const int64_t base = from == QueueFrom::Start ? 0 : from == QueueFrom::Current ? current : last;
    const int64_t target = std::clamp<int64_t>(base + pos, 0, last);
    placed = static_cast<int>(target);
    if (target == current) return placed;
    order.erase(it);
    order.insert(order.begin() + target, moving);

    const Entry* before = target > 0 ? order[target - 1] : nullptr;
    const Entry* after = target < last ? order[target + 1] : nullptr;
    const int64_t low = before ? queueTime(before->rec) : (after ? queueTime(after->rec) - 2 : 0);
    const int64_t high = after ? queueTime(after->rec) : low + 2;
    if (high - low >= 2 && low + (high - low) / 2 > 0) {
      moving->rec.QueuedAt = low + (high - low) / 2;
      if (moving->rec.Status == StatusQueued) enqueueLocked(*moving);
    } else {
      int64_t t = std::max<int64_t>(queueTime(order.front()->rec), 1);
      for (Entry* e : order) {
        e->rec.QueuedAt = t++;
        if (e->rec.Status == StatusQueued) enqueueLocked(*e);
      }
    }
  }
  save(saveOnMove);
  return placed;
}

}  // namespace engine
