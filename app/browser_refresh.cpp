#include "app/browser_refresh.h"

#include <re2/re2.h>

#include "engine/names.h"

namespace app {

namespace {

// `name` without a " (n)" counter before its extension, as the program and browsers add to a
// name that is taken.
std::string uncounted(const std::string& name) {
  static const RE2 counter(R"( \(\d+\)$)");
  const std::string ext = engine::ExtName(name);
  std::string stem = name.substr(0, name.size() - ext.size());
  RE2::Replace(&stem, counter, "");
  return stem + ext;
}

bool open(const RefreshWait& w, int64_t now) { return w.Until > now; }

}  // namespace

bool linkExpired(const engine::View& v, bool sameSize) {
  if (v.Type != engine::TypeHTTP || v.Status != engine::StatusError) return false;
  if (v.Error == "HTTP 403" || v.Error == "HTTP 404" || v.Error == "HTTP 410" || v.Error == "NOTFILE") return true;
  return v.Error == "CHANGED" && sameSize && v.Size > 0;
}

bool sameFileName(const std::string& ours, const std::string& captured) {
  if (ours.empty() || captured.empty()) return false;
  return uncounted(engine::Sanitize(captured)) == uncounted(ours);
}

bool BrowserRefresh::Wait(const engine::View& v, int64_t now) {
  std::lock_guard lock(mu_);
  if (!linkExpired(v, sameSize_.contains(v.ID))) return false;
  waits_[v.ID] = RefreshWait{v.ID, v.Filename, v.Size, now + BrowserRefreshWaitMs};
  return true;
}

bool BrowserRefresh::Cancel(const std::string& id) {
  std::lock_guard lock(mu_);
  return waits_.erase(id) > 0;
}

bool BrowserRefresh::WantsName(const std::string& name, int64_t now) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, w] : waits_) {
    if (open(w, now) && sameFileName(w.Filename, name)) return true;
  }
  return false;
}

std::optional<RefreshWait> BrowserRefresh::Match(const std::string& name, int64_t size, int64_t now) {
  if (size <= 0) return std::nullopt;
  std::lock_guard lock(mu_);
  for (auto it = waits_.begin(); it != waits_.end(); ++it) {
    const RefreshWait& w = it->second;
    if (!open(w, now) || w.Size != size || !sameFileName(w.Filename, name)) continue;
    RefreshWait matched = w;
    waits_.erase(it);
    sameSize_.erase(matched.ID);
    return matched;
  }
  return std::nullopt;
}

std::vector<std::string> BrowserRefresh::Expire(int64_t now) {
  std::lock_guard lock(mu_);
  std::vector<std::string> ended;
  for (auto it = waits_.begin(); it != waits_.end();) {
    if (open(it->second, now)) {
      ++it;
      continue;
    }
    ended.push_back(it->first);
    it = waits_.erase(it);
  }
  return ended;
}

std::vector<RefreshWait> BrowserRefresh::Waits(int64_t now) const {
  std::lock_guard lock(mu_);
  std::vector<RefreshWait> out;
  for (const auto& [id, w] : waits_) {
    if (open(w, now)) out.push_back(w);
  }
  return out;
}

bool BrowserRefresh::Waiting(int64_t now) const { return !Waits(now).empty(); }

void BrowserRefresh::NoteSameSize(const std::string& id) {
  std::lock_guard lock(mu_);
  sameSize_.insert(id);
}

bool BrowserRefresh::SameSize(const std::string& id) const {
  std::lock_guard lock(mu_);
  return sameSize_.contains(id);
}

std::vector<std::string> BrowserRefresh::SameSizeIDs() const {
  std::lock_guard lock(mu_);
  return {sameSize_.begin(), sameSize_.end()};
}

bool BrowserRefresh::Forget(const std::string& id) {
  std::lock_guard lock(mu_);
  const bool waited = waits_.erase(id) > 0;
  const bool noted = sameSize_.erase(id) > 0;
  return waited || noted;
}

}  // namespace app
