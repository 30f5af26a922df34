// Private to HTTPDownload: constants and helpers shared by its two source files
// (http_download.cpp: the run's life; http_connections.cpp: the connections).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>

#include "engine/context.h"
#include "engine/error.h"

namespace engine::httpdl {

inline constexpr int64_t kMinSplit = 2 * 1024 * 1024;
inline constexpr int64_t kRecoveryBytes = 256 * 1024;
// A range request starts this much before the bytes it needs, and the answer's first bytes are
// compared with what the file holds there: a server that sends another file, or the right file
// at the wrong place, is caught before anything is appended.
inline constexpr int64_t kOverlap = 16 * 1024;
inline constexpr int kMaxConnections = 32;
// Blocks waiting to be written, besides the one each connection fills.
inline constexpr int kSpareBlocks = 2;
inline constexpr Duration kCapRaiseEvery = seconds(20);
inline constexpr Duration kRefillAfterError = seconds(3);
// Written data is flushed to disk at most this often; only flushed ranges reach the record.
inline constexpr Duration kSyncEvery = seconds(3);

// True when `t` is more than one raise interval before `now`, or never happened (a default time).
inline bool longAgo(Clock::time_point now, Clock::time_point t) {
  return t == Clock::time_point{} || now - t > kCapRaiseEvery;
}

inline int clampConns(int n) { return std::clamp(n, 1, kMaxConnections); }

// 1, 2, 4, 8, 16, then 30 s.
inline Duration backoff(int attempt) {
  int exp = std::clamp(attempt - 1, 0, 5);
  return std::min<Duration>(seconds(1LL << exp), seconds(30));
}

}  // namespace engine::httpdl
