// The type of a download: which protocol fetches it.
//
// The download list, the views and the pages carry a type as its text ("http", "hls"); in the
// program it is this enum, so a misspelt type does not compile and no branch can take an unknown
// type for another one. A text that names no type is refused where it enters (adding a download
// from a page, reading the download list) with a message naming it. What each type means to the
// manager — its downloader, its progress while idle, its size rules — is written once, in
// protocols.h.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace engine {

enum class DownloadType : uint8_t { HTTP, HLS };

inline constexpr DownloadType TypeHTTP = DownloadType::HTTP;
inline constexpr DownloadType TypeHLS = DownloadType::HLS;

// The texts of the types, in the order of the enum.
inline constexpr std::array<std::string_view, 2> kDownloadTypeTexts = {"http", "hls"};

// "http", "hls".
std::string_view DownloadTypeText(DownloadType type);
// The type a text names; none for any other text (no case folding, no default).
std::optional<DownloadType> DownloadTypeFromText(std::string_view text);
// Writes the text (test messages, logs).
std::ostream& operator<<(std::ostream& out, DownloadType type);

// JSON carries the text. Reading is strict: anything but a type's text throws
// std::invalid_argument; input from outside goes through DownloadTypeFromText instead.
void to_json(nlohmann::json& j, DownloadType type);
void to_json(nlohmann::ordered_json& j, DownloadType type);
void from_json(const nlohmann::json& j, DownloadType& type);
void from_json(const nlohmann::ordered_json& j, DownloadType& type);

}  // namespace engine
