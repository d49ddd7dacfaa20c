// The per-scene frame figures of --verbose: rates, the slowest second, late
// frames and work percentiles from chosen frame times. Times are multiples of
// 1/64 s (exact in binary) on a 64 Hz display, so window edges are exact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/frame_report.h"
#include "app/scene_meter.h"

namespace {

constexpr double kTick = 1.0 / 64.0;

// Frame starts at the given ticks.
std::vector<double> at(const std::vector<int>& ticks) {
  std::vector<double> s;
  for (int t : ticks) s.push_back(t * kTick);
  return s;
}

// Ticks first, first + step, ... below `end`.
std::vector<int> every(int first, int end, int step) {
  std::vector<int> t;
  for (int i = first; i < end; i += step) t.push_back(i);
  return t;
}

std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FrameReport, RatesSlowestSecondAndLateFrames) {
  struct Case {
    const char* name;
    std::vector<int> ticks;
    int endTick;
    double rate, slowestSecond;
    int late;
  };
  std::vector<int> dropped = every(0, 128, 1);
  dropped.erase(dropped.begin() + 100);  // one refresh without a frame
  const Case cases[] = {
      {"steady", every(0, 128, 1), 128, 64.0, 64.0, 0},
      {"one dropped", dropped, 128, 127.0 / 2.0, 63.0, 1},
      // The slow second at the end counts once it lies wholly in the stretch.
      {"slow last second", join(every(0, 64, 1), every(64, 128, 2)), 128, 48.0, 32.0, 32},
      {"slow last half second", join(every(0, 96, 1), every(96, 128, 2)), 128, 56.0, 48.0, 16},
      // Shorter than a second: the fewest in a second is the rate.
      {"half a second", every(0, 32, 2), 32, 32.0, 32.0, 16},
      // The last frame's interval runs to the end of the stretch.
      {"long last frame", every(0, 64, 1), 80, 51.2, 48.0, 1},
  };
  for (const Case& c : cases) {
    const std::vector<double> starts = at(c.ticks);
    const std::vector<double> work(starts.size(), 0.005);
    const FrameFigures f = frameFigures(starts, work, c.endTick * kTick, 64.0);
    EXPECT_EQ(f.frames, static_cast<int>(c.ticks.size())) << c.name;
    EXPECT_DOUBLE_EQ(f.rate, c.rate) << c.name;
    EXPECT_DOUBLE_EQ(f.slowestSecond, c.slowestSecond) << c.name;
    EXPECT_EQ(f.late, c.late) << c.name;
  }
}

TEST(FrameReport, WorkPercentilesAndMedianInterval) {
  // 20 frames whose work is 1 .. 20 ms, in no order; 16 one tick apart, 4
  // two ticks apart.
  std::vector<double> work;
  for (int ms : {7, 3, 20, 1, 15, 9, 11, 2, 18, 5, 14, 4, 6, 19, 8, 10, 13, 12, 17, 16})
    work.push_back(ms * 0.001);
  const std::vector<double> starts = at(join(every(0, 16, 1), every(16, 24, 2)));
  const FrameFigures f = frameFigures(starts, work, 24 * kTick, 64.0);
  EXPECT_DOUBLE_EQ(f.medianWork, 0.010);  // rank 10 of 20
  EXPECT_DOUBLE_EQ(f.work95, 0.019);      // rank 19
  EXPECT_DOUBLE_EQ(f.slowestWork, 0.020);
  EXPECT_DOUBLE_EQ(f.medianInterval, kTick);
  EXPECT_EQ(f.late, 4);
}

TEST(FrameReport, NoFramesGiveZeroes) {
  const FrameFigures f = frameFigures({}, {}, 1.0, 60.0);
  EXPECT_EQ(f.frames, 0);
  EXPECT_EQ(f.rate, 0.0);
  EXPECT_EQ(f.slowestSecond, 0.0);
  EXPECT_EQ(f.medianWork, 0.0);
}

std::vector<std::string> said;
void keep(const std::string& line) {
  said.push_back(line);
}

// One line per stretch of a scene at one size: a new scene or a new size
// ends the stretch before it, and flush the last; nothing is said for none.
TEST(SceneMeter, OneLinePerSceneAndSize) {
  said.clear();
  SceneMeter meter(keep);
  meter.flush(0.0, 64.0);
  EXPECT_TRUE(said.empty());
  int frame = 0;
  auto run = [&](int scene, const char* size, int frames) {
    for (int i = 0; i < frames; ++i, ++frame) {
      meter.frameBegins(scene, size, frame * kTick, 64.0);
      meter.frameEnds(0.004, 0.001, 0.002);
    }
  };
  run(0, "1440x1080, 8 threads", 64);
  run(0, "960x720, 14 threads", 32);
  run(1, "960x720, 14 threads", 16);
  meter.flush(frame * kTick, 64.0);
  ASSERT_EQ(said.size(), 3u);
  EXPECT_EQ(said[0].rfind("scene 0 at 1440x1080, 8 threads: 64 frames in 1.0 s, 64.0 a second", 0),
            0u)
      << said[0];
  EXPECT_EQ(said[1].rfind("scene 0 at 960x720, 14 threads: 32 frames in 0.5 s", 0), 0u) << said[1];
  EXPECT_EQ(said[2].rfind("scene 1 at 960x720, 14 threads: 16 frames", 0), 0u) << said[2];
  EXPECT_NE(said[2].find("work median 4.0 ms"), std::string::npos) << said[2];
  EXPECT_NE(said[2].find("copy median 1.00 ms, show median 2.00 ms"), std::string::npos) << said[2];
  meter.flush(frame * kTick, 64.0);
  EXPECT_EQ(said.size(), 3u);
}

}  // namespace
