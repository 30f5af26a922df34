// Durations as the logs print them: "1h2m3s", "45s", "1.5s", "510ms", "2.3µs", "0s" — the largest
// units first, seconds with a trimmed fraction, sub-second values in ms, µs or ns.
#pragma once

#include <chrono>
#include <string>

namespace win {

std::string FormatDuration(std::chrono::nanoseconds d);

// `d` rounded to a multiple of `unit`, halves away from zero.
std::chrono::nanoseconds RoundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds unit);

}  // namespace win
