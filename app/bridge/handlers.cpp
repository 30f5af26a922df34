/*
 * Gives handlers typed reads of a request's JSON arguments that fall back to a default instead of
 * failing. Each read goes through `at`, which turns an index past the end into null, so missing
 * and mistyped arguments take the same path.
 */
#include "app/bridge/handlers.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace app {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number at the start of `s` after spaces ("12px" → 12, " -1.5e2" → -150); 0 when
// there is none. Only plain decimal notation counts: no "inf", "nan" or hexadecimal.
double leadingNumber(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  const size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Counts digits on both sides of the point, so ".5" and "5." are numbers while "-" and "." are
  // not.
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The exponent is taken only when a digit follows: "2em" reads as 2 and "3e+" as 3.
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) ++j;
      i = j;
    }
  }
  double d = std::strtod(s.substr(start, i - start).c_str(), nullptr);
  // A value too large for a double, such as "1e999", becomes infinity and so reads as 0.
  return std::isfinite(d) ? d : 0;
}

}  // namespace

const nlohmann::ordered_json& Args::at(size_t i) const {
  // Static, so the returned reference stays valid after the call.
  static const nlohmann::ordered_json null;
  return i < list_.size() ? list_[i] : null;
}

std::string Args::str(size_t i) const {
  const nlohmann::ordered_json& v = at(i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

double Args::num(size_t i) const {
  const nlohmann::ordered_json& v = at(i);
  if (v.is_number()) return v.get<double>();
  if (!v.is_string()) return 0;
  return leadingNumber(v.get_ref<const std::string&>());
}

bool Args::boolean(size_t i) const {
  const nlohmann::ordered_json& v = at(i);
  return v.is_boolean() && v.get<bool>();
}

std::vector<std::string> Args::strs(size_t i) const {
  const nlohmann::ordered_json& v = at(i);
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const nlohmann::ordered_json& e : v) {
    // One element of another type discards the whole list: ["a", 1] gives an empty result, not
    // "a".
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace app
