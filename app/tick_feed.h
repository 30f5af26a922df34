// The main page's progress feed: turns each engine tick into the text of the "dl:tick" event, in
// which the row of a running download carries only what changed since the previous tick. The page
// merges each row into the view it holds, so a thousand running downloads cost a few numbers each
// instead of their whole views twice a second.
//
// A row is whole when the previous tick did not carry the download (it has just started, or the
// feed was reset), or when another event has given the page a whole view of it since (`Touched`):
// events travel to the page on several threads, so that view may have overtaken the previous tick
// or been overtaken by it, and the next row sets every key again. A page that reads the whole list
// ("app:state") after a tick was sent holds views at least as new as that tick, so the rows that
// follow apply to it.
//
// Threads: any. `mu_` is a leaf lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/view.h"

namespace app {

class TickFeed {
 public:
  // The event text ({"ev": "dl:tick", "v": {"updates": rows, "speed": …}}) for a tick.
  std::string Next(const engine::TickEvent& tick);
  // A whole view of the download has just been sent to the page by another event.
  void Touched(const std::string& id);
  // Forgets the previous tick: every row of the next one is whole (the page is gone or new).
  void Reset();

 private:
  struct Sent {
    engine::View View;
    uint64_t Tick = 0;  // the tick that carried it
  };
  std::mutex mu_;
  std::unordered_map<std::string, Sent> sent_;  // the previous tick's views, by id
  std::unordered_set<std::string> touched_;
  uint64_t tick_ = 0;
};

}  // namespace app
