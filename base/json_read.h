// Reading JSON objects field by field, in one of two modes.
//
// A `Reader` answers each field of an object by its key: a key that is absent or null reads as
// the caller's fallback; a value of the right kind reads as itself; a value of another kind (or a
// number that does not fit) reads as the fallback too, and its key is noted in `Wrong()`. The mode
// decides what a noted key means:
//   Strict  - the read as a whole is refused: `Err()` names the keys (a page's patch, a request).
//   Lenient - the fallbacks stand and the read goes on: `Err()` stays null, `Wrong()` says what
//             was repaired (a file of ours that may have been damaged).
// In both modes `Err()` is an error when the value read is not an object at all. Nothing here
// throws, whatever the text or the values.
//
// Works with `nlohmann::json` and `nlohmann::ordered_json` alike. A reader holds a reference to the
// object: keep the object alive while reading. Not thread-safe; one reader per thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace base::json {

enum class Mode { Strict, Lenient };

// One JSON document, or an error when the text is not JSON.
template <class J = nlohmann::json>
Result<J> Parse(std::string_view text) {
  J j = J::parse(text, nullptr, false);
  if (j.is_discarded()) return NewError("not JSON");
  return j;
}

// A whole number within int64, written as an integer or as a number with no fraction; else none.
template <class J>
std::optional<int64_t> WholeNumber(const J& v) {
  if (v.is_number_unsigned()) {
    auto u = v.template get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.template get<int64_t>();
  if (v.is_number_float()) {
    double d = v.template get<double>();
    // 2^63 is exactly representable; the valid range is [-2^63, 2^63).
    constexpr double limit = 9223372036854775808.0;
    if (std::isfinite(d) && d == std::trunc(d) && d >= -limit && d < limit) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

template <class J>
class Reader {
 public:
  Reader(const J& object, Mode mode) : object_(object), mode_(mode) {}

  bool IsObject() const { return object_.is_object(); }

  // The value of `key` when it is present and not null.
  const J* Field(const char* key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() || it->is_null() ? nullptr : &*it;
  }

  std::string Text(const char* key, std::string fallback = {}) {
    const J* v = Field(key);
    if (!v) return fallback;
    if (v->is_string()) return v->template get<std::string>();
    return wrong(key, std::move(fallback));
  }

  // A whole number (see WholeNumber).
  int64_t Int64(const char* key, int64_t fallback = 0) {
    const J* v = Field(key);
    if (!v) return fallback;
    if (auto n = WholeNumber(*v)) return *n;
    return wrong(key, fallback);
  }

  // A whole number within int.
  int Int(const char* key, int fallback = 0) {
    const J* v = Field(key);
    if (!v) return fallback;
    auto n = WholeNumber(*v);
    if (n && *n >= std::numeric_limits<int>::min() && *n <= std::numeric_limits<int>::max()) return static_cast<int>(*n);
    return wrong(key, fallback);
  }

  double Number(const char* key, double fallback = 0) {
    const J* v = Field(key);
    if (!v) return fallback;
    if (v->is_number()) return v->template get<double>();
    return wrong(key, fallback);
  }

  bool Bool(const char* key, bool fallback = false) {
    const J* v = Field(key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->template get<bool>();
    return wrong(key, fallback);
  }

  // The keys whose values were of the wrong kind, in the order they were read.
  const std::vector<std::string>& Wrong() const { return wrong_; }

  // Null when the read stands: the value is an object and, in strict mode, no key was wrong.
  Error Err() const {
    if (!object_.is_object()) return NewError("not a JSON object");
    if (mode_ == Mode::Lenient || wrong_.empty()) return nullptr;
    std::string keys;
    for (const std::string& k : wrong_) keys += (keys.empty() ? "" : ", ") + k;
    return NewError("wrong type of value for " + keys);
  }

 private:
  template <class T>
  T wrong(const char* key, T fallback) {
    wrong_.emplace_back(key);
    return fallback;
  }

  const J& object_;
  Mode mode_;
  std::vector<std::string> wrong_;
};

}  // namespace base::json
