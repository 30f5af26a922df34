// The browsers whose extension has been heard from: each fetch of "/config" notes its browser's
// name and the time. A browser counts as connected for 5 minutes after it was last heard from;
// the extension asks at least once a minute, so one that stopped drops out about 5 minutes later.
//
// Threads: any; a leaf lock (part of the application lock) guards the map.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace app {

class BrowsersSeen {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes Connected{5};

  // Notes `browser` as heard from at `now`; true when that changed the list of connected browsers.
  bool Seen(const std::string& browser, Clock::time_point now);
  // The connected browsers at `now`, in ascending byte order.
  std::vector<std::string> List(Clock::time_point now) const;

 private:
  std::vector<std::string> listLocked(Clock::time_point now) const;

  mutable std::mutex mu_;  // a leaf: guards seen_
  std::map<std::string, Clock::time_point> seen_;
};

}  // namespace app
