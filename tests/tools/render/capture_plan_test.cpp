// How a capture shares its memory budget out: rasterizing contexts first,
// each with its frame in the queue and a few spare, then the queue; and
// what the drawing needs at the least, which an encoder with a thread count
// of its own (AV1) is left the rest of.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "capture.h"

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

struct PlanCase {
  const char* name;
  int width, height, supersample;
  int threads;         // asked for (the cores, as a test gives them)
  int64_t budgetMiB;   // 0: the default for the frame
  int64_t encoderMiB;  // the encoder's estimate
  int64_t frameBytes;  // one prepared frame; 0: 4:2:0
  int queueFrames;     // asked for; 0: the plan's
  int expectThreads;
  int expectQueue;
  const char* threadsBy;
  const char* queueBy;
};

CaptureOptions optionsFor(const PlanCase& c) {
  CaptureOptions o;
  o.layout = fitPicture(c.width, c.height, c.supersample);
  o.threads = c.threads;
  o.memoryBudget = c.budgetMiB * kMiB;
  o.encoderBytes = c.encoderMiB * kMiB;
  o.preparedFrameBytes = c.frameBytes;
  o.queueFrames = c.queueFrames;
  return o;
}

class CapturePlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(CapturePlanTest, SharesTheBudgetContextsFirst) {
  const PlanCase& c = GetParam();
  const CaptureOptions options = optionsFor(c);
  const CapturePlan plan = capturePlan(options);
  EXPECT_EQ(plan.threads, c.expectThreads);
  EXPECT_EQ(plan.queueFrames, c.expectQueue);
  EXPECT_STREQ(plan.threadsBy, c.threadsBy);
  EXPECT_STREQ(plan.queueBy, c.queueBy);
  EXPECT_EQ(plan.contextBytes, contextBytes(options.layout) * plan.threads);
  // Within the budget unless the plan says it is not (or the caller set
  // the queue).
  const int64_t total = plan.encoderBytes + plan.contextBytes + plan.queueFrames * plan.frameBytes;
  if (std::string(plan.queueBy).find("over the budget") == std::string::npos &&
      c.queueFrames == 0) {
    EXPECT_LE(total, plan.budget);
  }
  EXPECT_GE(plan.threads, 1);
  EXPECT_GE(plan.queueFrames, c.queueFrames > 0 ? c.queueFrames : plan.threads + 2);
}

// H.264's estimate is 260 bytes a pixel, FFV1's 200 (with RGB frames).
const PlanCase kPlans[] = {
    {"Hd1080H264", 1920, 1080, 1, 15, 0, 514, 0, 0, 13, 18, "the memory budget",
     "the memory budget"},
    {"Hd1080Ffv1Rgb", 1920, 1080, 1, 15, 0, 396, 1920 * 1080 * 4, 0, 15, 17, "--threads",
     "the memory budget"},
    {"Uhd4kH264", 3840, 2160, 1, 15, 0, 2057, 0, 0, 5, 12, "the memory budget",
     "the memory budget"},
    {"SmallFrameRoomyBudget", 640, 480, 1, 8, 0, 80, 0, 0, 8, 64, "--threads", "8 frames a thread"},
    {"SupersampledCountsTheAveragedPicture", 1920, 1080, 2, 15, 0, 300, 0, 0, 8, 24,
     "the memory budget", "the memory budget"},
    {"EncoderOverTheBudget", 1920, 1080, 1, 15, 256, 400, 0, 0, 1, 3, "the memory budget",
     "the least the threads need (over the budget)"},
    {"CallerSetsTheQueue", 1920, 1080, 1, 4, 4096, 514, 0, 5, 4, 5, "--threads", "the caller"},
};

INSTANTIATE_TEST_SUITE_P(Plans, CapturePlanTest, testing::ValuesIn(kPlans),
                         [](const testing::TestParamInfo<PlanCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CapturePlan, AContextIsItsColourAndDepthAndAPictureBeside) {
  EXPECT_EQ(contextBytes(fitPicture(1920, 1080, 1)), int64_t{1440} * 1080 * 12);
  EXPECT_EQ(contextBytes(fitPicture(1920, 1080, 2)),
            int64_t{2880} * 2160 * 8 + int64_t{1440} * 1080 * 4);
}

TEST(CapturePlan, TheLeastTheDrawingNeedsIsAContextPerThreadAndTheShortestQueue) {
  CaptureOptions o;
  o.layout = fitPicture(1920, 1080);
  o.threads = 15;
  o.memoryBudget = 64 * kMiB;  // whatever the budget and the encoder
  o.encoderBytes = 4096 * kMiB;
  const int64_t frame = int64_t{1920} * 1080 * 3 / 2;
  EXPECT_EQ(leastDrawingBytes(o), 15 * contextBytes(o.layout) + 17 * frame);
  // What an encoder is left of a budget then fits the whole drawing.
  CaptureOptions planned = o;
  planned.memoryBudget = 720 * kMiB;
  planned.encoderBytes = planned.memoryBudget - leastDrawingBytes(o);
  const CapturePlan plan = capturePlan(planned);
  EXPECT_EQ(plan.threads, 15);
  EXPECT_EQ(plan.queueFrames, 17);
}

}  // namespace
