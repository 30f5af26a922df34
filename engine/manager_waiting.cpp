// The order of the waiting downloads (queued and paused) and moves within it.
//
// The order is the one Pump uses: queue time (the time a download was last queued, else the time it
// was added), then adding order. The manager hands out queue times from one clock that never gives
// the same time twice, so downloads added or queued together (a batch, an import, Start queue) keep
// their order among themselves.
//
// A move gives the downloads that move queue times between those of their new neighbours, spread
// over the gap so later moves find room too. Where a gap is too small for them (neighbours queued
// in the same millisecond by an older version), every waiting download gets a fresh time 1 ms
// after the one before it, in the new order.
#include <algorithm>

#include "engine/manager.h"
#include "engine/manager_state.h"

namespace engine {

namespace {

constexpr Duration saveOnMove = milliseconds(1500);

bool waiting(const Record& r) { return r.Status == StatusQueued || r.Status == StatusPaused; }

// The group's members in their current order, and the rest.
template <class Entry>
std::pair<std::vector<Entry*>, std::vector<Entry*>> splitGroup(const std::vector<Entry*>& order,
                                                             const std::unordered_set<std::string>& ids) {
  std::vector<Entry*> group, rest;
  for (Entry* e : order) (ids.contains(e->rec.ID) ? group : rest).push_back(e);
  return {group, rest};
}

// One place up (delta -1) or down (+1) for each member: a member moves past its neighbour unless
// that neighbour is a member that stayed, or the edge.
template <class Entry>
std::vector<Entry*> stepOnce(std::vector<Entry*> order, const std::unordered_set<std::string>& ids, int delta) {
  const auto member = [&](const Entry* e) { return ids.contains(e->rec.ID); };
  const int n = static_cast<int>(order.size());
  std::vector<bool> held(order.size(), false);
  const int first = delta < 0 ? 0 : n - 1;
  for (int i = first; i >= 0 && i < n; i -= delta) {
    if (!member(order[i])) continue;
    const int to = i + delta;
    if (to < 0 || to >= n || (member(order[to]) && held[to])) {
      held[i] = true;
      continue;
    }
    std::swap(order[i], order[to]);
    held[to] = false;
  }
  return order;
}

}  // namespace

int64_t Manager::nextQueueTimeLocked() {
  lastQueueTime_ = std::max(nowMillis(), lastQueueTime_ + 1);
  return lastQueueTime_;
}

std::vector<Manager::Entry*> Manager::waitingLocked() {
  std::vector<Entry*> out;
  for (const EntryPtr& e : records_) {
    if (waiting(e->rec) && !isRunningLocked(e->rec.ID)) out.push_back(e.get());
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry* a, const Entry* b) {
    return std::pair(QueueTime(a->rec), a->seq) < std::pair(QueueTime(b->rec), b->seq);
  });
  return out;
}

std::vector<std::string> Manager::WaitingOrder() {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  for (const Entry* e : waitingLocked()) ids.push_back(e->rec.ID);
  return ids;
}

