// The application's problem log: one line per event, handed to a sink that start-up points at
// the error log file (standard error until then). Nothing logged may contain a secret.
//
// Threads: any thread may log; the sink is called under a leaf lock, one line at a time.
#pragma once

#include <functional>
#include <string>

namespace app {

// Where the application reports problems: one line, no trailing newline. The default writes to
// the standard error stream; start-up points it at the error log.
using LogSink = std::function<void(const std::string& line)>;
void SetLogSink(LogSink sink);
// Formats like printf and hands the line to the sink.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace app
