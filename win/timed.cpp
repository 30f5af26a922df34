// The slow-call stopwatch.
#include <chrono>

#include "base/log.h"
#include "win/duration.h"
#include "win/ui.h"

namespace win {

Func timed(std::string name, bool always) {
  auto start = std::chrono::steady_clock::now();
  // The start is captured by value from the monotonic clock, so every call of the finisher
  // measures from the moment `timed` ran, and setting the system time cannot distort it.
  return [name = std::move(name), always, start] {
    auto took = std::chrono::steady_clock::now() - start;
    using namespace std::chrono_literals;
    if (took > 500ms) base::logf("webview: %s took %s", name.c_str(), FormatDuration(RoundDuration(took, 10ms)).c_str());
    if (always || took > 2ms) base::tracef("%s: %s", name.c_str(), FormatDuration(RoundDuration(took, 100us)).c_str());
  };
}

}  // namespace win
