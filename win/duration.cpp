/*
 * Turns nanosecond counts into short text and rounds them, all in integer arithmetic, so no
 * floating-point error reaches the output.
 */
#include "win/duration.h"

#include <cstdint>

namespace win {

namespace {

// "<v / 10^digits>[.<fraction without trailing zeros>]"
std::string withFraction(uint64_t v, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac == 0) return out;
  std::string f = std::to_string(frac);
  // Restores leading zeros lost by to_string: for 1.05 s the remainder 50000000 has 8 of 9 digits,
  // becomes "050000000" and is trimmed to "05".
  f.insert(0, static_cast<size_t>(digits) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  std::string sign = n < 0 ? "-" : "";
  // Negating as unsigned keeps the smallest int64_t from overflowing.
  uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  constexpr uint64_t us = 1'000, ms = 1'000'000, s = 1'000'000'000, minute = 60 * s, hour = 60 * minute;
  if (u < us) return sign + std::to_string(u) + "ns";
  if (u < ms) return sign + withFraction(u, 3) + "µs";
  if (u < s) return sign + withFraction(u, 6) + "ms";
  // 3723 s gives "3s", then "2m3s", then "1h2m3s".
  std::string out = withFraction(u % minute, 9) + "s";
  if (u >= minute) out = std::to_string((u / minute) % 60) + "m" + out;
  if (u >= hour) out = std::to_string(u / hour) + "h" + out;
  return sign + out;
}

std::chrono::nanoseconds RoundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds unit) {
  if (unit.count() <= 0) return d;
  int64_t n = d.count(), m = unit.count();
  int64_t r = n % m;
  if (n < 0) {
    r = -r;
    return std::chrono::nanoseconds(r + r < m ? n + r : n + r - m);
  }
  // For 1500 ms and 1 s, r is 500; twice that is not below 1000, so the result is 2 s.
  return std::chrono::nanoseconds(r + r < m ? n - r : n + m - r);
}

}  // namespace win
