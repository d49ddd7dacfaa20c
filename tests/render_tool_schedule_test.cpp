// The headless renderer's schedule and clock: what the counter is at a time,
// and which schedule files are refused with which line.
#include <gtest/gtest.h>

#include <string>

#include "schedule.h"
#include "virtual_clock.h"

namespace {

TEST(SyncSchedule, CounterCountsTimesAtOrBefore) {
  SyncSchedule schedule;
  ASSERT_TRUE(
      parseSchedule("# two syncs on one position\n1.5\n\n3\n3\n4.25\n", "s", schedule, nullptr));
  struct Case {
    double seconds;
    int32_t counter;
  };
  // The counter is the number of times already reached, so the two entries at 3 move it from 1
  // straight to 3.
  const Case cases[] = {{0.0, 0}, {1.49, 0}, {1.5, 1}, {2.9, 1}, {3.0, 3}, {4.25, 4}, {99, 4}};
  for (const Case& c : cases) EXPECT_EQ(schedule.counterAt(c.seconds), c.counter) << c.seconds;
  EXPECT_EQ(schedule.timeOf(0), 0.0);
  // Times are numbered from 1, with 0 standing for the start. The file has four of them, so asking
  // for a fifth gives no value.
  EXPECT_EQ(schedule.timeOf(3), 3.0);
  EXPECT_FALSE(schedule.timeOf(5).has_value());
}

TEST(SyncSchedule, DefaultStepsEveryTwoSecondsToTheEnd) {
  const SyncSchedule schedule = regularSchedule();
  EXPECT_EQ(schedule.counterAt(1.999), 0);
  EXPECT_EQ(schedule.counterAt(2.0), 1);
  // The default has 61 times, 2, 4 and so on up to 122, and the counter stays at 61 after the
  // last.
  EXPECT_EQ(schedule.counterAt(121.9), 60);
  EXPECT_EQ(schedule.counterAt(122.0), 61);
  EXPECT_EQ(schedule.counterAt(1000.0), 61);
}

TEST(SyncSchedule, RefusesBadLinesNamingThem) {
  std::string sixtyTwo;
  // The times rise throughout, so the count is the sole reason for refusal, reported at the first
  // line too many.
  for (int i = 1; i <= 62; ++i) sixtyTwo += std::to_string(i) + "\n";
  struct Case {
    std::string text;
    std::string message;
  };
  // A line must be a finite, non-negative number with nothing after it; 1e999 is refused because
  // it overflows a double.
  const Case cases[] = {
      {"1\nabc\n", "f:2: not a time in seconds: 'abc'"},
      {"1\n2x\n", "f:2: not a time in seconds: '2x'"},
      {"-1\n", "f:1: not a time in seconds: '-1'"},
      {"nan\n", "f:1: not a time in seconds: 'nan'"},
      {"inf\n", "f:1: not a time in seconds: 'inf'"},
      {"1e999\n", "f:1: not a time in seconds: '1e999'"},
      {"2\n1\n", "f:2: time 1 is earlier than the one before it"},
      {sixtyTwo, "f:62: more than 61 times (the presentation ends at 61)"},
  };
  for (const Case& c : cases) {
    SyncSchedule schedule;
    std::string error;
    EXPECT_FALSE(parseSchedule(c.text, "f", schedule, &error));
    EXPECT_EQ(error, c.message);
  }
}

TEST(SyncSchedule, MissingFileIsNamed) {
  SyncSchedule schedule;
  std::string error;
  EXPECT_FALSE(loadSchedule("/nonexistent/schedule.txt", schedule, &error));
  EXPECT_EQ(error, "/nonexistent/schedule.txt: cannot open the schedule");
}

TEST(VirtualClock, FramesAndTimes) {
  const VirtualClock clock{60.0};
  EXPECT_EQ(clock.secondsAt(120), 2.0);
  // A time exactly on a frame yields that frame; 2.001 * 60 = 120.06 rounds up to 121.
  EXPECT_EQ(clock.firstFrameFrom(2.0), 120);
  EXPECT_EQ(clock.firstFrameFrom(2.001), 121);
  EXPECT_EQ(clock.nearestFrame(0.1), 6);
  // The division is done in double and narrowed once at the end, which is what makes exact
  // equality hold.
  EXPECT_EQ(clock.frameTimeAt(1), static_cast<float>(1.0 / 60.0));
}

}  // namespace
