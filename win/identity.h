// The program's identity on the desktop and its record of itself.
//
// The application id names the desktop entry (app.fenwix.downloader.desktop), the program's icon
// in the icon theme, and the windows (their class and application id), so that the desktop
// matches windows, notifications and launcher progress to the installed entry.
//
// The record of the copy that started last ("Exe", "Version") is a small JSON file in
// $XDG_DATA_HOME/fenwix (else ~/.local/share/fenwix): "last-copy.json", or "last-copy-test.json"
// for copies whose hand-over is confined to a test folder.
//
// Threads: any.
#pragma once

#include <string>

#include "base/error.h"

namespace win {

inline constexpr const char* AppID = "app.fenwix.downloader";

struct CopyRecord {
  std::string Exe;
  std::string Version;
};

// The record's path: the test file when `test`.
std::string CopyRecordPath(bool test);
// Reads the record; an error when it is missing or is not a JSON object. A field of the wrong
// type reads as "".
base::Result<CopyRecord> ReadCopyRecord(const std::string& path);
// Writes it (folder created, temporary file and rename).
base::Error WriteCopyRecord(const std::string& path, const CopyRecord& record);

}  // namespace win
