// The headless renderer's schedule: what the counter is at a time, which
// schedule files are refused with which line, and the frames a schedule's
// timeline gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "schedule.h"
#include "support/scratch.h"
#include "timeline.h"

namespace {

// Two equal times are two syncs: the counter goes from 1 at 2.9 straight to 3 at 3.0, and 2 is
// never seen. The comment and the empty line in the text add no time.
TEST(SyncSchedule, CounterCountsTimesAtOrBefore) {
  SyncSchedule schedule;
  ASSERT_TRUE(
      parseSchedule("# two syncs on one position\n1.5\n\n3\n3\n4.25\n", "s", schedule, nullptr));
  struct Case {
    double seconds;
    int32_t counter;
  };
  const Case cases[] = {{0.0, 0}, {1.49, 0}, {1.5, 1}, {2.9, 1}, {3.0, 3}, {4.25, 4}, {99, 4}};
  for (const Case& c : cases) EXPECT_EQ(schedule.counterAt(c.seconds), c.counter) << c.seconds;
  // Counter 0 holds from the start, so its time is 0.0 and not the first listed 1.5. With four
  // times listed, 5 is never reached and has no time.
  EXPECT_EQ(schedule.timeOf(0), 0.0);
  EXPECT_EQ(schedule.timeOf(3), 3.0);
  EXPECT_FALSE(schedule.timeOf(5).has_value());
}

// The 61st step falls at 61 * 2 = 122 s, and the counter then stays at 61 however late it is
// asked.
TEST(SyncSchedule, DefaultStepsEveryTwoSecondsToTheEnd) {
  const SyncSchedule schedule = regularSchedule();
  EXPECT_EQ(schedule.counterAt(1.999), 0);
  EXPECT_EQ(schedule.counterAt(2.0), 1);
  EXPECT_EQ(schedule.counterAt(121.9), 60);
  EXPECT_EQ(schedule.counterAt(122.0), 61);
  EXPECT_EQ(schedule.counterAt(1000.0), 61);
}

TEST(SyncSchedule, RefusesBadLinesNamingThem) {
  std::string sixtyTwo;
  // The times rise, so the order check cannot refuse them first; only the 62nd line is one too
  // many.
  for (int i = 1; i <= 62; ++i) sixtyTwo += std::to_string(i) + "\n";
  struct Case {
    std::string text;
    std::string message;
  };
  // Messages are compared whole. The long line keeps 37 characters plus three dots, 40 in all; in
  // the last case each of three unprintable bytes becomes one question mark.
  const Case cases[] = {
      {"1\nabc\n", "f:2: not a time in seconds: 'abc'"},
      {"1\n2x\n", "f:2: not a time in seconds: '2x'"},
      {"-1\n", "f:1: not a time in seconds: '-1'"},
      {"nan\n", "f:1: not a time in seconds: 'nan'"},
      {"inf\n", "f:1: not a time in seconds: 'inf'"},
      {"1e999\n", "f:1: not a time in seconds: '1e999'"},
      // Times past a day would overflow frame counts further on.
      {"1e308\n", "f:1: time 1e308 is past 24 hours (86400 s)"},
      {"86400.5\n", "f:1: time 86400.5 is past 24 hours (86400 s)"},
      {"2\n1\n", "f:2: time 1 is earlier than the one before it"},
      {sixtyTwo, "f:62: more than 61 times (the presentation ends at 61)"},
      // A line of garbage is quoted short and printable.
      {std::string(100000, 'z'), "f:1: not a time in seconds: '" + std::string(37, 'z') + "...'"},
      {std::string("1\x01\xff\x1b[2J\n"), "f:1: not a time in seconds: '1???[2J'"},
  };
  for (const Case& c : cases) {
    SyncSchedule schedule;
    std::string error;
    EXPECT_FALSE(parseSchedule(c.text, "f", schedule, &error)) << c.message;
    EXPECT_EQ(error, c.message);
  }
  // Both ends of the range are allowed: 0 and exactly 86400.
  SyncSchedule schedule;
  EXPECT_TRUE(parseSchedule("0\n86400\n", "f", schedule, nullptr));
}

TEST(SyncSchedule, RefusesFilesThatAreNoSchedule) {
  const std::filesystem::path dir = scratchPath("schedules");
  std::filesystem::create_directories(dir / "a-directory");
  {
    std::ofstream big(dir / "big.txt");
    // One byte over the limit, and all of it a comment line, so only the size can be the reason.
    // The block closes the stream, so the bytes are on disk before the file is loaded.
    big << std::string(kScheduleMaxBytes + 1, '#');
  }
  struct Case {
    std::string path;
    std::string message;
  };
  // /dev/zero opens but never ends, so it has to be refused by its kind and not by reading it
  // through.
  const Case cases[] = {
      {"/nonexistent/schedule.txt", "/nonexistent/schedule.txt: cannot open the schedule"},
      {(dir / "a-directory").string(), "the schedule is not a regular file"},
      {"/dev/zero", "/dev/zero: the schedule is not a regular file"},
      {(dir / "big.txt").string(), "too large for a schedule (over 1 MiB)"},
  };
  for (const Case& c : cases) {
    SyncSchedule schedule;
    std::string error;
    EXPECT_FALSE(loadSchedule(c.path, schedule, &error)) << c.path;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the path.
    EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << error;
  }
}

TEST(ScheduleTimeline, FramesFollowTheTimes) {
  SyncSchedule schedule;
  // At 60 fps, 2.001 s is frame 120.06, so frame 121 is the first to count it.
  ASSERT_TRUE(parseSchedule("2\n2\n2.001\n", "s", schedule, nullptr));
  const Timeline timeline = Timeline::fromSchedule(schedule, 60.0);
  EXPECT_FALSE(timeline.hasMusic());
  EXPECT_EQ(timeline.counterAt(119), 0);
  EXPECT_EQ(timeline.counterAt(120), 2);  // 2.0 s exactly: two times at once
  EXPECT_EQ(timeline.counterAt(121), 3);
  // No frame shows exactly 1, so the answer is the first frame at or past it.
  EXPECT_EQ(timeline.firstFrameAtCounter(1), 120);
  EXPECT_EQ(timeline.firstFrameAtCounter(3), 121);
  EXPECT_FALSE(timeline.firstFrameAtCounter(4));
  // Never at 61: no last frame, and frames go on for a day.
  EXPECT_FALSE(timeline.lastFrame());
  EXPECT_EQ(timeline.finalFrame(), 24 * 3600 * 60);
  EXPECT_EQ(timeline.frameTimeAt(1), static_cast<float>(1.0 / 60.0));

  // The 61st regular time is 122 s, which at 30 fps is frame 3660.
  const Timeline regular = Timeline::fromSchedule(regularSchedule(), 30.0);
  EXPECT_EQ(regular.lastFrame(), 122 * 30);
}

}  // namespace
