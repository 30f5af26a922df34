// Private to HLSDownload: limits and helpers shared by its two source files
// (hls_download.cpp: the life of a run; hls_segments.cpp: fetching and writing segments).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "engine/context.h"

namespace engine::hlsdl {

inline constexpr size_t kChunk = 64 * 1024;
inline constexpr int64_t kPlaylistLimit = 16 * 1024 * 1024;
inline constexpr int64_t kKeyLimit = 1024;
inline constexpr int64_t kMapLimit = 32 * 1024 * 1024;
// A server's Content-Length only sizes the first buffer up to this; the body may still grow.
inline constexpr int64_t kMaxReserve = 32 * 1024 * 1024;
inline constexpr int kMaxParallel = 16;
// Fetching runs at most this many segments (times the parallelism) ahead of the write position.
inline constexpr int kWindowFactor = 4;

inline std::string joinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace engine::hlsdl
