/*
 * Formats printf-style messages into strings, then writes them as lines. Both writers finish
 * formatting before they lock, and each has its own lock, so a trace call does not wait for a
 * running sink.
 */
#include "base/log.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>

namespace base {

namespace {

std::string vformat(const char* fmt, va_list args) {
  va_list copy;
  // Measuring uses up a va_list, so it runs on a copy and `args` stays usable for the second pass.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  // The extra byte is the string's own terminator: "abc" gives n = 3 and a limit of 4. A failed
  // format returns an empty string.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  return out;
}

std::mutex logMu;  // leaf lock: guards logSink and is held while it runs
LogSink logSink;

std::mutex traceMu;  // leaf lock: keeps trace lines whole

const bool tracing = tracingFromEnv(std::getenv("FENWIX_TRACE"));

}  // namespace

void SetLogSink(LogSink sink) {
  std::lock_guard lock(logMu);
  logSink = std::move(sink);
}

void logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string line = vformat(fmt, args);
  va_end(args);
  std::lock_guard lock(logMu);
  if (logSink) {
    logSink(line);
  } else {
    std::cerr << line << '\n';
  }
}

bool tracingFromEnv(const char* value) { return value && std::strcmp(value, "1") == 0; }

bool Tracing() { return tracing; }

void tracef(const char* fmt, ...) {
  if (!tracing) return;
  va_list args;
  va_start(args, fmt);
  std::string line = vformat(fmt, args);
  va_end(args);
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%02d:%02d:%02d.%06ld ", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(tv.tv_usec));
  // A message that brings its own newline gets no second one.
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(traceMu);
  std::fputs((prefix + line).c_str(), stderr);
}

}  // namespace base
