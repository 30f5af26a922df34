#include "engine/probed_playlists.h"

#include <deque>
#include <mutex>
#include <string>

namespace engine {

namespace {

struct Kept {
  std::string asked;
  Fetched fetched;
  Clock::time_point at;
};

std::mutex keptMu;  // leaf lock: guards `kept`
std::deque<Kept> kept;  // oldest first

void dropStale(Clock::time_point now) {
  while (!kept.empty() && (now - kept.front().at > ProbedPlaylistLife || kept.size() > MaxProbedPlaylists)) {
    kept.pop_front();
  }
}

}  // namespace

void KeepProbedPlaylist(const URL& asked, Fetched fetched) {
  const auto now = Clock::now();
  std::lock_guard lock(keptMu);
  std::erase_if(kept, [&](const Kept& k) { return k.asked == asked.String(); });
  kept.push_back(Kept{asked.String(), std::move(fetched), now});
  dropStale(now);
}

std::optional<Fetched> TakeProbedPlaylist(const URL& asked) {
  std::lock_guard lock(keptMu);
  dropStale(Clock::now());
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->asked != asked.String()) continue;
    Fetched f = std::move(it->fetched);
    kept.erase(it);
    return f;
  }
  return std::nullopt;
}

}  // namespace engine
