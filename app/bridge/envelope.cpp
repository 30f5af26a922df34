/*
 * Turns message text into `InMsg` and builds the reply and event texts. Bad input comes back as an
 * empty optional and an unwritable reply value as an error reply, so callers need not catch JSON
 * exceptions for either.
 */
#include "app/bridge/envelope.h"

namespace app {

using nlohmann::ordered_json;

std::optional<InMsg> parseInMsg(const std::string& text) {
  // With exceptions off, broken JSON gives a discarded value, which is not an object and so fails
  // the next check.
  ordered_json j = ordered_json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  InMsg m;
  // A null `i` or `a` counts as absent and leaves the default; an `i` of 1.5 or "1" rejects the
  // whole message.
  if (auto i = j.find("i"); i != j.end() && !i->is_null()) {
    if (!i->is_number_integer()) return std::nullopt;
    m.I = i->get<int64_t>();
  }
  auto c = j.find("c");
  if (c == j.end() || !c->is_string()) return std::nullopt;
  m.C = c->get<std::string>();
  if (auto a = j.find("a"); a != j.end() && !a->is_null()) {
    if (!a->is_array()) return std::nullopt;
    m.A = std::move(*a);
  }
  return m;
}

std::string replyText(int64_t id, const ordered_json& value, bool hasValue, const std::string& error) {
  // Bytes that are not UTF-8 are replaced here instead of throwing, so an error text can always be
  // delivered.
  if (!error.empty()) return ordered_json{{"r", id}, {"e", error}}.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  if (!hasValue) return ordered_json{{"r", id}}.dump();
  try {
    return replyWithText(id, value.dump());  // the value is written where it is, not copied into the reply
  } catch (const ordered_json::exception& e) {
    return ordered_json{{"r", id}, {"e", e.what()}}.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
}

// Wraps the text without parsing it, so it must be one complete JSON value: id 7 and "[1,2]" give
// {"r":7,"v":[1,2]}.
std::string replyWithText(int64_t id, std::string valueText) {
  valueText.insert(0, "{\"r\":" + std::to_string(id) + ",\"v\":");
  valueText += '}';
  return valueText;
}

std::optional<std::string> eventText(const std::string& name, const ordered_json& value) {
  try {
    return ordered_json{{"ev", name}, {"v", value}}.dump();
  } catch (const ordered_json::exception&) {
    return std::nullopt;
  }
}

}  // namespace app
