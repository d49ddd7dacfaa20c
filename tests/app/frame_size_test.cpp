// The frame size: the display's 4:3 area, the steps down, and the choice from
// measured frame times, as tables (no display involved).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame_size.h"

namespace {

std::string text(FrameSize s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

TEST(FrameSize, NativeIsTheLargestFourByThreeArea) {
  struct Case {
    int displayWidth, displayHeight;
    FrameSize expected;
  };
  const Case cases[] = {
      {1920, 1080, {1440, 1080}},  // pillarboxed
      {3840, 2160, {2880, 2160}},
      {2560, 1440, {1920, 1440}},
      {1280, 1024, {1280, 960}},  // letterboxed
      {1024, 768, {1024, 768}},   // exactly 4:3
      {1366, 768, {1024, 768}},
      {1000, 700, {932, 699}},  // width a multiple of 4, height whole
      {640, 480, {640, 480}},
      {800, 400, {640, 480}},  // smaller than the smallest frame: never below it
      {320, 240, {640, 480}},
      {0, 0, {640, 480}},
      {15360, 8640, {5760, 4320}},  // never above the largest frame
  };
  for (const Case& c : cases) {
    FrameSize got = nativeFrameSize(c.displayWidth, c.displayHeight);
    EXPECT_EQ(got, c.expected) << c.displayWidth << "x" << c.displayHeight << " gave " << text(got);
    EXPECT_EQ(got.width * 3, got.height * 4) << text(got);
  }
}

TEST(FrameSize, StepsDownTheLadderToTheSmallestFrame) {
  std::vector<std::string> from1440;
  for (FrameSize s = {1440, 1080}; s != kSmallestFrame; s = smallerFrameSize(s))
    from1440.push_back(text(s));
  EXPECT_EQ(from1440, (std::vector<std::string>{"1440x1080", "1280x960", "960x720"}));
  struct Case {
    FrameSize from, expected;
  };
  const Case cases[] = {
      {{2880, 2160}, {2560, 1920}}, {{1024, 768}, {960, 720}},  // a native size between two steps
      {{1000, 750}, {960, 720}},    {{932, 699}, {640, 480}},
      {{640, 480}, {640, 480}},  // never below
      {{320, 240}, {640, 480}},
  };
  for (const Case& c : cases) EXPECT_EQ(smallerFrameSize(c.from), c.expected) << text(c.from);
}

// A window of 60 frames: `late` of them taking `lateMs`, the rest `onTimeMs`.
std::vector<double> window(int late, double lateMs, double onTimeMs) {
  std::vector<double> w(60, onTimeMs / 1000.0);
  for (int i = 0; i < late; ++i)
    w[static_cast<size_t>(i * 60 / std::max(late, 1))] = lateMs / 1000.0;
  return w;
}

struct ChoiceCase {
  const char* name;
  FrameSize current;
  std::vector<double> times;
  double refreshRate;
  FrameSize expected;
};

class FrameChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(FrameChoiceTest, Chooses) {
  const ChoiceCase& c = GetParam();
  FrameSize got = chooseFrameSize(c.current, c.times, c.refreshRate);
  EXPECT_EQ(got, c.expected) << text(got);
}

INSTANTIATE_TEST_SUITE_P(
    FrameSize, FrameChoiceTest,
    testing::Values(
        // 60 Hz: an interval of 16.7 ms; late is above 95 % of it (15.8 ms).
        ChoiceCase{"AllOnTimeStays", {1440, 1080}, window(0, 0, 12.0), 60, {1440, 1080}},
        ChoiceCase{"AFifthLateStays", {1440, 1080}, window(12, 20.0, 10.0), 60, {1440, 1080}},
        ChoiceCase{
            "MoreThanAFifthLateSteps", {1440, 1080}, window(13, 20.0, 10.0), 60, {1280, 960}},
        ChoiceCase{"JustUnderTheLineIsOnTime", {1440, 1080}, window(60, 15.8, 0), 60, {1440, 1080}},
        // Median 17 ms at 1440 x 1080 predicts 13.4 ms at 1280 x 960 (80 %
        // of the interval is 13.3 ms): one step further.
        ChoiceCase{"SlightlySlowStepsOnce", {1440, 1080}, window(60, 16.5, 0), 60, {1280, 960}},
        ChoiceCase{
            "PredictedStillSlowStepsFurther", {1440, 1080}, window(60, 17.0, 0), 60, {960, 720}},
        ChoiceCase{
            "FarTooSlowGoesToTheSmallest", {1440, 1080}, window(60, 60.0, 0), 60, {640, 480}},
        ChoiceCase{"SmallestNeverGoesBelow", {640, 480}, window(60, 60.0, 0), 60, {640, 480}},
        // The same frames hold at 30 Hz and not at 144 Hz.
        ChoiceCase{"SlowerDisplayHolds", {1440, 1080}, window(60, 20.0, 0), 30, {1440, 1080}},
        ChoiceCase{"FasterDisplaySteps", {1440, 1080}, window(60, 9.0, 0), 144, {960, 720}},
        ChoiceCase{"FourKStepsByArea", {2880, 2160}, window(60, 31.0, 0), 60, {1600, 1200}},
        ChoiceCase{"NoTimesStay", {1440, 1080}, {}, 60, {1440, 1080}}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

TEST(FrameSize, ThreadsFollowThePixelCount) {
  struct Case {
    FrameSize size;
    int available, expected;
  };
  const Case cases[] = {
      {{640, 480}, 16, 2},   {{960, 720}, 16, 4},    {{1280, 960}, 16, 7},
      {{1440, 1080}, 16, 8}, {{2880, 2160}, 16, 16}, {{1440, 1080}, 3, 3},
      {{64, 48}, 16, 1},     {{640, 480}, 0, 1},     {{800, 600}, 16, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(threadsForFrame(c.size, c.available), c.expected)
        << text(c.size) << " on " << c.available;
}

TEST(FrameSize, KeepingUpAllowsAFifthOfTheFramesLate) {
  EXPECT_TRUE(framesKeepUp({}, 60));
  EXPECT_TRUE(framesKeepUp(window(12, 20.0, 10.0), 60));
  EXPECT_FALSE(framesKeepUp(window(13, 20.0, 10.0), 60));
  EXPECT_TRUE(framesKeepUp(window(60, 20.0, 0), 30));
  EXPECT_FALSE(framesKeepUp(window(60, 9.0, 0), 144));
}

TEST(FrameMeter, SkipsThenFillsWindowsAndStartsAgain) {
  FrameMeter meter(2, 3, 100.0);
  std::vector<bool> complete;
  for (double t : {9.0, 9.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0}) complete.push_back(meter.add(t));
  EXPECT_EQ(complete, (std::vector<bool>{false, false, false, false, true, false, false, true}));
  EXPECT_EQ(meter.window(), (std::vector<double>{4.0, 5.0, 6.0}));
  meter.restart();
  EXPECT_FALSE(meter.add(7.0));  // skipped again
  EXPECT_FALSE(meter.add(7.0));
  EXPECT_TRUE(meter.window().empty());
  EXPECT_FALSE(meter.add(1.0));
  EXPECT_FALSE(meter.add(1.0));
  EXPECT_TRUE(meter.add(1.0));
  EXPECT_EQ(meter.window(), (std::vector<double>{1.0, 1.0, 1.0}));
}

TEST(FrameMeter, SlowFramesEndTheWindowAfterItsSeconds) {
  // 60 frames or one second: at 50 ms a frame the window ends at 20 frames.
  FrameMeter meter(0, 60, 1.0);
  int frames = 0;
  while (!meter.add(0.05)) ++frames;
  EXPECT_EQ(frames + 1, 20);
  EXPECT_EQ(meter.window().size(), 20u);
  // The next window starts empty and counts its own time.
  EXPECT_FALSE(meter.add(0.5));
  EXPECT_TRUE(meter.add(0.5));
  EXPECT_EQ(meter.window(), (std::vector<double>{0.5, 0.5}));
}

}  // namespace
