// What the browser extension's pop-up shows of the program's downloads ("/status" of the
// extension server): the downloads running now with their progress and speed, and the last few
// finished. Only that: names and numbers, never a link, a folder or a cookie.
//
// Threads: a plain function over a snapshot of the list.
#pragma once

#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/view.h"

namespace app {

inline constexpr size_t StatusRunning = 10;  // running downloads listed, in the list's order
inline constexpr size_t StatusFinished = 5;  // finished ones, the most recent first

// {"running": [{"id", "name", "status", "received", "size", "speed"}],
//  "finished": [{"id", "name", "size", "completedAt"}]}; a running download's status is
// "connecting", "downloading" or "finishing", its size -1 when unknown. `views` may be the whole
// list or Manager::RecentViews: the running ones are taken in their order, the finished ones by
// time (of two finished at once, the one added later first).
nlohmann::ordered_json extensionStatus(const std::vector<engine::View>& views);

}  // namespace app
