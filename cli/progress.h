// What fenwix-get prints while it works: on a terminal a block of live lines (one per running
// download, with a progress bar fitted to the terminal's width, plus a total) redrawn in place
// twice a second; otherwise a plain line per download every few seconds. Messages (completions,
// failures) are printed above the block.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "engine/view.h"

namespace cli {

std::string FormatBytes(int64_t n);
std::string FormatDuration(int64_t seconds);

class Progress {
 public:
  Progress(bool quiet, bool terminal);
  // `segments`: done and total segments of the streams among the updates, by id.
  void Tick(const engine::TickEvent& tick, const std::map<std::string, std::pair<int, int>>& segments = {});
  // A line that stays (completion, failure); printed even when quiet when `always`.
  void Message(const std::string& line, bool always = false);
  void Finish();

 private:
  void clearBlock();  // mu_ held
  std::mutex mu_;     // leaf lock: serialises output
  bool quiet_;
  bool terminal_;
  int lines_ = 0;  // lines of the live block on screen
  int64_t lastPlain_ = 0;
};

}  // namespace cli
