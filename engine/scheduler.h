// The rules of the queue scheduler and of the after-done action, kept free of the manager so they
// can be checked on their own.
//
// The scheduler starts the whole queue at a set local time and may stop it at another, on chosen
// weekdays; each action runs at most once per day, remembered by a single key of the last action.
// The after-done action ("sleep", "shutdown", "exit") is armed by the user or by the scheduler and
// fires once when nothing is left to download; carrying it out is the application's job.
//
// Threads: everything here is pure except `LocalNow`, which reads the system's local time and may
// be called from any thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// What happens once nothing is left to download. Settings, pages and events carry it as "none",
// "sleep", "shutdown" or "exit".
enum class AfterDoneAction : uint8_t { None, Sleep, Shutdown, Exit };
std::string_view AfterDoneText(AfterDoneAction action);
// "sleep", "shutdown" and "exit" name their actions; any other text ("", "Sleep", "reboot") means None.
AfterDoneAction AfterDoneFromText(std::string_view text);
// Writes the text (test messages, logs).
std::ostream& operator<<(std::ostream& out, AfterDoneAction action);

// The user's schedule. Times are 24-hour local times written "HH:MM" (the settings repair keeps
// them in that form); they are compared as text. `Days` holds weekday numbers, 0 = Sunday …
// 6 = Saturday. `AfterDone` is the action armed when the scheduler starts the queue (None arms
// nothing).
struct Scheduler {
  bool Enabled = false;
  std::string StartTime;
  bool StopEnabled = false;
  std::string StopTime;
  std::vector<int> Days;
  AfterDoneAction AfterDone = AfterDoneAction::None;
};

// A local calendar time, as far as the scheduler needs it.
struct LocalTime {
  int Year = 1970;
  int Month = 1;  // 1..12
  int Day = 1;    // 1..31
  int Weekday = 4;  // 0 = Sunday … 6 = Saturday
  int Hour = 0;
  int Minute = 0;
};

// The system's local time now.
LocalTime LocalNow();

// Which scheduled actions are due now.
struct ScheduleDue {
  bool Start = false;
  bool Stop = false;
};

// Decides the actions due at `now` and records them in `lastKey` (the key of the last action,
// "start:YYYY-MM-DD" or "stop:YYYY-MM-DD"), so a later check in the same minute finds nothing due.
// Nothing is due when the schedule is off or today is not one of its days. When the start and the
// stop time are the same (and stopping is on) the window is empty: only the stop runs, so the
// queue is not started and stopped again on every check of that minute.
ScheduleDue scheduleDue(const Scheduler& s, const LocalTime& now, std::string& lastKey);

}  // namespace engine
