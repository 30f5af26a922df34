/*
 * Keeps each claimed key once in a set and counts only further claims in a side map, so three
 * claims on one key give the count 2, and pairs each add with one drop of the key stored in the
 * claim.
 */
#include "engine/reservations.h"

namespace engine {

void Reservations::Sync(Claim& c, DownloadStatus status, std::string_view dir, std::string_view name) {
  PathKeys one;
  const bool wants = Reserve(one, status, dir, name);
  if (wants == c.held && (!wants || (c.dir == dir && c.name == name))) return;
  // Must precede the assignments below, because Release also clears the claim.
  Release(c);
  if (!wants) return;
  c.held = true;
  c.dir = dir;
  c.name = name;
  c.key = *one.begin();
  add(c.key);
}

void Reservations::Release(Claim& c) {
  if (!c.held) return;
  drop(c.key);
  c = Claim{};
}

bool Reservations::ReservedByOthers(const std::string& key, const Claim& leaveOut) const {
  if (!keys_.contains(key)) return false;
  // Past this line the owner holds the key itself, so only a surplus claim proves another holder.
  if (!leaveOut.held || leaveOut.key != key) return true;
  return sharedBy(key) > 0;
}

PathKeys Reservations::CopyWithout(const Claim& leaveOut) const {
  PathKeys copy = keys_;
  if (leaveOut.held && sharedBy(leaveOut.key) == 0) copy.erase(leaveOut.key);
  return copy;
}

int Reservations::sharedBy(const std::string& key) const {
  auto it = extra_.find(key);
  return it == extra_.end() ? 0 : it->second;
}

void Reservations::add(const std::string& key) {
  if (!keys_.insert(key).second) ++extra_[key];
}

void Reservations::drop(const std::string& key) {
  auto it = extra_.find(key);
  if (it == extra_.end()) {
    keys_.erase(key);
  } else if (--it->second == 0) {
    extra_.erase(it);
  }
}

}  // namespace engine
