/*
 * Maps a MIME type to a file extension by normalising the text and looking it up in a fixed table.
 * The lookup is exact, so parameters, outer whitespace and upper case must be removed first.
 * DecideFilename uses the result when a name has no extension, and an empty result leaves that
 * name as it is.
 */
#include "engine/mime.h"

#include <unordered_map>

namespace engine {

namespace {

const std::unordered_map<std::string_view, std::string_view>& mimeTable() {
  // Built on the first call; C++ makes that initialisation thread-safe, and later calls only read.
  // The views point at string literals, which live as long as the program. New keys must be lower
  // case and without parameters, or they will never match.
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"application/pdf", "pdf"},
      {"application/zip", "zip"},
      {"application/x-zip-compressed", "zip"},
      {"application/x-rar-compressed", "rar"},
      {"application/vnd.rar", "rar"},
      {"application/x-7z-compressed", "7z"},
      {"application/gzip", "gz"},
      {"application/x-gzip", "gz"},
      {"application/x-tar", "tar"},
      {"application/x-msdownload", "exe"},
      {"application/x-msi", "msi"},
      {"application/vnd.android.package-archive", "apk"},
      {"application/x-iso9660-image", "iso"},
      {"application/epub+zip", "epub"},
      {"video/mp4", "mp4"},
      {"video/webm", "webm"},
      {"video/x-matroska", "mkv"},
      {"video/quicktime", "mov"},
      {"video/x-msvideo", "avi"},
      {"video/x-flv", "flv"},
      {"video/mp2t", "ts"},
      {"video/3gpp", "3gp"},
      {"video/ogg", "ogv"},
      {"audio/mpeg", "mp3"},
      {"audio/mp3", "mp3"},
      {"audio/mp4", "m4a"},
      {"audio/x-m4a", "m4a"},
      {"audio/aac", "aac"},
      {"audio/ogg", "ogg"},
      {"audio/opus", "opus"},
      {"audio/wav", "wav"},
      {"audio/x-wav", "wav"},
      {"audio/flac", "flac"},
      {"audio/webm", "weba"},
      {"image/jpeg", "jpg"},
      {"image/png", "png"},
      {"image/gif", "gif"},
      {"image/webp", "webp"},
      {"text/plain", "txt"},
      {"text/csv", "csv"},
  };
  return table;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string ExtFromMime(std::string_view mime) {
  // Without a ";" find returns npos, and substr then takes the whole text. " Video/MP4 ; x=1"
  // becomes "video/mp4" after the steps below and yields "mp4".
  std::string_view type = mime.substr(0, mime.find(';'));
  while (!type.empty() && isSpace(type.front())) type.remove_prefix(1);
  while (!type.empty() && isSpace(type.back())) type.remove_suffix(1);
  std::string key(type);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto& table = mimeTable();
  const auto it = table.find(key);
  return it == table.end() ? std::string() : std::string(it->second);
}

}  // namespace engine
