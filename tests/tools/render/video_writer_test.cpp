// What the AV1 encoder is given of a memory budget: the most threads of the
// largest of its memory's steps that fits, never more than the cores.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "video_writer.h"

namespace {

struct Av1Case {
  const char* name;
  int width, height;
  int64_t megabytes;  // what the encoder may take, in millions of bytes
  int cores;
  int expectThreads;
};

class Av1ThreadsTest : public testing::TestWithParam<Av1Case> {};

TEST_P(Av1ThreadsTest, TakesTheLargestStepThatFits) {
  const Av1Case& c = GetParam();
  VideoSettings settings;
  settings.codec = VideoCodec::Av1;
  settings.width = c.width;
  settings.height = c.height;
  const int64_t bytes = c.megabytes * 1000000;
  const int threads = av1ThreadsWithin(settings, bytes, c.cores);
  EXPECT_EQ(threads, c.expectThreads);
  settings.encoderThreads = threads;
  if (threads > 1) {
    EXPECT_LE(encoderMemoryEstimate(settings), bytes);
  }
  // One thread more than the step's most costs the next step's memory.
  settings.encoderThreads = threads + 1;
  if (threads < c.cores && threads < 15) {
    EXPECT_GT(encoderMemoryEstimate(settings), bytes);
  }
}

const Av1Case kCases[] = {
    {"Hd1080DefaultShare", 1920, 1080, 700, 15, 5},  {"Hd1080Roomy", 1920, 1080, 1400, 15, 15},
    {"Hd1080BetweenSteps", 1920, 1080, 900, 15, 10}, {"Hd1080FewCores", 1920, 1080, 1400, 4, 4},
    {"Uhd4kDefaultShare", 3840, 2160, 2480, 15, 5},  {"Uhd4kTight", 3840, 2160, 2000, 15, 2},
    {"NothingFits", 3840, 2160, 100, 15, 1},
};

INSTANTIATE_TEST_SUITE_P(Budgets, Av1ThreadsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Av1Case>& info) {
                           return std::string(info.param.name);
                         });

TEST(EncoderMemory, Av1ThreadsOfOneStepCostTheSame) {
  VideoSettings settings;
  settings.codec = VideoCodec::Av1;
  settings.width = 1920;
  settings.height = 1080;
  settings.encoderThreads = 3;
  const int64_t three = encoderMemoryEstimate(settings);
  settings.encoderThreads = 5;
  EXPECT_EQ(encoderMemoryEstimate(settings), three);
  settings.encoderThreads = 6;
  EXPECT_GT(encoderMemoryEstimate(settings), three);
}

}  // namespace
