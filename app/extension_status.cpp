/*
 * Sorts a snapshot of downloads into two short JSON lists in one pass. Running ones are written
 * out at once until their cap is reached, while completed ones are only pointed to, then ordered
 * and cut. The pointers lead into `views`, which must stay unchanged until the result is built.
 */
#include "app/extension_status.h"

#include <algorithm>

namespace app {

using nlohmann::ordered_json;

namespace {

bool running(engine::DownloadStatus s) {
  return s == engine::StatusConnecting || s == engine::StatusDownloading || s == engine::StatusFinishing;
}

int64_t knownSize(const engine::View& v) { return v.Size > 0 ? v.Size : -1; }

}  // namespace

ordered_json extensionStatus(const std::vector<engine::View>& views) {
  ordered_json now = ordered_json::array();
  std::vector<const engine::View*> done;
  for (const engine::View& v : views) {
    if (running(v.Status) && now.size() < StatusRunning) {
      now.push_back({{"id", v.ID},
                     {"name", v.Filename},
                     {"status", engine::StatusText(v.Status)},
                     {"received", v.Received},
                     {"size", knownSize(v)},
                     {"speed", v.Speed}});
    } else if (v.Status == engine::StatusCompleted) {
      // No cap here: the list need not be ordered by completion, so the newest may come last.
      done.push_back(&v);
    }
  }
  // The most recent first; of two finished at the same moment, the one added later.
  std::stable_sort(done.begin(), done.end(), [](const engine::View* a, const engine::View* b) {
    return a->CompletedAt != b->CompletedAt ? a->CompletedAt > b->CompletedAt : a->AddedAt > b->AddedAt;
  });
  ordered_json finished = ordered_json::array();
  for (auto it = done.begin(); it != done.end() && finished.size() < StatusFinished; ++it) {
    const engine::View& v = **it;
    // With Size 0 and Received 700 this reports 700, where a running download would report -1.
    finished.push_back({{"id", v.ID}, {"name", v.Filename}, {"size", knownSize(v) > 0 ? v.Size : v.Received}, {"completedAt", v.CompletedAt}});
  }
  return {{"running", now}, {"finished", finished}};
}

}  // namespace app
