// The program's log and its trace, for every layer.
//
// `logf` is the problem log: one line per event, handed to a sink that start-up points at the
// error log file (the standard error stream until then, or when no sink is set). Nothing logged
// may contain a secret. `tracef` is the developer's trace: lines on the standard error stream,
// prefixed with the time of day to the microsecond, written only when FENWIX_TRACE was exactly
// "1" at start.
//
// Threads: any thread may log or trace. The sink is called under a leaf lock, one line at a time,
// so lines from different threads stay whole and a sink that was replaced is never called again;
// a sink must not log.
#pragma once

#include <functional>
#include <string>

namespace base {

// Where problems go: one line, no trailing newline; nullptr for the standard error stream.
using LogSink = std::function<void(const std::string& line)>;
void SetLogSink(LogSink sink);
// Formats like printf and hands the line to the sink.
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// True when the environment variable FENWIX_TRACE was exactly "1" at start.
bool Tracing();
// Whether a FENWIX_TRACE value switches tracing on (exactly "1").
bool tracingFromEnv(const char* value);
// Formats like printf and writes a trace line, only while tracing.
void tracef(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace base
