#include "cli/progress.h"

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

void Progress::clearBlock() {
  for (; lines_ > 0; --lines_) std::fputs("\x1b[1A\x1b[2K", stderr);
}

void Progress::Tick(const engine::TickEvent& tick, const std::map<std::string, std::pair<int, int>>& segments) {
  if (quiet_) return;
  std::lock_guard lock(mu_);
  if (terminal_) {
    clearBlock();
    const int width = TerminalWidth();
    for (const engine::View& v : tick.Updates) {
      auto it = segments.find(v.ID);
      std::string line = ProgressLine(v, it == segments.end() ? std::pair{-1, -1} : it->second, width);
      std::fprintf(stderr, "%s\n", line.c_str());
      ++lines_;
    }
    if (!tick.Updates.empty()) {
      std::fprintf(stderr, "total %s/s, %zu running\n", FormatBytes(tick.Speed).c_str(), tick.Updates.size());
      ++lines_;
    }
    std::fflush(stderr);
    return;
  }
  int64_t now = nowSeconds();
  if (now - lastPlain_ < 5 || tick.Updates.empty()) return;
  lastPlain_ = now;
  for (const engine::View& v : tick.Updates) std::fprintf(stderr, "%s\n", describe(v, segments).c_str());
  std::fflush(stderr);
}

void Progress::Message(const std::string& line, bool always) {
  if (quiet_ && !always) return;
  std::lock_guard lock(mu_);
  clearBlock();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void Progress::Finish() {
  std::lock_guard lock(mu_);
  clearBlock();
}

}  // namespace cli
