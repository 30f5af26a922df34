/*
 * Sorts a file into a category from its name first and its MIME type second. CategoryFor looks the
 * extension up in a hash map built from the per-category lists, then tries the split-archive
 * pattern, and only then reads the MIME type, so a listed extension wins over what a server
 * declares. The lists and Categories are tied by position: entry i of the table belongs to name i.
 */
#include "engine/categories.h"

#include <unordered_map>

#include <re2/re2.h>

#include "engine/names.h"

namespace engine {

namespace {

using namespace std::string_view_literals;

// Entries are matched byte for byte, so each must be lower case and without its dot.
constexpr std::array videoExts = {"mp4"sv, "mkv"sv, "avi"sv, "mov"sv, "wmv"sv, "flv"sv, "webm"sv,
                                  "m4v"sv, "mpg"sv, "mpeg"sv, "3gp"sv, "ts"sv, "m2ts"sv, "mts"sv,
                                  "vob"sv, "ogv"sv, "rm"sv, "rmvb"sv, "asf"sv, "f4v"sv};
constexpr std::array musicExts = {"mp3"sv, "wav"sv, "flac"sv, "aac"sv, "m4a"sv, "ogg"sv,
                                  "oga"sv, "opus"sv, "wma"sv, "ape"sv, "aiff"sv, "aif"sv,
                                  "mka"sv, "mpa"sv, "ra"sv, "amr"sv};
constexpr std::array compressedExts = {"zip"sv, "rar"sv, "7z"sv, "tar"sv, "gz"sv, "tgz"sv, "bz2"sv,
                                       "xz"sv, "zst"sv, "iso"sv, "cab"sv, "lz"sv, "lzma"sv, "z"sv,
                                       "arj"sv, "img"sv, "bin"sv, "lzh"sv, "ace"sv, "sit"sv,
                                       "sitx"sv, "r00"sv, "r01"sv, "r02"sv, "wim"sv};
constexpr std::array documentExts = {"pdf"sv, "doc"sv, "docx"sv, "xls"sv, "xlsx"sv, "ppt"sv,
                                     "pptx"sv, "pps"sv, "ppsx"sv, "odt"sv, "ods"sv, "odp"sv,
                                     "rtf"sv, "txt"sv, "csv"sv, "epub"sv, "mobi"sv, "azw3"sv,
                                     "djvu"sv, "chm"sv, "md"sv, "xps"sv};
constexpr std::array programExts = {"exe"sv, "msi"sv, "msix"sv, "msixbundle"sv, "appx"sv,
                                    "appxbundle"sv, "msu"sv, "apk"sv, "xapk"sv, "apks"sv,
                                    "aab"sv, "dmg"sv, "pkg"sv, "deb"sv, "rpm"sv, "appimage"sv,
                                    "jar"sv, "run"sv, "bat"sv, "cmd"sv, "ps1"sv, "crx"sv, "xpi"sv};
constexpr std::array imageExts = {"jpg"sv, "jpeg"sv, "png"sv, "gif"sv, "bmp"sv, "webp"sv,
                                  "svg"sv, "tif"sv, "tiff"sv, "ico"sv, "heic"sv, "heif"sv,
                                  "psd"sv, "avif"sv, "raw"sv, "cr2"sv, "nef"sv, "dng"sv};

// Extensions per category, in the order of Categories.
constexpr std::array<std::span<const std::string_view>, Categories.size()> extensionTable = {
    videoExts, musicExts, compressedExts, documentExts, programExts, imageExts, {}};

// The map's keys and values are views of string literals, which live as long as the program, so no
// text is copied.
const std::unordered_map<std::string_view, std::string_view>& extensionMap() {
  static const auto map = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    for (size_t i = 0; i < Categories.size(); ++i) {
      // try_emplace keeps the first entry, so an extension put in two lists stays with the earlier
      // category; assignment would hand it to the later one.
      for (const std::string_view ext : extensionTable[i]) m.try_emplace(ext, Categories[i]);
    }
    return m;
  }();
  return map;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string categoryForMime(std::string_view mime) {
  std::string m(mime);
  for (char& c : m) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Tested before audio/, so the playlist type audio/x-mpegurl gives video rather than music.
  if (m.starts_with("video/") || contains(m, "mpegurl")) return "video";
  if (m.starts_with("audio/")) return "music";
  if (m.starts_with("image/")) return "images";
  if (m == "application/pdf") return "documents";
  // These are matched anywhere in the type: application/x-7z-compressed and application/vnd.rar
  // both end here.
  for (const std::string_view part : {"zip"sv, "rar"sv, "7z"sv, "compressed"sv, "x-tar"sv, "gzip"sv}) {
    if (contains(m, part)) return "compressed";
  }
  // application/vnd.android.package-archive holds none of the parts above, so it gets this far and
  // gives programs.
  for (const std::string_view part : {"msdownload"sv, "x-msi"sv, "android.package"sv}) {
    if (contains(m, part)) return "programs";
  }
  return "other";
}

}  // namespace

std::span<const std::string_view> ExtensionsOf(std::string_view category) {
  for (size_t i = 0; i < Categories.size(); ++i) {
    if (Categories[i] == category) return extensionTable[i];
  }
  return {};
}

std::string_view CategoryOfExt(std::string_view ext) {
  const auto& map = extensionMap();
  const auto it = map.find(ext);
  return it == map.end() ? std::string_view() : it->second;
}

std::string CategoryFor(std::string_view name, std::string_view mime) {
  // Parts of split archives: ".r00" to ".r999" and ".001" to ".999".
  static const RE2 splitPart(R"((?i)\.(r\d{2,3}|\d{3})$)");
  const std::string_view byExt = CategoryOfExt(ExtOf(name));
  if (!byExt.empty()) return std::string(byExt);
  // Reached only when no list has the extension: "disk.r57" and "backup.7z.001" match here, while
  // r00 to r02 are already in the compressed list.
  if (RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), splitPart)) return "compressed";
  return categoryForMime(mime);
}

bool ValidCategory(std::string_view c) {
  for (const std::string_view name : Categories) {
    if (name == c) return true;
  }
  return false;
}

}  // namespace engine
