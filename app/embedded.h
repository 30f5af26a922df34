// Files built into the program from the embedded/ folder (pages, scripts, dictionaries, fonts) and
// from the build (the Firefox package, "firefox/Fenwix.xpi"), looked up by their path below that
// folder, e.g. "shared/i18n.js". The bytes are part of the executable's read-only data; nothing
// is copied.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace app {

std::optional<std::string_view> EmbeddedFile(std::string_view path);

struct EmbeddedEntry {
  std::string_view Path;   // below embedded/, e.g. "extension/icons/icon16.png"
  std::string_view Bytes;
};
// Every embedded file whose path begins with `prefix`, in path order.
std::vector<EmbeddedEntry> EmbeddedFiles(std::string_view prefix);
// The program icon's PNGs from data/icons/hicolor, e.g. "48x48/apps/app.fenwix.downloader.png";
// built into the desktop program only.
std::optional<std::string_view> EmbeddedIcon(std::string_view path);

}  // namespace app
