// What the AV1 encoder is given of a memory budget: the most threads of the
// largest of its memory's steps that fits at its preset, never more than
// the cores; and the estimate behind it, for every preset it accepts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "video_writer.h"

namespace {

VideoSettings av1(int width, int height, const std::string& preset, int threads = 0) {
  VideoSettings settings;
  settings.codec = VideoCodec::Av1;
  settings.width = width;
  settings.height = height;
  settings.preset = preset;
  settings.encoderThreads = threads;
  return settings;
}

struct Av1Case {
  const char* name;
  int width, height;
  const char* preset;
  int64_t megabytes;  // what the encoder may take, in millions of bytes
  int cores;
  int expectThreads;
};

class Av1ThreadsTest : public testing::TestWithParam<Av1Case> {};

TEST_P(Av1ThreadsTest, TakesTheLargestStepThatFits) {
  const Av1Case& c = GetParam();
  VideoSettings settings = av1(c.width, c.height, c.preset);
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

// The default budgets leave the encoder about 790 MB at 1080p and 2480 MB at
// 4K; --memory 2048 about 2100 MB at 1080p. The slower presets get fewer
// threads in the same memory.
const Av1Case kCases[] = {
    {"Hd1080DefaultPreset8", 1920, 1080, "8", 790, 15, 5},
    {"Hd1080DefaultPreset10", 1920, 1080, "10", 790, 15, 10},
    {"Hd1080DefaultPreset12", 1920, 1080, "12", 790, 15, 10},
    {"Hd1080DefaultPreset4", 1920, 1080, "4", 790, 15, 2},
    {"Hd1080DefaultPreset0", 1920, 1080, "0", 790, 15, 1},
    {"Hd1080Roomy", 1920, 1080, "8", 2100, 15, 15},
    {"Hd1080RoomyPreset4", 1920, 1080, "4", 2100, 15, 10},
    {"Hd1080RoomyPreset1", 1920, 1080, "1", 2100, 15, 5},
    {"Hd1080BetweenSteps", 1920, 1080, "8", 1200, 15, 10},
    {"Hd1080FewCores", 1920, 1080, "8", 2100, 4, 4},
    {"Uhd4kDefaultPreset8", 3840, 2160, "8", 2480, 15, 5},
    {"Uhd4kDefaultPreset10", 3840, 2160, "10", 2480, 15, 10},
    {"Uhd4kDefaultPreset6", 3840, 2160, "6", 2480, 15, 5},
    {"Uhd4kTight", 3840, 2160, "8", 2000, 15, 2},
    {"NothingFits", 3840, 2160, "8", 100, 15, 1},
};

INSTANTIATE_TEST_SUITE_P(Budgets, Av1ThreadsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Av1Case>& info) {
                           return std::string(info.param.name);
                         });

TEST(EncoderMemory, Av1ThreadsOfOneStepCostTheSame) {
  const int64_t three = encoderMemoryEstimate(av1(1920, 1080, "8", 3));
  EXPECT_EQ(encoderMemoryEstimate(av1(1920, 1080, "8", 5)), three);
  EXPECT_GT(encoderMemoryEstimate(av1(1920, 1080, "8", 6)), three);
}

// The budget holds whichever preset is asked for: a slower preset, which
// keeps more pictures' search data, is never estimated below a faster one,
// nor more threads below fewer, and a preset it cannot read costs the most.
TEST(EncoderMemory, Av1SlowerPresetsAndMoreThreadsNeverCostLess) {
  for (int threads = 1; threads <= 16; ++threads) {
    for (int preset = 0; preset <= 13; ++preset) {
      SCOPED_TRACE("preset " + std::to_string(preset) + ", " + std::to_string(threads) +
                   " threads");
      const int64_t here = encoderMemoryEstimate(av1(1920, 1080, std::to_string(preset), threads));
      EXPECT_GT(here, 0);
      if (preset > 0) {
        EXPECT_GE(encoderMemoryEstimate(av1(1920, 1080, std::to_string(preset - 1), threads)),
                  here);
      }
      if (threads > 1) {
        EXPECT_LE(encoderMemoryEstimate(av1(1920, 1080, std::to_string(preset), threads - 1)),
                  here);
      }
    }
    for (const char* unknown : {"", "x", "8x", "-1"}) {
      EXPECT_EQ(encoderMemoryEstimate(av1(1920, 1080, unknown, threads)),
                encoderMemoryEstimate(av1(1920, 1080, "0", threads)))
          << "'" << unknown << "'";
    }
  }
}

}  // namespace
