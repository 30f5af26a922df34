/*
 * Stores each browser's last contact time and works out the connected list from it on every call.
 */
#include "app/server/extension_seen.h"

namespace app {

bool BrowsersSeen::Seen(const std::string& browser, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // Both lists use the same `now`: a browser returning after 4 minutes changes nothing, after 6 it
  // does.
  const std::vector<std::string> before = listLocked(now);
  seen_[browser] = now;
  return listLocked(now) != before;
}

std::vector<std::string> BrowsersSeen::List(Clock::time_point now) const {
  std::lock_guard lock(mu_);
  return listLocked(now);
}

std::vector<std::string> BrowsersSeen::listLocked(Clock::time_point now) const {
  std::vector<std::string> list;  // the map keeps its names in ascending byte order
  for (const auto& [name, when] : seen_) {
    if (now - when < Connected) list.push_back(name);
  }
  return list;
}

}  // namespace app
