// Files built into the program from the embedded/ folder (pages, scripts, dictionaries, fonts),
// looked up by their path below that folder, e.g. "shared/i18n.js". The bytes are part of the
// executable's read-only data; nothing is copied.
#pragma once

#include <optional>
#include <string_view>

namespace app {

std::optional<std::string_view> EmbeddedFile(std::string_view path);

// The program icon's PNGs from data/icons/hicolor, e.g. "48x48/apps/app.fenwix.downloader.png";
// built into the desktop program only.
std::optional<std::string_view> EmbeddedIcon(std::string_view path);

}  // namespace app
