/*
 * Converts download types to and from text by their position in `kDownloadTypeTexts`, and builds
 * the stream and JSON forms on that.
 */
#include "engine/download_type.h"

#include <ostream>
#include <stdexcept>
#include <string>

namespace engine {

// `at` throws `std::out_of_range` for a value cast from outside the table, such as 2.
std::string_view DownloadTypeText(DownloadType type) { return kDownloadTypeTexts.at(static_cast<size_t>(type)); }

std::optional<DownloadType> DownloadTypeFromText(std::string_view text) {
  for (size_t i = 0; i < kDownloadTypeTexts.size(); ++i) {
    if (kDownloadTypeTexts[i] == text) return static_cast<DownloadType>(i);
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, DownloadType type) { return out << DownloadTypeText(type); }

namespace {

template <class J>
DownloadType typeOf(const J& j) {
  // Checking for a string first sends numbers and null to the same exception as unknown texts.
  std::optional<DownloadType> type = j.is_string() ? DownloadTypeFromText(j.template get_ref<const std::string&>()) : std::nullopt;
  // The `replace` handler keeps `dump` from throwing its own error on invalid UTF-8.
  if (!type) throw std::invalid_argument("not a download type: " + j.dump(-1, ' ', false, J::error_handler_t::replace));
  return *type;
}

}  // namespace

void to_json(nlohmann::json& j, DownloadType type) { j = std::string(DownloadTypeText(type)); }
void to_json(nlohmann::ordered_json& j, DownloadType type) { j = std::string(DownloadTypeText(type)); }
void from_json(const nlohmann::json& j, DownloadType& type) { type = typeOf(j); }
void from_json(const nlohmann::ordered_json& j, DownloadType& type) { type = typeOf(j); }

}  // namespace engine
