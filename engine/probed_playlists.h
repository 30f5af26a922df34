// Playlists that a probe just read, kept for a short while so that the download that follows
// starts from them instead of asking the server again (one round trip each, before the first
// segment can be requested).
//
// Each playlist is kept by the link it was asked for, is handed out once (a later start of the
// same download reads the server's current one) and is forgotten after `ProbedPlaylistLife`. At
// most `MaxProbedPlaylists` are kept, the oldest going first.
//
// Threads: any. Lock: one leaf lock inside, held for a few steps.
#pragma once

#include <optional>

#include "engine/context.h"
#include "engine/httpc.h"
#include "engine/url.h"

namespace engine {

inline constexpr Duration ProbedPlaylistLife = seconds(60);
inline constexpr size_t MaxProbedPlaylists = 32;

// Keeps what a probe read from `asked`.
void KeepProbedPlaylist(const URL& asked, Fetched fetched);
// What a probe read from `asked` within the last ProbedPlaylistLife, once; none otherwise.
std::optional<Fetched> TakeProbedPlaylist(const URL& asked);

}  // namespace engine
