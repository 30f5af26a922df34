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
#include <vector>

#include "engine/view.h"

namespace cli {

std::string FormatBytes(int64_t n);
std::string FormatDuration(int64_t seconds);

class Progress {
 public:
  Progress(bool quiet, bool terminal);
  // The order of the live lines: downloads by their place in `ids` (the order of the command
  // line), others after them.
  void SetOrder(const std::vector<std::string>& ids);
  // `segments`: done and total segments of the streams among the updates, by id.
  void Tick(const engine::TickEvent& tick, const std::map<std::string, std::pair<int, int>>& segments = {});
  // A line that stays (completion, failure); printed even when quiet when `always`. `ended`: the
  // download the message closes, whose live line goes at once.
  void Message(const std::string& line, bool always = false, const std::string& ended = "");
  // Takes the live block off the screen for good.
  void Finish();

 private:
  void drawTerminal(const engine::TickEvent& tick, const std::map<std::string, std::pair<int, int>>& segments);
  void drawPlain(const engine::TickEvent& tick, const std::map<std::string, std::pair<int, int>>& segments);
  std::string backToBlock() const;  // mu_ held
  std::string blockText() const;    // mu_ held
  void write(const std::string& text);

  std::mutex mu_;  // leaf lock: serialises output and guards the members below
  bool quiet_;
  bool terminal_;
  std::map<std::string, size_t> rank_;  // place of each download in the live block
  // The live block as it is on screen: each download's line, by id, then the total (id "").
  std::vector<std::pair<std::string, std::string>> block_;
  int64_t lastPlain_ = 0;
};

}  // namespace cli
