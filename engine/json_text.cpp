#include "engine/json_text.h"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

namespace engine::json {

void AppendString(std::string& out, std::string_view text) {
  // Printable ASCII without quotes or backslashes (ids, most links and names) goes as it is;
  // anything else through the JSON library's escaping.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
  if (!plain) {
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void AppendInt(std::string& out, int64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

void AppendDouble(std::string& out, double d) { out += nlohmann::json(d).dump(); }

}  // namespace engine::json
