// Refreshing an expired link by catching it again in the browser.
//
// Download links often stop working: a signed link expires and the server refuses it (403),
// forgets it (404, 410) or answers with a web page instead of the file (NOTFILE), or the server
// says the file changed although its size is the same (CHANGED). The site, opened again, gives a
// fresh link to the same file. A failed download of that kind may wait for it: the next download
// the browser extension hands over whose file name and size are the download's is taken as its
// new link (with the cookies and referrer that came with it), and the download resumes from its
// saved ranges. The wait ends when it is matched, when the user cancels it, when the download
// leaves its failed state or is removed, and after an hour.
//
// `BrowserRefresh` keeps the waits, and the CHANGED failures whose link was found to serve the
// same size still (only those are offered the refresh; a CHANGED file of another size is another
// file). It holds no timers and calls nothing: the application asks it and acts.
//
// Threads: every member takes the object's lock, a leaf.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/view.h"

namespace app {

inline constexpr int64_t BrowserRefreshWaitMs = 60 * 60 * 1000;

// Whether the failure of `v` is one a fresh link from the browser can mend: an HTTP download
// that failed with "HTTP 403", "HTTP 404", "HTTP 410" or "NOTFILE", or with "CHANGED" when
// `sameSize` (its link still serves a file of its size).
bool linkExpired(const engine::View& v, bool sameSize);

// Whether a download the browser hands over is named as ours is: the same name once cleaned as
// the program cleans names, neither side's " (n)" counter counted.
bool sameFileName(const std::string& ours, const std::string& captured);

struct RefreshWait {
  std::string ID;
  std::string Filename;
  int64_t Size = 0;
  int64_t Until = 0;  // Unix ms
};

class BrowserRefresh {
 public:
  // Starts (or restarts) waiting for `v`, until `now` + an hour; false, and no wait, when its
  // failure is not one a new link mends.
  bool Wait(const engine::View& v, int64_t now);
  // Ends the wait for `id`; false when there was none.
  bool Cancel(const std::string& id);
  // Whether a wait could take a capture named `name` (its size still to be compared).
  bool WantsName(const std::string& name, int64_t now) const;
  // The wait a capture of `name` and `size` bytes answers, now ended; none when no wait takes it
  // (a size that is not known matches nothing).
  std::optional<RefreshWait> Match(const std::string& name, int64_t size, int64_t now);
  // Ends the waits whose hour is over; their ids.
  std::vector<std::string> Expire(int64_t now);
  // The waits still running, by id.
  std::vector<RefreshWait> Waits(int64_t now) const;
  bool Waiting(int64_t now) const;

  // A CHANGED failure of `id` whose link serves its size still; `SameSize` reads it.
  void NoteSameSize(const std::string& id);
  bool SameSize(const std::string& id) const;
  std::vector<std::string> SameSizeIDs() const;
  // `id` failed no more, or is gone: its wait and its note go. True when either was there.
  bool Forget(const std::string& id);

 private:
  mutable std::mutex mu_;  // a leaf; guards the fields below
  std::map<std::string, RefreshWait> waits_;
  std::set<std::string> sameSize_;
};

}  // namespace app
