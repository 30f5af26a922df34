// The message envelope between pages and the native side. A page posts a JSON object
// {"i": id, "c": channel, "a": [arguments]} (`i` absent or 0 for a one-way message); the native side
// answers a request with {"r": id, "v": value} or {"r": id, "e": error} and pushes events as
// {"ev": name, "v": value}. The web view host puts "F:" in front of every text it sends.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace app {

struct InMsg {
  int64_t I = 0;  // request id; 0 for a one-way message
  std::string C;  // channel
  nlohmann::ordered_json A = nlohmann::ordered_json::array();
};

// Reads a page's message; nothing when it is not such an object (wrong types included).
std::optional<InMsg> parseInMsg(const std::string& text);

// The reply to request `id`: the error when `error` is not empty, else the value (left out when
// null is not wanted: `hasValue` false). A value that cannot be written (text that is not UTF-8)
// becomes an error reply carrying the writer's message.
std::string replyText(int64_t id, const nlohmann::ordered_json& value, bool hasValue, const std::string& error);
// The reply to request `id` whose value is already JSON text (taken over, not copied).
std::string replyWithText(int64_t id, std::string valueText);

// An event; nothing when the value cannot be written.
std::optional<std::string> eventText(const std::string& name, const nlohmann::ordered_json& value);

}  // namespace app
