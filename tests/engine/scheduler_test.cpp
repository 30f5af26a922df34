/*
 * Checks scheduleDue, which decides whether a scheduled start or stop is due at a given local
 * time, and the text form of AfterDoneAction. The caller owns a key string that scheduleDue reads
 * and updates. It names the last action and its date, which is what keeps repeated checks within
 * one minute from acting twice.
 */
#include "engine/scheduler.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {
namespace {

// The default day, 3 June 2024, is a Monday, weekday 1; Sunday is 0. The weekday is passed
// separately and need not match the date, as at(5, 22, 30) shows.
constexpr LocalTime at(int weekday, int hour, int minute, int day = 3) { return LocalTime{2024, 6, day, weekday, hour, minute}; }

Scheduler weekdays(std::string start, bool stopEnabled, std::string stop) {
  return Scheduler{true, std::move(start), stopEnabled, std::move(stop), {1, 2, 3, 4, 5}, AfterDoneAction::None};
}

// When nothing is due the key must stay as it was. If start and stop fall on the same minute the
// stop wins, and the start stays suppressed on a later check in that minute too.
TEST(SchedulerTest, DecidesDueActions) {
  struct Case {
    const char* what;
    Scheduler s;
    LocalTime now;
    std::string keyBefore;
    bool start, stop;
    std::string keyAfter;
  };
  Scheduler off = weekdays("08:00", true, "09:00");
  off.Enabled = false;
  Scheduler noDays = weekdays("08:00", false, "");
  noDays.Days.clear();
  const Case cases[] = {
      {"start minute", weekdays("08:00", false, ""), at(1, 8, 0), "", true, false, "start:2024-06-03"},
      {"already started today", weekdays("08:00", false, ""), at(1, 8, 0), "start:2024-06-03", false, false, "start:2024-06-03"},
      {"started yesterday", weekdays("08:00", false, ""), at(2, 8, 0, 4), "start:2024-06-03", true, false, "start:2024-06-04"},
      {"other minute", weekdays("08:00", false, ""), at(1, 8, 1), "", false, false, ""},
      {"saturday", weekdays("08:00", false, ""), at(6, 8, 0), "", false, false, ""},
      {"sunday", weekdays("08:00", false, ""), at(0, 8, 0), "", false, false, ""},
      {"no days", noDays, at(1, 8, 0), "", false, false, ""},
      {"disabled", off, at(1, 8, 0), "", false, false, ""},
      {"stop minute", weekdays("08:00", true, "09:00"), at(1, 9, 0), "start:2024-06-03", false, true, "stop:2024-06-03"},
      {"stop switched off", weekdays("08:00", false, "09:00"), at(1, 9, 0), "", false, false, ""},
      {"already stopped today", weekdays("08:00", true, "09:00"), at(1, 9, 0), "stop:2024-06-03", false, false, "stop:2024-06-03"},
      {"equal times: only the stop", weekdays("08:00", true, "08:00"), at(1, 8, 0), "", false, true, "stop:2024-06-03"},
      {"equal times, stopped", weekdays("08:00", true, "08:00"), at(1, 8, 0), "stop:2024-06-03", false, false, "stop:2024-06-03"},
      {"times are two-digit text", weekdays("8:00", false, ""), at(1, 8, 0), "", false, false, ""},
  };
  for (const Case& c : cases) {
    std::string key = c.keyBefore;
    ScheduleDue due = scheduleDue(c.s, c.now, key);
    EXPECT_EQ(due.Start, c.start) << c.what;
    EXPECT_EQ(due.Stop, c.stop) << c.what;
    EXPECT_EQ(key, c.keyAfter) << c.what;
  }
}

TEST(SchedulerTest, StartRunsOnceAcrossTheMinutesChecks) {
  Scheduler s = weekdays("22:30", false, "");
  // Kept outside the loop: the first check fills it and the other three find the start already
  // done.
  std::string key;
  int starts = 0;
  for (int check = 0; check < 4; ++check) starts += scheduleDue(s, at(5, 22, 30), key).Start ? 1 : 0;
  EXPECT_EQ(starts, 1);
}

TEST(SchedulerTest, AfterDoneActionTexts) {
  for (AfterDoneAction a : {AfterDoneAction::None, AfterDoneAction::Sleep, AfterDoneAction::Shutdown, AfterDoneAction::Exit}) {
    EXPECT_EQ(AfterDoneFromText(AfterDoneText(a)), a);
  }
  EXPECT_EQ(AfterDoneText(AfterDoneAction::Shutdown), "shutdown");
  // Matching is exact, so a different case or a trailing space falls back to None.
  for (const char* other : {"", "Sleep", "reboot", "none "}) EXPECT_EQ(AfterDoneFromText(other), AfterDoneAction::None) << other;
}

}  // namespace
}  // namespace engine
