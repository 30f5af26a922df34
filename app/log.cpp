/*
 * Formats each message in full, then hands it to the current sink, or standard error, under one
 * mutex.
 */
#include "app/log.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace app {

namespace {
std::mutex logMu;  // leaf lock: guards logSink
LogSink logSink;
}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard lock(logMu);
  logSink = std::move(sink);
}

void logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // Measuring uses up an argument list, so the first pass works on a copy.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, fmt, args);
  va_end(args);
  // The mutex is not recursive, so a sink must not call `logf`.
  std::lock_guard lock(logMu);
  if (logSink) {
    logSink(line);
  } else {
    std::cerr << line << '\n';
  }
}

}  // namespace app
