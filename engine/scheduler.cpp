/*
 * Decides from the local time when the queue should start or stop, and converts after-done actions
 * to and from text. The caller passes a schedule, a time and a key string, and gets back what is
 * due. That key is the only memory between checks, so the caller must keep it.
 */
#include "engine/scheduler.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <ostream>

namespace engine {

LocalTime LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so March 2024 arrives as 124 and 2.
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday, tm.tm_hour, tm.tm_min};
}

std::string_view AfterDoneText(AfterDoneAction action) {
  switch (action) {
    case AfterDoneAction::Sleep:
      return "sleep";
    case AfterDoneAction::Shutdown:
      return "shutdown";
    case AfterDoneAction::Exit:
      return "exit";
    case AfterDoneAction::None:
      break;
  }
  return "none";
}

AfterDoneAction AfterDoneFromText(std::string_view text) {
  if (text == "sleep") return AfterDoneAction::Sleep;
  if (text == "shutdown") return AfterDoneAction::Shutdown;
  if (text == "exit") return AfterDoneAction::Exit;
  return AfterDoneAction::None;
}

std::ostream& operator<<(std::ostream& out, AfterDoneAction action) { return out << AfterDoneText(action); }

namespace {

std::string clockText(const LocalTime& t) {
  char buf[16];
  // The zero padding matters because times are compared as text: 7:05 must read "07:05".
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.Hour, t.Minute);
  return buf;
}

std::string dateText(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.Year, t.Month, t.Day);
  return buf;
}

}  // namespace

ScheduleDue scheduleDue(const Scheduler& s, const LocalTime& now, std::string& lastKey) {
  ScheduleDue due;
  if (!s.Enabled) return due;
  if (std::find(s.Days.begin(), s.Days.end(), now.Weekday) == s.Days.end()) return due;

  const std::string clock = clockText(now);
  const std::string date = dateText(now);
  const std::string startKey = "start:" + date;
  const std::string stopKey = "stop:" + date;

  due.Stop = s.StopEnabled && clock == s.StopTime && lastKey != stopKey;
  const bool emptyWindow = s.StopEnabled && s.StopTime == s.StartTime;
  due.Start = !emptyWindow && clock == s.StartTime && lastKey != startKey;

  // Both cannot be due at once: that needs equal start and stop times with stopping on, which
  // rules out the start. So neither key overwrites the other here.
  if (due.Start) lastKey = startKey;
  if (due.Stop) lastKey = stopKey;
  return due;
}

}  // namespace engine
