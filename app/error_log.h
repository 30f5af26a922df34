// The error log: error.log in the data folder, one line per message, "[<local time, RFC 3339>]
// <message>". Every part of the program writes to it through `logf` (json_file.h) once
// `OpenErrorLog` has pointed the log there. The file grows without limit; failures to open or
// write it are ignored.
//
// Threads: any; the log's own lock keeps lines whole.
#pragma once

#include <ctime>
#include <string>

namespace app {

// "[2026-12-15T09:04:05+03:30] message\n" (a zone offset, or "Z" for UTC).
std::string errorLogLine(std::time_t when, const std::string& message);

// Sends every later `logf` line to `<dataDir>/error.log`.
void OpenErrorLog(const std::string& dataDir);

}  // namespace app
