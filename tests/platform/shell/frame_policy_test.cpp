// The frame size and threads: the display's 4:3 area, the ladder, and the
// policy that follows load both ways, driven by traces of a modelled machine
// (no display, no clock).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/frame_policy.h"

namespace {

using shell::FrameChoice;
using shell::FrameLimits;
using shell::FramePolicy;
using shell::FrameSize;
using shell::kSmallestFrame;
using shell::largerFrameSize;
using shell::nativeFrameSize;
using shell::smallerFrameSize;
using shell::threadsForFrame;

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

TEST(FrameSize, StepsUpTheLadderToTheLargest) {
  struct Case {
    FrameSize from, largest, expected;
  };
  const Case cases[] = {
      {{640, 480}, {1440, 1080}, {960, 720}},     {{960, 720}, {1440, 1080}, {1280, 960}},
      {{1280, 960}, {1440, 1080}, {1440, 1080}},  {{1440, 1080}, {1440, 1080}, {1440, 1080}},
      {{960, 720}, {1024, 768}, {1024, 768}},  // a native size between two steps
      {{1600, 1200}, {2880, 2160}, {1920, 1440}}, {{640, 480}, {640, 480}, {640, 480}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(largerFrameSize(c.from, c.largest), c.expected)
        << text(c.from) << " to " << text(c.largest);
}

TEST(FrameSize, MostThreadsLeaveOneCore) {
  EXPECT_EQ(shell::mostThreads(15), 14);
  EXPECT_EQ(shell::mostThreads(2), 1);
  EXPECT_EQ(shell::mostThreads(1), 1);
  EXPECT_EQ(shell::mostThreads(0), 1);
  EXPECT_EQ(shell::mostThreads(256), 32);
  EXPECT_GE(shell::usableCores(), 1);
}

// A machine to drive the policy with: a frame's work is a serial part plus
// rasterizing that spreads over the threads; `busy(t)` is the programs
// that keep a core busy at second t, with which the threads share the cores
// fairly once there are more of both than cores.
struct Machine {
  double serialMs = 2.0;
  double rasterMsPerMegapixel = 65.0;  // on one core
  int cores = 15;
  double (*busy)(double t) = [](double) { return 0.0; };
  // Above this area the work grows faster than the pixel count (a cache
  // that no longer holds the frame): what the policy cannot predict.
  double cliffMegapixels = 1e9;
  // The present's copy onto the window: as long whatever the frame's size.
  double presentMs = 0.0;
  // A multisampled frame's rasterizing as a multiple of a single-sampled
  // one's.
  double multisampleCost = 2.0;

  double workSeconds(FrameChoice c, double t) const {
    const double megapixels = static_cast<double>(c.size.width) * c.size.height / 1e6;
    const double others = busy(t);
    const double threads = c.threads;
    const double share = threads + others > cores ? threads * cores / (threads + others) : threads;
    double raster = rasterMsPerMegapixel * megapixels / share;
    if (megapixels > cliffMegapixels) raster *= 3.0;
    if (c.samples > 1) raster *= multisampleCost;
    return (serialMs + raster + presentMs) / 1000.0;
  }
};

struct Step {
  double t;
  FrameChoice choice;
};

// Frames for `seconds` from `start`; every change with the second it came.
std::vector<Step> drive(const Machine& m, FrameLimits limits, FrameChoice start, double seconds) {
  FramePolicy policy(limits, start);
  std::vector<Step> steps = {{0.0, start}};
  const double interval = 1.0 / limits.refreshRate;
  for (double t = 0.0; t < seconds;) {
    const double work = m.workSeconds(policy.choice(), t);
    const FrameChoice next = policy.add(work, m.presentMs / 1000.0);
    t += std::max(work, interval);
    if (!(next == steps.back().choice)) steps.push_back({t, next});
  }
  return steps;
}

FrameChoice at(const std::vector<Step>& steps, double t) {
  FrameChoice c = steps.front().choice;
  for (const Step& s : steps)
    if (s.t <= t) c = s.choice;
  return c;
}

int sizeChanges(const std::vector<Step>& steps, double from, double to) {
  int n = 0;
  for (size_t i = 1; i < steps.size(); ++i)
    if (steps[i].t >= from && steps[i].t < to &&
        !(steps[i].choice.size == steps[i - 1].choice.size))
      ++n;
  return n;
}

std::string describe(const std::vector<Step>& steps) {
  std::string s;
  for (const Step& step : steps)
    s += std::to_string(step.t).substr(0, 5) + "s " + text(step.choice.size) + "/" +
         std::to_string(step.choice.threads) + "/" + std::to_string(step.choice.samples) + "\n";
  return s;
}

constexpr FrameSize kNative = {1440, 1080};
const FrameLimits kDisplay = {kNative, 15, 60.0};
const FrameChoice kStart = {kNative, 8};

TEST(FramePolicy, AQuietMachineStaysNativeWithItsThreads) {
  // 3 + 30 * 1.56 / 8 = 8.8 ms of 16.7.
  const std::vector<Step> steps = drive(Machine{}, kDisplay, kStart, 120.0);
  EXPECT_EQ(steps.size(), 1u) << describe(steps);
}

TEST(FramePolicy, ALoadAddsThreadsFirstAndShedsThemAfter) {
  // Ten busy programs for seconds 5 to 25: eight threads get 6.7 cores
  // (17 ms a frame), twelve 8.2 (14 ms): more threads hold the native size.
  Machine m;
  m.busy = [](double t) { return t >= 5.0 && t < 25.0 ? 10.0 : 0.0; };
  const std::vector<Step> steps = drive(m, kDisplay, kStart, 60.0);
  EXPECT_GT(at(steps, 10.0).threads, 8) << describe(steps);
  for (const Step& s : steps) EXPECT_EQ(s.choice.size, kNative) << describe(steps);
  EXPECT_EQ(at(steps, 60.0), kStart) << describe(steps);
}

TEST(FramePolicy, AHeavyLoadStepsDownAndComesBackWhenItEnds) {
  // Thirty busy programs for seconds 5 to 25: threads alone cannot hold
  // 1440 x 1080.
  Machine m;
  m.busy = [](double t) { return t >= 5.0 && t < 25.0 ? 30.0 : 0.0; };
  const std::vector<Step> steps = drive(m, kDisplay, kStart, 60.0);
  // Threads first: the size steps down only once they are all but one core.
  for (size_t i = 1; i < steps.size(); ++i) {
    if (steps[i].choice.size.width < steps[i - 1].choice.size.width) {
      EXPECT_EQ(steps[i - 1].choice.threads, 14) << describe(steps);
    }
  }
  EXPECT_NE(at(steps, 20.0).size, kNative) << describe(steps);
  // The frames under the load keep up after the first changes.
  for (double t = 8.0; t < 25.0; t += 0.25)
    EXPECT_LE(m.workSeconds(at(steps, t), t), 0.95 / 60.0) << t << "\n" << describe(steps);
  // Back at the display's area within 5 s of the load's end, and threads
  // shed later while the frames stay well inside the interval.
  EXPECT_EQ(at(steps, 30.0).size, kNative) << describe(steps);
  EXPECT_LT(at(steps, 60.0).threads, 14) << describe(steps);
  EXPECT_EQ(sizeChanges(steps, 30.0, 60.0), 0) << describe(steps);
}

TEST(FramePolicy, AnOscillatingLoadDoesNotOscillateTheSize) {
  // Heavy and quiet by turns, a second each, for two minutes.
  Machine m;
  m.busy = [](double t) { return static_cast<int>(t) % 2 == 0 ? 30.0 : 0.0; };
  const std::vector<Step> steps = drive(m, kDisplay, kStart, 120.0);
  EXPECT_LE(sizeChanges(steps, 0.0, 120.0), 6) << describe(steps);
  EXPECT_LE(sizeChanges(steps, 30.0, 120.0), 2) << describe(steps);
}

TEST(FramePolicy, ATooSlowMachineSettlesOnTheLargestSizeItHolds) {
  struct Case {
    const char* name;
    Machine machine;
    FrameSize expected;
  };
  Machine oneThread;  // 12.2 ms at 640 x 480, 23.7 at 960 x 720
  oneThread.cores = 2;
  oneThread.serialMs = 3.0;
  oneThread.rasterMsPerMegapixel = 30.0;
  // 5.1 ms at 960 x 720 predicts 9.2 at 1280 x 960, which falls off a
  // cliff (23 ms): each try fails, and the tries grow rarer.
  Machine cliff;
  cliff.cores = 2;
  cliff.serialMs = 1.0;
  cliff.rasterMsPerMegapixel = 6.0;
  cliff.cliffMegapixels = 1.0;
  const Case cases[] = {
      {"OneThread", oneThread, {640, 480}},
      {"ACliffAbove960", cliff, {960, 720}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Step> steps =
        drive(c.machine, {kNative, c.machine.cores, 60.0}, {kNative, 1}, 300.0);
    EXPECT_EQ(at(steps, 300.0).size, c.expected) << describe(steps);
    // A try and its step back are two changes; without the growing wait
    // there would be a try every two or three seconds.
    EXPECT_LE(sizeChanges(steps, 60.0, 300.0), 10) << describe(steps);
  }
}

TEST(FramePolicy, APresentThatDoesNotGrowWithTheFrameDoesNotHoldItSmall) {
  // One thread: 8.3 ms at 640 x 480 and 10.7 at 960 x 720, 6 ms of each the
  // present's. Scaled whole, 640 x 480 would predict 18.8 ms at 960 x 720
  // and never try.
  Machine m;
  m.cores = 2;
  m.serialMs = 0.5;
  m.rasterMsPerMegapixel = 6.0;
  m.presentMs = 6.0;
  const std::vector<Step> steps = drive(m, {kNative, 2, 60.0}, {kSmallestFrame, 1}, 60.0);
  EXPECT_EQ(at(steps, 60.0).size, (FrameSize{960, 720})) << describe(steps);
}

TEST(FramePolicy, WhatTheUserChoseIsKept) {
  Machine m;
  m.busy = [](double) { return 14.0; };
  FrameLimits fixedSize = kDisplay;
  fixedSize.sizeFixed = true;
  std::vector<Step> steps = drive(m, fixedSize, kStart, 30.0);
  for (const Step& s : steps) EXPECT_EQ(s.choice.size, kNative) << describe(steps);
  FrameLimits fixedThreads = kDisplay;
  fixedThreads.threadsFixed = true;
  steps = drive(m, fixedThreads, {kNative, 3}, 30.0);
  for (const Step& s : steps) EXPECT_EQ(s.choice.threads, 3) << describe(steps);
  EXPECT_NE(steps.back().choice.size, kNative);
}

// The OpenGL device on Mesa's llvmpipe: its threads are the driver's (14
// here, fixed), the frame is drawn with 4 samples per pixel to start with.
const FrameChoice kGlStart = {kNative, 14, 4};
FrameLimits glDisplay() {
  FrameLimits limits = kDisplay;
  limits.threadsFixed = true;
  limits.samples = 4;
  return limits;
}

int sampleChanges(const std::vector<Step>& steps) {
  int n = 0;
  for (size_t i = 1; i < steps.size(); ++i)
    if (steps[i].choice.samples != steps[i - 1].choice.samples) ++n;
  return n;
}

TEST(FramePolicy, MultisamplingGoesBeforeTheSizeAndComesBackAfterIt) {
  struct Case {
    const char* name;
    double rasterMsPerMegapixel;  // on one core, one sample
    double (*busy)(double t);
    FrameChoice at20, at30, at60;  // the choice in force at these seconds
    int most;                      // sample changes at most
  };
  // 2 + 100 * 1.56 / 14 = 13.1 ms at one sample, 24.2 at four: four never
  // hold, and 13.1 ms predicts no room for them (24 ms).
  auto quiet = [](double) { return 0.0; };
  // Four samples hold a quiet machine (8.7 ms; 5.3 at one sample predicts
  // 10.7, the policy scaling the serial part too). Twenty busy programs for
  // seconds 5 to 25 leave 6.2 cores: 17.1 ms at four samples, 9.6 at one
  // (held); sixty leave 2.8: 18.4 ms at one sample, the size steps down too.
  auto twenty = [](double t) { return t >= 5.0 && t < 25.0 ? 20.0 : 0.0; };
  auto sixty = [](double t) { return t >= 5.0 && t < 25.0 ? 60.0 : 0.0; };
  const FrameChoice native1 = {kNative, 14, 1}, native4 = {kNative, 14, 4};
  const Case cases[] = {
      {"FourSamplesNeverHold", 100.0, quiet, native1, native1, native1, 1},
      {"FourSamplesHold", 30.0, quiet, native4, native4, native4, 0},
      {"ALoadTurnsThemOff", 30.0, twenty, native1, native4, native4, 2},
      {"AHeavierLoadStepsTheSizeToo", 30.0, sixty, {{960, 720}, 14, 1}, native1, native4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.rasterMsPerMegapixel = c.rasterMsPerMegapixel;
    m.busy = c.busy;
    const std::vector<Step> steps = drive(m, glDisplay(), kGlStart, 60.0);
    EXPECT_EQ(at(steps, 20.0), c.at20) << describe(steps);
    EXPECT_EQ(at(steps, 30.0), c.at30) << describe(steps);
    EXPECT_EQ(at(steps, 60.0), c.at60) << describe(steps);
    EXPECT_LE(sampleChanges(steps), c.most) << describe(steps);
    // The size steps down only with multisampling off.
    for (size_t i = 1; i < steps.size(); ++i) {
      if (steps[i].choice.size.width < steps[i - 1].choice.size.width) {
        EXPECT_EQ(steps[i - 1].choice.samples, 1) << describe(steps);
      }
    }
    // Under the load, once the first changes are made, frames keep up.
    for (double t = 9.0; t < 25.0; t += 0.25)
      EXPECT_LE(m.workSeconds(at(steps, t), t), 0.95 / 60.0) << t << "\n" << describe(steps);
  }
}

TEST(FramePolicy, SamplesTheUserChoseAreKept) {
  // Twenty busy programs: with its four samples kept, only the size can go.
  Machine m;
  m.rasterMsPerMegapixel = 30.0;
  m.busy = [](double t) { return t >= 5.0 && t < 25.0 ? 20.0 : 0.0; };
  FrameLimits limits = glDisplay();
  limits.samplesFixed = true;
  const std::vector<Step> steps = drive(m, limits, kGlStart, 40.0);
  for (const Step& s : steps) EXPECT_EQ(s.choice.samples, 4) << describe(steps);
  EXPECT_NE(at(steps, 20.0).size, kNative) << describe(steps);
  EXPECT_EQ(at(steps, 40.0), kGlStart) << describe(steps);
  // A frame that is never multisampled has nothing to turn on.
  limits = glDisplay();
  limits.samples = 1;
  m.busy = [](double) { return 0.0; };
  EXPECT_EQ(drive(m, limits, {kNative, 14, 1}, 30.0).size(), 1u);
}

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

}  // namespace
