// How fenwix-get words a download's stored error: a code that the desktop program's pages
// translate ("ENOSPC", "NOTFILE", "CHANGED", …) reads as the program's own English text ("Not
// enough free disk space."); anything else ("HTTP 404", a plain message) stays as it is.
//
// Threads: `LoadErrorTexts` once at start, before other threads; `ErrorText` from any thread.
#pragma once

#include <string>

namespace cli {

// Reads the program's dictionary (embedded/shared/i18n.js) for the texts.
void LoadErrorTexts();

std::string ErrorText(const std::string& stored);

}  // namespace cli