std::vector<engine::View> Manager::applyOrderLocked(const std::vector<Entry*>& order,
                                                    const std::unordered_set<const Entry*>& moved) {
  std::vector<Entry*> changed;
  auto setTime = [&](Entry* e, int64_t t) {
    if (QueueTime(e->rec) == t && e->rec.QueuedAt != 0) return;
    e->rec.QueuedAt = t;
    lastQueueTime_ = std::max(lastQueueTime_, t);
    if (e->rec.Status == StatusQueued) enqueueLocked(*e);
    changed.push_back(e);
  };

  // Each run of moved records between two that stay: times spread over the gap between theirs.
  struct Run {
    size_t from, to;  // [from, to) in order
    int64_t low, high;  // exclusive bounds
  };
  std::vector<Run> runs;
  bool room = true;
  for (size_t i = 0; i < order.size() && room;) {
    if (!moved.contains(order[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < order.size() && moved.contains(order[j])) ++j;
    const int64_t k = static_cast<int64_t>(j - i);
    const bool atStart = i == 0, atEnd = j == order.size();
    int64_t low = atStart ? 0 : QueueTime(order[i - 1]->rec);
    int64_t high = atEnd ? 0 : QueueTime(order[j]->rec);
    if (atStart && atEnd) {
      low = 0, high = 0;  // nothing stays: the times they have are in order already
    } else if (atStart) {
      low = high - k - 1;  // just before the first that stays
    } else if (atEnd) {
      high = low + k + 1;  // just after the last that stays
    }
    if (!(atStart && atEnd)) {
      if (high - low - 1 < k || low + 1 < 1) room = false;
      runs.push_back({i, j, low, high});
    }
    i = j;
  }
  if (room) {
    for (const Run& r : runs) {
      const int64_t k = static_cast<int64_t>(r.to - r.from);
      const int64_t gap = r.high - r.low;
      for (int64_t n = 0; n < k; ++n) setTime(order[r.from + n], r.low + gap * (n + 1) / (k + 1));
    }
  } else if (!order.empty()) {
    int64_t t = std::max<int64_t>(QueueTime(order.front()->rec), 1);
    for (Entry* e : order) setTime(e, t++);
  }

  std::vector<engine::View> views;
  const Clock::time_point now = steadyNow();
  for (const Entry* e : changed) views.push_back(viewLocked(*e, now));
  return views;
}

bool Manager::reorder(const std::function<std::vector<Entry*>(const std::vector<Entry*>&)>& arrange,
                      const std::vector<std::string>& ids) {
  std::vector<engine::View> changed;
  {
    std::lock_guard lock(mu_);
    const std::vector<Entry*> before = waitingLocked();
    const std::vector<Entry*> after = arrange(before);
    if (after == before) return false;
    const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    std::unordered_set<const Entry*> moved;
    for (const Entry* e : after) {
      if (wanted.contains(e->rec.ID)) moved.insert(e);
    }
    changed = applyOrderLocked(after, moved);
  }
  for (const engine::View& v : changed) Events::emit(ev_.Changed, v);
  save(saveOnMove);
  return true;
}

std::optional<int> Manager::MoveInQueue(const std::string& id, int pos, QueueFrom from) {
  std::optional<int> placed;
  reorder(
      [&](const std::vector<Entry*>& waiting) {
        std::vector<Entry*> order = waiting;
        auto it = std::find_if(order.begin(), order.end(), [&](const Entry* e) { return e->rec.ID == id; });
        if (it == order.end()) return order;
        Entry* moving = *it;
        const int64_t current = it - order.begin();
        const int64_t last = static_cast<int64_t>(order.size()) - 1;
        const int64_t base = from == QueueFrom::Start ? 0 : from == QueueFrom::Current ? current : last;
        const int64_t target = std::clamp<int64_t>(base + pos, 0, last);
        placed = static_cast<int>(target);
        order.erase(it);
        order.insert(order.begin() + target, moving);
        return order;
      },
      {id});
  return placed;
}

bool Manager::MoveInQueue(const std::vector<std::string>& ids, QueueStep step) {
  const std::unordered_set<std::string> group(ids.begin(), ids.end());
  return reorder(
      [&](const std::vector<Entry*>& waiting) {
        if (step == QueueStep::Up || step == QueueStep::Down) return stepOnce(waiting, group, step == QueueStep::Up ? -1 : 1);
        auto [members, rest] = splitGroup(waiting, group);
        std::vector<Entry*> order;
        if (step == QueueStep::Top) {
          order = std::move(members);
          order.insert(order.end(), rest.begin(), rest.end());
        } else {
          order = std::move(rest);
          order.insert(order.end(), members.begin(), members.end());
        }
        return order;
      },
      ids);
}

bool Manager::MoveInQueueBefore(const std::vector<std::string>& ids, const std::string& before) {
  const std::unordered_set<std::string> group(ids.begin(), ids.end());
  return reorder(
      [&](const std::vector<Entry*>& waiting) {
        if (group.contains(before)) return waiting;  // dropped onto one of themselves
        auto [members, rest] = splitGroup(waiting, group);
        auto at = std::find_if(rest.begin(), rest.end(), [&](const Entry* e) { return e->rec.ID == before; });
        rest.insert(at, members.begin(), members.end());
        return rest;
      },
      ids);
}

}  // namespace engine
