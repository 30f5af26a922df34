// The manager's per-record state, shared by its source files (not for other users). The manager
// (manager.h) knows these types by name only, as `Manager::Entry` and `Manager::runtimeState`.
//
// Both structures are guarded by the manager's lock `mu_`, except the meter (its own leaf lock)
// and the downloader (its own locks).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/downloader.h"
#include "engine/record.h"
#include "engine/reservations.h"
#include "engine/speed_limiter.h"
#include "engine/speed_meter.h"

namespace engine {

// One record of the list with what the manager keeps beside it.
struct ManagerEntry {
  Record rec;
  uint64_t seq = 0;  // position in the list; later records have larger numbers
  // Where the record is filed in the queue, when it is: queue time, list position
  // (Manager::QueueKey).
  std::optional<std::pair<int64_t, uint64_t>> queueKey;
  Reservations::Claim claim;          // the path key it reserves
  std::string hostOf;                 // the link `host` was taken from (Manager::hostLocked)
  std::string host;                   // the link's host, lower case
};

// What a record has while it has a downloader.
struct ManagerRuntime {
  // Keeps the record alive as long as the downloader, which holds a pointer to it: a removed
  // download that was finishing may still write its record. Declared first, destroyed last.
  std::shared_ptr<ManagerEntry> owner;
  std::shared_ptr<SpeedMeter> meter;
  std::shared_ptr<SpeedLimiter> limiter;     // the download's own, nested under the global one
  std::shared_ptr<Downloader> dl;
  std::vector<int64_t> history;               // speed samples, one per second, at most 90
  std::optional<Clock::time_point> startedAt;  // the latest start; none when not started
  int64_t bytesAtStart = 0;                    // the record's downloaded at that start
  int starting = 0;  // starts between the check and the downloader's Start; the tick keeps the state
};

// Samples kept in a speed history.
inline constexpr size_t historyLimit = 90;

}  // namespace engine
