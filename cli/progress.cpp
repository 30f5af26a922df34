#include "cli/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli/progress_bar.h"

namespace cli {

std::string FormatBytes(int64_t n) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n);
  int u = 0;
  while (v >= 1024 && u < 4) {
    v /= 1024;
    ++u;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
  return buf;
}

std::string FormatDuration(int64_t s) {
  if (s < 0) return "--:--";
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  }
  return buf;
}

namespace {

std::string describe(const engine::View& v, const std::map<std::string, std::pair<int, int>>& segments) {
  std::string pct = v.Size > 0 ? std::to_string(v.Received * 100 / v.Size) + "%" : FormatBytes(v.Received);
  if (auto it = segments.find(v.ID); it != segments.end()) {
    pct = std::to_string(it->second.first) + "/" + std::to_string(it->second.second) + " segments";
    if (v.Size > 0) pct += ", ~" + FormatBytes(v.Size);
  }
  std::string name = v.Filename.size() > 40 ? v.Filename.substr(0, 37) + "..." : v.Filename;
  char buf[256];
  std::snprintf(buf, sizeof buf, "%-40s %7s  %10s/s  ETA %8s  %2d conn", name.c_str(), pct.c_str(),
                FormatBytes(v.Speed).c_str(), FormatDuration(v.ETA).c_str(), v.Connections);
  return buf;
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Progress::Progress(bool quiet, bool terminal) : quiet_(quiet), terminal_(terminal) {}

void Progress::SetOrder(const std::vector<std::string>& ids) {
  std::lock_guard lock(mu_);
  rank_.clear();
  for (size_t i = 0; i < ids.size(); ++i) rank_.emplace(ids[i], i);
}

// From the line below the block back to its first line.
std::string Progress::backToBlock() const {
  if (block_.empty()) return "";
  return "\r\x1b[" + std::to_string(block_.size()) + "A";
}

// Ends by erasing what is left of a longer block drawn before.
std::string Progress::blockText() const {
  std::string text;
  for (const auto& [id, line] : block_) text += line + "\x1b[K\n";
  return text + "\x1b[J";
}

void Progress::write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void Progress::Tick(const engine::TickEvent& tick, const std::map<std::string, std::pair<int, int>>& segments) {
  if (quiet_) return;
  std::lock_guard lock(mu_);
  if (terminal_) {
    drawTerminal(tick, segments);
  } else {
    drawPlain(tick, segments);
  }
}

// Each frame overwrites the one before it line by line, in a single write, so nothing flickers.
// Lines stay one column short of the width: a line that fills the last column makes some
// terminals wrap, and the block would then no longer be where the cursor count says.
void Progress::drawTerminal(const engine::TickEvent& tick, const std::map<std::string, std::pair<int, int>>& segments) {
  const int width = std::max(1, TerminalWidth() - 1);
  std::vector<const engine::View*> shown;
  for (const engine::View& v : tick.Updates) shown.push_back(&v);
  auto rank = [&](const engine::View* v) {
    auto it = rank_.find(v->ID);
    return std::pair{it == rank_.end() ? rank_.size() : it->second, v->ID};
  };
  std::stable_sort(shown.begin(), shown.end(), [&](auto* a, auto* b) { return rank(a) < rank(b); });
  std::vector<std::pair<std::string, std::string>> lines;
  for (const engine::View* v : shown) {
    auto it = segments.find(v->ID);
    lines.emplace_back(v->ID, ProgressLine(*v, it == segments.end() ? std::pair{-1, -1} : it->second, width));
  }
  if (!lines.empty()) {
    lines.emplace_back("", "total " + FormatBytes(tick.Speed) + "/s, " + std::to_string(shown.size()) + " running");
  }
  std::string frame = backToBlock();
  block_ = std::move(lines);
  write(frame + blockText());
}

void Progress::drawPlain(const engine::TickEvent& tick, const std::map<std::string, std::pair<int, int>>& segments) {
  int64_t now = nowSeconds();
  if (now - lastPlain_ < 5 || tick.Updates.empty()) return;
  lastPlain_ = now;
  std::string text;
  for (const engine::View& v : tick.Updates) text += describe(v, segments) + "\n";
  write(text);
}

// On a terminal the message takes the block's place and the block is drawn again below it.
void Progress::Message(const std::string& line, bool always, const std::string& ended) {
  if (quiet_ && !always) return;
  std::lock_guard lock(mu_);
  if (!terminal_) {
    write(line + "\n");
    return;
  }
  std::string text = backToBlock() + line + "\x1b[K\n";
  if (!ended.empty()) std::erase_if(block_, [&](const auto& entry) { return entry.first == ended; });
  if (block_.size() == 1) block_.clear();  // the total alone
  write(text + blockText());
}

void Progress::Finish() {
  std::lock_guard lock(mu_);
  if (terminal_ && !block_.empty()) write(backToBlock() + "\x1b[J");
  block_.clear();
}

}  // namespace cli
