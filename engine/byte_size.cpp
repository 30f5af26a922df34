/*
 * Reads a number with strtod, scales it by its unit and truncates to whole bytes.
 */
#include "engine/byte_size.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace engine {

int64_t ParseByteSize(std::string_view text) {
  if (text.empty()) return -1;
  const std::string s(text);
  char* end = nullptr;
  const double value = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(value) || value < 0) return -1;
  std::string unit(end);
  // "1.5KB" becomes "K" and gives 1536; a lone "B" stays and is rejected as a unit.
  if (unit.size() > 1 && (unit.back() == 'B' || unit.back() == 'b')) unit.pop_back();
  double scale = 1;
  if (unit.empty()) {
    scale = 1;
  } else if (unit == "K" || unit == "k") {
    scale = 1024;
  } else if (unit == "M" || unit == "m") {
    scale = 1024.0 * 1024;
  } else if (unit == "G" || unit == "g") {
    scale = 1024.0 * 1024 * 1024;
  } else {
    return -1;
  }
  const double bytes = value * scale;
  // Keeps the cast below within int64_t, whose maximum is about 9.22e18.
  if (bytes > 9.0e18) return -1;
  return static_cast<int64_t>(bytes);
}

}  // namespace engine
